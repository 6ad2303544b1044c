// The operation buttons' tooltips name the ANSI code page in use. The code
// page comes from the locale once per process, so each locale is tried in a
// child process of this test that prints the tooltips of a new window.

#include <cstdio>
#include <cstdlib>

#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include "codepage/code_page.h"
#include "codepage/code_page_names.h"
#include "ui/uApplication.h"
#include "ui/ufrmMain.h"

namespace {

const char* const kChildVariable = "CORVANE_TOOLTIPS_CHILD";

// In the child: one line per operation button, in the order of the buttons.
int PrintTooltips(int argc, char** argv) {
    corvane::ui::TApplication application(argc, argv);
    corvane::ui::TfrmMain window;
    for (const char* name : {"rbDecode", "rbEncode", "rbUnicode2Ansi"}) {
        const auto* button = window.findChild<QRadioButton*>(name);
        std::printf("%s\n", button == nullptr ? "(no button)" : button->toolTip().toUtf8().constData());
    }
    return 0;
}

}  // namespace

class TooltipsTest : public QObject {
    Q_OBJECT

private slots:
    void TooltipsNameTheLocalesCodePage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("codePage");
        QTest::newRow("Western European") << "en_US.UTF-8"
                                          << "ANSI code page 1252 (Western European)";
        QTest::newRow("Japanese") << "ja_JP.UTF-8"
                                  << "ANSI code page 932 (Japanese)";
        QTest::newRow("Cyrillic") << "ru_RU.UTF-8"
                                  << "ANSI code page 1251 (Cyrillic)";
    }

    void TooltipsNameTheLocalesCodePage() {
        QFETCH(QString, locale);
        QFETCH(QString, codePage);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, "1");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LC_ALL", locale);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList tooltips = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QString arrow(QChar(0x2192));
        const QStringList expected = {
            "UTF-8 " + arrow + " " + codePage,
            codePage + " " + arrow + " UTF-8",
            "UTF-16 LE " + arrow + " " + codePage,
        };
        QCOMPARE(tooltips, expected);
    }

    // Whatever code page the locale gives, the tooltip can name it.
    void EveryUsableCodePageHasAName() {
        for (const unsigned codePage : corvane::codepage::SupportedCodePages()) {
            QVERIFY2(!corvane::codepage::CodePageName(codePage).empty(), qPrintable(QString::number(codePage)));
        }
        QCOMPARE(QString::fromStdString(corvane::codepage::AnsiCodePageLabel(65001)),
                 QString("ANSI code page 65001 (UTF-8)"));
        QCOMPARE(QString::fromStdString(corvane::codepage::AnsiCodePageLabel(437)), QString("ANSI code page 437"));
    }
};

int main(int argc, char** argv) {
    if (std::getenv(kChildVariable) != nullptr) {
        return PrintTooltips(argc, argv);
    }
    QCoreApplication application(argc, argv);
    TooltipsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tooltips_test.moc"
