// The window and the command-line tool on the same real text give the same
// bytes: one slice of tests/data/real_text (CORVANE_REAL_TEXT_SLICE, e.g.
// "ja-932"), run under a locale of its code page, which both programs take
// as their ANSI code page. Each operation converts the slice's clean file and
// its mixed one, clicked through the window on the offscreen platform and
// run by corvane-cli without --code-page.

#include <memory>
#include <stdexcept>
#include <string>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "engine/ansi_code_page.h"
#include "ui/uApplication.h"
#include "ui/uDirectoryEdit.h"
#include "ui/ufrmMain.h"

using corvane::ui::TDirectoryEdit;
using corvane::ui::TfrmMain;

namespace {

// Bounds, in milliseconds, both the wait for the window's progress text and the wait for the tool
// to exit, each counted separately.
constexpr int kRunTimeoutMs = 30000;

// Throws when the file cannot be opened, so a missing output stops the comparison instead of
// passing as empty bytes.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // write() returns the count written or -1, so a short write counts as a failure just as an
    // open error does.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QString SliceFolder() { return QString(CORVANE_REAL_TEXT_DIR "/") + qEnvironmentVariable("CORVANE_REAL_TEXT_SLICE"); }

unsigned SliceCodePage() {
    const QString name = qEnvironmentVariable("CORVANE_REAL_TEXT_SLICE");
    // Section -1 is the text after the last dash: "ja-932" gives "932" and then 932. Text that is
    // not a number gives 0.
    return name.section('-', -1).toUInt();
}

}  // namespace

// Qt Test calls init and cleanup around each data row, so each operation gets a fresh window. A
// row fills one input folder, runs the window and then the tool on it into separate output
// folders, and compares the results.
class RealTextWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> window_;

    template <typename T>
    T* Child(const char* name) const {
        // The lookup matches both object name and type, so a control of another class also ends in
        // the exception.
        T* child = window_->findChild<T*>(name);
        if (child == nullptr) throw std::runtime_error(std::string("no control named ") + name);
        return child;
    }

private slots:
    void initTestCase() {
        // A skip here, like a failed comparison below, keeps Qt Test from running the data rows.
        if (qEnvironmentVariableIsEmpty("CORVANE_REAL_TEXT_SLICE")) QSKIP("CORVANE_REAL_TEXT_SLICE is not set");
        // Both programs must work in the slice's code page, or the test proves nothing.
        QCOMPARE(corvane::engine::GetACP(), SliceCodePage());
    }

    void init() {
        window_ = std::make_unique<TfrmMain>();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() { window_.reset(); }

    void WindowAndToolGiveTheSameBytes_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("clean");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("mixed");
        QTest::newRow("decode") << "rbDecode"
                                << "--decode"
                                << "utf8.txt"
                                << "ansi.txt"
                                << "mixed.utf8.txt";
        // The second input here is the UTF-8 file, which is also the reference for the clean one.
        QTest::newRow("encode") << "rbEncode"
                                << "--encode"
                                << "ansi.txt"
                                << "utf8.txt"
                                << "utf8.txt";
        QTest::newRow("unicode2ansi") << "rbUnicode2Ansi"
                                      << "--unicode2ansi"
                                      << "utf16.txt"
                                      << "ansi.txt"
                                      << "mixed.utf16.txt";
    }

    void WindowAndToolGiveTheSameBytes() {
        QFETCH(QString, radio);
        QFETCH(QString, option);
        QFETCH(QString, clean);
        QFETCH(QString, reference);
        QFETCH(QString, mixed);
        QTemporaryDir root;
        QDir(root.path()).mkpath("in");
        QDir(root.path()).mkpath("window");
        QDir(root.path()).mkpath("tool");
        // Fixed names let the same pattern, file count and comparison loop serve every row.
        WriteAll(root.path() + "/in/clean.txt", ReadAll(SliceFolder() + "/" + clean));
        WriteAll(root.path() + "/in/mixed.txt", ReadAll(SliceFolder() + "/" + mixed));

        QTest::mouseClick(Child<QRadioButton>(radio.toUtf8().constData()), Qt::LeftButton);
        Child<TDirectoryEdit>("edtInput")->setText(root.path() + "/in/*");
        Child<TDirectoryEdit>("edtOutput")->setText(root.path() + "/window");
        QTest::mouseClick(Child<QPushButton>("btnStart"), Qt::LeftButton);
        // The wait keeps the event loop turning, which the window needs to make progress after the
        // click.
        QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>("lblProgress")->text(), QString("Processed 2 files."), kRunTimeoutMs);
        // The caption is awaited separately, so the outputs are read only once the button offers a
        // new start.
        QTRY_COMPARE(Child<QPushButton>("btnStart")->text(), QString("&Start"));

        QProcess tool;
        // QProcess starts no shell, so the asterisk reaches the tool unexpanded, the same pattern
        // the window was given.
        tool.start(CORVANE_CLI_PATH, {option, "--quiet", root.path() + "/in/*", root.path() + "/tool"});
        // False means the tool did not start or overran the limit; the exit code is meaningful
        // only after this passes.
        QVERIFY(tool.waitForFinished(kRunTimeoutMs));
        QCOMPARE(tool.exitCode(), 0);

        for (const QString name : {"clean.txt", "mixed.txt"}) {
            QVERIFY2(ReadAll(root.path() + "/window/" + name) == ReadAll(root.path() + "/tool/" + name),
                     qPrintable(name + " differs between the window and the tool"));
        }
        // Agreement alone could hide an error shared by both programs, so the clean result is also
        // held against stored bytes. The mixed file has only the comparison between programs.
        QVERIFY2(ReadAll(root.path() + "/window/clean.txt") == ReadAll(SliceFolder() + "/" + reference),
                 "the clean file does not give the reference bytes");
    }
};

int main(int argc, char** argv) {
    corvane::ui::TApplication application(argc, argv);
    // Windows come and go between rows, and closing the last one must not ask the application to
    // quit.
    corvane::ui::TApplication::setQuitOnLastWindowClosed(false);
    RealTextWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "real_text_window_test.moc"
