// The pieces the window is built from: the folder field, the shell opener
// behind the logo, and the application object's error routing.

#include <exception>
#include <stdexcept>

#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "ui/uCommonGUIGeneric.h"
#include "reporter/reporter.h"
#include "ui/uApplication.h"
#include "ui/uDirectoryEdit.h"

using corvane::ui::TDirectoryEdit;

namespace {

// Throws from its event handler, as a failing batch run does from the timer.
class ThrowingObject : public QObject {
public:
    explicit ThrowingObject(bool standard) : standard_(standard) {}

    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            if (standard_) {
                throw std::runtime_error("disk on fire");
            }
            throw 42;
        }
        return QObject::event(event);
    }

private:
    bool standard_;
};

}  // namespace

class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void pickerStartsAtTheFieldsFolderWhenItExists_data() {
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<bool>("startsThere");
        const QString existing = QDir::tempPath();
        QTest::newRow("existing folder") << existing << true;
        QTest::newRow("missing folder") << existing + "/corvane-no-such-folder" << false;
        QTest::newRow("empty field") << QString() << false;
        QTest::newRow("pattern, not a folder") << existing + "/*.txt" << false;
    }

    void pickerStartsAtTheFieldsFolderWhenItExists() {
        QFETCH(QString, fieldText);
        QFETCH(bool, startsThere);
        TDirectoryEdit edit;
        edit.setText(fieldText);
        QString startedAt = "not called";
        edit.setFolderPicker([&](QWidget*, const QString& start) {
            startedAt = start;
            return QString();
        });
        QTest::mouseClick(edit.browseButton(), Qt::LeftButton);
        QCOMPARE(startedAt, startsThere ? fieldText : QString());
        QCOMPARE(edit.text(), fieldText);  // cancelled: the text stays
    }

    void chosenFolderReplacesTextWithoutTrailingSeparator_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "/data/in" << "/data/in";
        QTest::newRow("trailing separator") << "/data/in/" << "/data/in";
        QTest::newRow("doubled separators") << "/data//in//" << "/data/in";
        QTest::newRow("root keeps its only separator") << "/" << "/";
    }

    void chosenFolderReplacesTextWithoutTrailingSeparator() {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        TDirectoryEdit edit;
        edit.setText("/old/text/*.txt");
        edit.setFolderPicker([&](QWidget*, const QString&) { return chosen; });
        QTest::mouseClick(edit.browseButton(), Qt::LeftButton);
        QCOMPARE(edit.text(), shown);
    }

    void fieldAcceptsTypedText() {
        TDirectoryEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTest::keyClicks(edit.lineEdit(), "/data/in/*.txt");
        QCOMPARE(edit.text(), QString("/data/in/*.txt"));
        QCOMPARE(edit.browseButton()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(edit.focusProxy(), edit.lineEdit());
    }

    void shellOpenHandsTheTargetToTheOpener_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("web address") << "https://corvane.org/" << QUrl("https://corvane.org/");
        QTest::newRow("local file") << "/tmp/report.txt" << QUrl::fromLocalFile("/tmp/report.txt");
    }

    void shellOpenHandsTheTargetToTheOpener() {
        QFETCH(QString, target);
        QFETCH(QUrl, expected);
        QList<QUrl> opened;
        auto previous = corvane::ui::SetShellOpener([&](const QUrl& url) {
            opened.append(url);
            return true;
        });
        corvane::ui::ShellOpen(target);
        corvane::ui::SetShellOpener(std::move(previous));
        QCOMPARE(opened, QList<QUrl>{expected});
    }

    void shellOpenIgnoresAFailure() {
        int calls = 0;
        auto previous = corvane::ui::SetShellOpener([&](const QUrl&) {
            ++calls;
            return false;  // as with no browser registered
        });
        corvane::ui::ShellOpen("https://corvane.org/");
        corvane::ui::SetShellOpener(std::move(previous));
        QCOMPARE(calls, 1);
    }

    void exceptionsFromHandlersReachTheReporter_data() {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("message");
        QTest::newRow("std::exception") << true << "disk on fire";
        QTest::newRow("anything else") << false << "";
    }

    void exceptionsFromHandlersReachTheReporter() {
        QFETCH(bool, standard);
        QFETCH(QString, message);
        int reports = 0;
        QString reportedMessage;
        auto previous = corvane::reporter::SetExceptionHandler([&](std::exception_ptr error) {
            ++reports;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reportedMessage = e.what();
            } catch (...) {
            }
        });
        ThrowingObject thrower(standard);
        QEvent event(QEvent::User);
        QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));

        // A posted event goes through the event loop's own dispatch.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        corvane::reporter::SetExceptionHandler(std::move(previous));

        QCOMPARE(reports, 2);
        QCOMPARE(reportedMessage, message);
    }
};

int main(int argc, char** argv) {
    corvane::ui::TApplication application(argc, argv);
    ControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controls_test.moc"
