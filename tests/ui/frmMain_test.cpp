// The main window: layout, keyboard, and the run control driven by real
// clicks on the offscreen platform, converting files in a temporary folder.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ui/uCommonGUIGeneric.h"
#include "engine/conversions.h"
#include "engine/ansi_code_page.h"
#include "engine/file_conversion.h"
#include "reporter/reporter.h"
#include "ui/uApplication.h"
#include "ui/uDirectoryEdit.h"
#include "ui/uLogoAddress.h"
#include "ui/ufrmMain.h"

using corvane::ui::TDirectoryEdit;
using corvane::ui::TfrmMain;

namespace {

// Works the main window through its named controls and checks the texts it shows and the files its
// runs write. init gives each test a new window, RunFolders supplies the files, and DuringRun and
// EveryPump queue themselves on the event loop so that test code gets a turn between the steps of
// a run. ReportedErrors and OpenedUrls put a recording hook in place of a global one and restore
// the old one when they go. main runs the tests, unless the environment marks the process as a
// child, in which case it runs the window once and prints the outcome.
constexpr int kRunTimeoutMs = 10000;
// Set in the environment of a child process that runs the program.
const char* const kCloseBoxChild = "CORVANE_CLOSE_BOX_CHILD";

// Input and output folders for a run, with `count` small files to convert.
class RunFolders {
public:
    // Writes file0.txt, file1.txt and so on; a count of 0 leaves the input folder empty. A short
    // write throws as well, so a disk problem shows up here and not later as a wrong conversion.
    explicit RunFolders(int count, const QByteArray& content = "plain text\n") {
        QDir root(dir_.path());
        root.mkdir("in");
        root.mkdir("out");
        for (int i = 0; i < count; ++i) {
            QFile file(InputDir() + QString("/file%1.txt").arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                throw std::runtime_error("cannot write test file");
            }
        }
    }

    QString InputDir() const { return dir_.path() + "/in"; }
    QString OutputDir() const { return dir_.path() + "/out"; }
    QString InputPattern() const { return InputDir() + "/*"; }
    QString MissingDir() const { return dir_.path() + "/no-such-folder"; }

    QStringList Outputs() const { return QDir(OutputDir()).entryList(QDir::Files, QDir::Name); }

    // A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes
    // fails the test.
    QByteArray Output(const QString& name) const {
        QFile file(OutputDir() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
};

// Runs `action` once, from inside the batch run's event pumps, as soon as
// `ready` holds. It re-posts itself, so every pump gives it one look.
class DuringRun : public QObject {
public:
    DuringRun(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action)) {
        Post();
    }

    bool Done() const { return done_; }

private:
    void Post() {
        // The call must be queued: a direct one would recurse while the condition is false and
        // never hand control back to the run. As this object is the context, destroying it drops a
        // look that is still waiting.
        QMetaObject::invokeMethod(
            this, [this] { Look(); }, Qt::QueuedConnection);
    }

    void Look() {
        if (done_) {
            return;
        }
        if (ready_()) {
            // The flag is set first, so Done() already holds while the action runs. Nothing is
            // posted afterwards, so the action cannot run twice.
            done_ = true;
            action_();
            return;
        }
        Post();
    }

    std::function<bool()> ready_;
    std::function<void()> action_;
    bool done_ = false;
};

// Looks once at every event pump of the batch run (it re-posts itself, and a
// pump handles only what was posted before it) and hands each look to
// `look`, until that returns false.
class EveryPump : public QObject {
public:
    explicit EveryPump(std::function<bool()> look) : look_(std::move(look)) { Post(); }

private:
    void Post() {
        QMetaObject::invokeMethod(
            this, [this] { Look(); }, Qt::QueuedConnection);
    }

    void Look() {
        // The next look is posted only after this one returns. A look that handles events itself,
        // as a simulated key press may, is therefore not entered again from within.
        if (look_()) {
            Post();
        }
    }

    std::function<bool()> look_;
};

// Counts the paint events a widget receives and keeps its text as last painted.
class PaintWatch : public QObject {
public:
    // The widget is held by plain pointer and touched again in the destructor, so it must outlive
    // the watch. The tests keep their watches as locals, which go before cleanup() destroys the
    // window.
    explicit PaintWatch(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintWatch() override { widget_->removeEventFilter(this); }

    int Paints() const { return paints_; }
    const QString& LastPaintedText() const { return lastPaintedText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            ++paints_;
            // The filter runs before the widget handles the event, so this is the text about to be
            // painted. A widget without a text property gives an empty string. Returning false
            // below lets the paint go ahead.
            lastPaintedText_ = widget_->property("text").toString();
        }
        return false;
    }

private:
    QWidget* widget_;
    int paints_ = 0;
    QString lastPaintedText_;
};

// Text of several pieces: each piece of the conversion is one pump apart.
QByteArray LargeText(int pieces) {
    // The literal is split before the "e" because e is a hex digit and would otherwise be read as
    // part of the \x9f escape. The accented letters take two bytes each, as UTF-8 requires.
    const QByteArray line =
        "Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln, caf\xc3\xa9\n";
    // The size is all pieces but the last in full, plus 1000 bytes that spill into the last one.
    // For 3 pieces that is 2 * kPieceSize + 1000, and since whole 25-byte lines are added, the
    // text may run up to 24 bytes over.
    const auto size = static_cast<qsizetype>(corvane::engine::kPieceSize) * (pieces - 1) + 1000;
    QByteArray text;
    text.reserve(size + line.size());
    while (text.size() < size) {
        text += line;
    }
    return text;
}

// ANSI (1252) text of several pieces, for an Encode run.
QByteArray LargeAnsiText(int pieces) {
    // Here an accented letter is a single byte, e9 for é, where LargeText has two. The literal is
    // split before the final "e" for the same reason as there.
    const QByteArray line =
        "caf\xe9 cr\xe8me br\xfbl\xe9"
        "e\n";
    const auto size = static_cast<qsizetype>(corvane::engine::kPieceSize) * (pieces - 1) + 1000;
    QByteArray text;
    while (text.size() < size) {
        text += line;
    }
    return text;
}

// The expected bytes come from the engine itself, given the whole content in one call with the
// active code page. Tests that compare with them check what the window decides, such as which
// operation a file gets and how often, and not the engine's character mapping.
QByteArray Converted(corvane::engine::Operation operation, const QByteArray& content) {
    const std::string bytes = corvane::engine::ConvertBytes(
        operation, std::string_view(content.constData(), content.size()), corvane::engine::GetACP());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Captures what reaches the crash reporter while a test runs.
class ReportedErrors {
public:
    // `onReport` runs inside the handler, to look at the window as the reporter sees it.
    explicit ReportedErrors(std::function<void()> onReport = [] {})
        : previous_(corvane::reporter::SetExceptionHandler([this, onReport](std::exception_ptr error) {
              onReport();
              // Rethrowing is the way to look inside an exception_ptr. Both handlers end the
              // exception here, so it does not travel on from the hook into the code that reported
              // it.
              try {
                  std::rethrow_exception(error);
              } catch (const std::exception& e) {
                  messages_.append(QString::fromUtf8(e.what()));
              } catch (...) {
                  messages_.append("non-standard exception");
              }
          })) {}
    // The handler captures this object, so the old one has to be back before the members go. A
    // destructor's body runs before its members are destroyed, which gives that order.
    ~ReportedErrors() { corvane::reporter::SetExceptionHandler(std::move(previous_)); }

    const QStringList& Messages() const { return messages_; }

private:
    corvane::reporter::ExceptionHandler previous_;
    QStringList messages_;
};

// While this object lives, a click on the address is recorded and reported as opened, and no
// browser starts. Like ReportedErrors it must be destroyed before whatever its handler captures,
// here the object itself.
class OpenedUrls {
public:
    OpenedUrls()
        : previous_(corvane::ui::SetShellOpener([this](const QUrl& url) {
              urls_.append(url);
              return true;
          })) {}
    ~OpenedUrls() { corvane::ui::SetShellOpener(std::move(previous_)); }

    const QList<QUrl>& Urls() const { return urls_; }

private:
    corvane::ui::ShellOpener previous_;
    QList<QUrl> urls_;
};

}  // namespace

class FrmMainTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> window_;

    // Looks a control up by object name and type; a wrong name and a wrong type both give null. It
    // throws because a failed QVERIFY would only return from this helper, and the caller would go
    // on to use the pointer.
    template <typename T>
    T* Child(const char* name) const {
        T* child = window_->findChild<T*>(name);
        if (child == nullptr) {
            throw std::runtime_error(std::string("no control named ") + name);
        }
        return child;
    }

    QPushButton* btnStart() const { return Child<QPushButton>("btnStart"); }
    QPushButton* btnClose() const { return Child<QPushButton>("btnClose"); }
    QLabel* lblProgress() const { return Child<QLabel>("lblProgress"); }
    QTimer* timerProcess() const { return Child<QTimer>("timerProcess"); }
    // The tag is 1 from the Start click until the run ends, which includes the wait before the
    // timer fires, and 0 when idle.
    int StartTag() const { return btnStart()->property("Tag").toInt(); }

    void SetPaths(const QString& input, const QString& output) {
        Child<TDirectoryEdit>("edtInput")->setText(input);
        Child<TDirectoryEdit>("edtOutput")->setText(output);
    }

    void ClickStart() { QTest::mouseClick(btnStart(), Qt::LeftButton); }

    bool IsIdle() const { return btnStart()->text() == "&Start"; }

    // A failed check here returns from this helper only. The test is marked as failed, but the
    // calling function carries on with its next line.
    void VerifyIdle() const {
        QCOMPARE(btnStart()->text(), QString("&Start"));
        QCOMPARE(StartTag(), 0);
        QVERIFY(btnClose()->isEnabled());
        QVERIFY(!timerProcess()->isActive());
    }

    // The timer is left out on purpose of this check: it is active between the click and the start
    // of the run and inactive after that, and the window counts as running in both phases.
    void VerifyRunning() const {
        QCOMPARE(btnStart()->text(), QString("&Stop"));
        QCOMPARE(StartTag(), 1);
        QVERIFY(!btnClose()->isEnabled());
    }

    // The text is captured by value because the returned function outlives the argument, which is
    // often a temporary. The label is read anew at each call.
    std::function<bool()> ProgressIs(const QString& text) const {
        return [this, text] { return lblProgress()->text() == text; };
    }

    // In the middle of the run's first file: the run has begun (the timer
    // has fired) and no file is converted yet.
    bool InFirstFile() const {
        // The tag alone would also hold during the start delay, which the inactive timer rules
        // out. The click on Start empties the label and the first converted file fills it, so an
        // empty label means that file is still in hand.
        return StartTag() == 1 && !timerProcess()->isActive() && lblProgress()->text().isEmpty();
    }

private slots:
    void init() {
        window_ = std::make_unique<TfrmMain>();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Qt Test calls this after a failed test too, so a window left in the middle of a test does
    // not reach the next one.
    void cleanup() { window_.reset(); }

    void InitialState() {
        QCOMPARE(window_->objectName(), QString("frmMain"));
        QCOMPARE(window_->windowTitle(), QString("UTF-8 Encoder/Decoder"));
        QCOMPARE(window_->size(), QSize(554, 342));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(window_->minimumSize(), window_->maximumSize());
        const Qt::WindowFlags flags = window_->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // The distance is the horizontal and vertical offsets added together: 3 pixels across and
        // 5 down give 8 and still pass.
        const QPoint offCentre = window_->geometry().center() - window_->screen()->availableGeometry().center();
        // Within the few pixels a window frame adds on one side.
        QVERIFY2(offCentre.manhattanLength() <= 8, "the window is centred on the screen");
        QCOMPARE(window_->font().pixelSize(), 11);

        QVERIFY(Child<QRadioButton>("rbDecode")->isChecked());
        QVERIFY(!Child<QRadioButton>("rbEncode")->isChecked());
        QVERIFY(!Child<QRadioButton>("rbUnicode2Ansi")->isChecked());
        QCOMPARE(Child<TDirectoryEdit>("edtInput")->text(), QString());
        QCOMPARE(Child<TDirectoryEdit>("edtOutput")->text(), QString());
        QCOMPARE(lblProgress()->text(), QString("..."));
        VerifyIdle();
        QVERIFY(timerProcess()->isSingleShot());
        QCOMPARE(timerProcess()->interval(), 100);
        // The logo is drawn: its place shows more than the window's colour.
        const QImage logo = window_->grab(Child<QLabel>("Image1")->geometry()).toImage();
        // The corner pixel serves as the background colour, so the logo must not reach that
        // corner. At one image pixel per screen pixel the area is 163 * 65 = 10595, and more than
        // 1059 pixels have to differ.
        const QRgb background = logo.pixel(0, 0);
        int drawn = 0;
        for (int y = 0; y < logo.height(); ++y) {
            for (int x = 0; x < logo.width(); ++x) {
                drawn += logo.pixel(x, y) != background ? 1 : 0;
            }
        }
        QVERIFY2(drawn > logo.width() * logo.height() / 10, qPrintable(QString("%1 pixels drawn").arg(drawn)));
    }

    void ControlLayout_data() {
        QTest::addColumn<QRect>("designed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("sizesToCaption");
        // The name serves twice, as the row's tag and as the object name by which ControlLayout
        // finds the control, so it has to match the window exactly.
        auto row = [](const char* name, QRect rect, const char* caption, bool label = false) {
            QTest::newRow(name) << rect << QString(caption) << label;
        };
        row("Label3", {24, 24, 48, 13}, "Operation", true);
        row("rbDecode", {26, 49, 168, 21}, " &decode from UTF-8");
        row("rbEncode", {200, 49, 161, 21}, " &encode to UTF-8");
        row("rbUnicode2Ansi", {26, 89, 207, 21}, " convert from unicode to &ansi");
        row("Image1", {379, 10, 163, 65}, "");
        row("Label1", {24, 128, 57, 13}, "&Input folder", true);
        row("edtInput", {24, 147, 513, 21}, "");
        row("Label2", {24, 184, 65, 13}, "&Output folder", true);
        row("edtOutput", {24, 203, 513, 21}, "");
        row("btnStart", {24, 241, 75, 25}, "&Start");
        row("lblProgress", {112, 246, 12, 13}, "...", true);
        row("Bevel1", {24, 272, 513, 18}, "");
        row("btnClose", {462, 304, 75, 25}, "&Close");
    }

    void ControlLayout() {
        QFETCH(QRect, designed);
        QFETCH(QString, caption);
        QFETCH(bool, sizesToCaption);
        const auto* control = Child<QWidget>(QTest::currentDataTag());
        QCOMPARE(control->parentWidget(), window_.get());
        QVERIFY(control->isVisible());
        if (sizesToCaption) {
            // Labels keep their place and grow when the font needs more room.
            QCOMPARE(control->pos(), designed.topLeft());
            QVERIFY(control->width() >= designed.width() && control->height() >= designed.height());
            QVERIFY(control->width() >= control->sizeHint().width());
        } else {
            QCOMPARE(control->geometry(), designed);
        }
        // A control without a text property gives an invalid value, and its caption is then not
        // compared.
        if (const QVariant text = control->property("text"); text.isValid()) {
            QCOMPARE(text.toString(), caption);
        }
    }

    void TabOrderVisitsGroupFieldsAndButtons() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        Child<QRadioButton>("rbDecode")->setFocus();
        // The expected order starts after rbDecode and ends on it again, so the last step proves
        // that the order wraps round. The other two radio buttons are absent because Tab treats an
        // exclusive group as one stop and lands on the checked button.
        const QWidget* expected[] = {
            Child<TDirectoryEdit>("edtInput")->LineEdit(),
            Child<TDirectoryEdit>("edtOutput")->LineEdit(),
            btnStart(),
            btnClose(),
            Child<QRadioButton>("rbDecode"),
        };
        for (const QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void Accelerators_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("from");  // the control with the focus
        QTest::newRow("Alt+I focuses the input field") << int(Qt::Key_I) << "edtInput"
                                                       << "btnClose";
        QTest::newRow("Alt+O focuses the output field") << int(Qt::Key_O) << "edtOutput"
                                                        << "btnClose";
        QTest::newRow("Alt+E selects encode") << int(Qt::Key_E) << "rbEncode"
                                              << "btnClose";
        QTest::newRow("Alt+A selects unicode to ansi") << int(Qt::Key_A) << "rbUnicode2Ansi"
                                                       << "btnClose";
        // A field lets through the Alt keys that have a control.
        QTest::newRow("Alt+I from the output field") << int(Qt::Key_I) << "edtInput"
                                                     << "edtOutput";
        QTest::newRow("Alt+E from the input field") << int(Qt::Key_E) << "rbEncode"
                                                    << "edtInput";
    }

    void Accelerators() {
        QFETCH(int, key);
        QFETCH(QString, target);
        QFETCH(QString, from);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        SetPaths("/in/*.txt", "/out");
        Child<QWidget>(from.toUtf8().constData())->setFocus();
        // The key goes to the widget that really holds the focus. For a directory edit that is the
        // line edit inside it, not the control whose name the row gives.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
        auto* control = Child<QWidget>(target.toUtf8().constData());
        if (auto* edit = qobject_cast<TDirectoryEdit*>(control)) {
            QTRY_COMPARE(QApplication::focusWidget(), edit->LineEdit());
        } else {
            QTRY_VERIFY(qobject_cast<QRadioButton*>(control)->isChecked());
        }
        // Both fields must still hold what SetPaths wrote: an Alt combination pressed inside a
        // field has to act on its target without typing its letter.
        QCOMPARE(Child<TDirectoryEdit>("edtInput")->text(), QString("/in/*.txt"));
        QCOMPARE(Child<TDirectoryEdit>("edtOutput")->text(), QString("/out"));
    }

    void AltDSelectsDecodeAgain() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // Decode is checked in a new window, so without this step the test would pass even if
        // Alt+D did nothing.
        Child<QRadioButton>("rbEncode")->setChecked(true);
        QTest::keyClick(window_.get(), Qt::Key_D, Qt::AltModifier);
        QTRY_VERIFY(Child<QRadioButton>("rbDecode")->isChecked());
    }

    void AltSStartsAndAltCCloses() {
        RunFolders folders(2);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(StartTag(), 1);
        // The final text ends in one dot and the running text in three, so "Processed 2 files..."
        // does not satisfy this wait while the run is still finishing.
        QTRY_COMPARE_WITH_TIMEOUT(lblProgress()->text(), QString("Processed 2 files."), kRunTimeoutMs);
        QTest::keyClick(window_.get(), Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(!window_->isVisible());
    }

    void StartDefersTheRunThenReturnsToIdle() {
        RunFolders folders(3);
        SetPaths(folders.InputPattern(), folders.OutputDir());

        ClickStart();
        // The click only arms the timer; nothing is converted before it fires.
        VerifyRunning();
        QCOMPARE(lblProgress()->text(), QString());
        QVERIFY(timerProcess()->isActive());
        QVERIFY(folders.Outputs().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        VerifyIdle();
        QCOMPARE(lblProgress()->text(), QString("Processed 3 files."));
        QCOMPARE(folders.Outputs().size(), 3);
    }

    void EmptyInputEndsWithZero() {
        RunFolders folders(0);
        SetPaths(folders.InputDir(), folders.OutputDir());  // a bare folder is not a file
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QCOMPARE(lblProgress()->text(), QString("Processed 0 files."));
    }

    void SecondClickWhileArmedStillConvertsEverything() {
        RunFolders folders(4);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        ClickStart();
        QVERIFY(timerProcess()->isActive());
        ClickStart();  // within the 100 ms: the run clears the stop request
        VerifyRunning();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QCOMPARE(lblProgress()->text(), QString("Processed 4 files."));
        QCOMPARE(folders.Outputs().size(), 4);
    }

    void StopAfterSomeFiles_data() {
        QTest::addColumn<int>("stopAfter");
        QTest::newRow("after the first file") << 1;
        QTest::newRow("after three files") << 3;
    }

    void StopAfterSomeFiles() {
        QFETCH(int, stopAfter);
        const int total = 6;
        RunFolders folders(total);
        SetPaths(folders.InputPattern(), folders.OutputDir());

        // The running text for a file is set once that file is converted, so a stop at this text
        // leaves exactly that many outputs. Stopping at "Processed 3 files..." out of 6 has to end
        // with "Processed 3 files." and three files.
        DuringRun stop(ProgressIs(QString("Processed %1 files...").arg(stopAfter)), [this] {
            VerifyRunning();
            btnStart()->click();
        });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        // Without this check a run in which the stop was never clicked could be mistaken for one
        // that ignored the click.
        QVERIFY(stop.Done());
        VerifyIdle();
        QCOMPARE(lblProgress()->text(), QString("Processed %1 files.").arg(stopAfter));
        QCOMPARE(folders.Outputs().size(), stopAfter);

        // A stopped run leaves nothing behind: the next Start runs in full.
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QCOMPARE(lblProgress()->text(), QString("Processed %1 files.").arg(total));
        // The second run starts over and writes the earlier outputs again under the same names, so
        // after a stop at 3 the folder holds 6 files and not 9.
        QCOMPARE(folders.Outputs().size(), total);
    }

    void SwitchingOperationMidRunAffectsOnlyLaterFiles() {
        const QByteArray content = "caf\xc3\xa9\n";  // UTF-8 text with one non-ASCII letter
        const QByteArray decoded = Converted(corvane::engine::Operation::Decode, content);
        const QByteArray encoded = Converted(corvane::engine::Operation::Encode, content);
        // If both operations gave the same bytes, the comparisons below could not tell which one a
        // file went through.
        QVERIFY(decoded != encoded);

        RunFolders folders(5, content);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        QStringList convertedBeforeSwitch;
        DuringRun switchOperation(ProgressIs("Processed 2 files..."), [&] {
            // The names are noted at the moment of the switch, so the test does not depend on the
            // order in which the run takes the files.
            convertedBeforeSwitch = folders.Outputs();
            Child<QRadioButton>("rbEncode")->click();
        });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);

        QCOMPARE(convertedBeforeSwitch.size(), 2);
        const QStringList outputs = folders.Outputs();
        QCOMPARE(outputs.size(), 5);
        for (const QString& name : outputs) {
            const bool before = convertedBeforeSwitch.contains(name);
            QCOMPARE(folders.Output(name), before ? decoded : encoded);
        }
    }

    void PumpsRunBetweenThePiecesOfALargeFile() {
        const int pieces = 8;
        RunFolders folders(1, LargeText(pieces));
        // One named file: nothing else is pumped for before it is converted.
        SetPaths(folders.InputDir() + "/file0.txt", folders.OutputDir());
        PaintWatch windowPaints(window_.get());
        int looksInFile = 0;
        int paintsAtFirstLook = -1;
        bool repaintedInFile = false;
        EveryPump watch([&] {
            if (InFirstFile()) {
                // The first look notes the paint count and asks for a repaint, which update() only
                // queues. A higher count at a later look inside the same file proves that the
                // window was painted while the file was being converted.
                if (++looksInFile == 1) {
                    paintsAtFirstLook = windowPaints.Paints();
                    window_->update();  // as when another window uncovers it
                } else if (windowPaints.Paints() > paintsAtFirstLook) {
                    repaintedInFile = true;
                }
            }
            return lblProgress()->text() != "Processed 1 files.";
        });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QCOMPARE(lblProgress()->text(), QString("Processed 1 files."));
        // Eight pieces have seven gaps between them, and each gap has to give the watch at least
        // one look.
        QVERIFY2(looksInFile >= pieces - 1, qPrintable(QString("%1 pumps during the file").arg(looksInFile)));
        QVERIFY(repaintedInFile);
    }

    void StopDuringALargeFileEndsTheRunAfterThatFile() {
        const QByteArray content = LargeText(3);
        RunFolders folders(3, content);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        // It starts as true so that the check below fails if the action never ran, instead of
        // passing on a value nobody set.
        bool armedAgain = true;
        DuringRun stop([this] { return InFirstFile(); },
                       [&] {
                           btnStart()->click();
                           VerifyRunning();
                           armedAgain = timerProcess()->isActive();  // the click must not start a second run
                       });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(stop.Done());
        QVERIFY(!armedAgain);
        VerifyIdle();
        QCOMPARE(lblProgress()->text(), QString("Processed 1 files."));
        const QStringList outputs = folders.Outputs();
        QCOMPARE(outputs.size(), 1);
        // The file in hand is finished, not cut off at the click.
        QCOMPARE(folders.Output(outputs.front()), Converted(corvane::engine::Operation::Decode, content));
    }

    void OperationSwitchDuringALargeFileAppliesToTheNextFile() {
        const QByteArray content = LargeText(3);
        const QByteArray decoded = Converted(corvane::engine::Operation::Decode, content);
        const QByteArray encoded = Converted(corvane::engine::Operation::Encode, content);
        QVERIFY(decoded != encoded);
        RunFolders folders(3, content);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        DuringRun switchOperation([this] { return InFirstFile(); },
                                  [this] { Child<QRadioButton>("rbEncode")->click(); });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(switchOperation.Done());
        QCOMPARE(lblProgress()->text(), QString("Processed 3 files."));
        int decodedFiles = 0;
        int encodedFiles = 0;
        for (const QString& name : folders.Outputs()) {
            const QByteArray output = folders.Output(name);
            // An output that matches neither result adds to neither count, so a file cut off or
            // converted by a mix of both operations fails the totals below as well.
            decodedFiles += output == decoded ? 1 : 0;
            encodedFiles += output == encoded ? 1 : 0;
        }
        QCOMPARE(decodedFiles, 1);  // the file in hand keeps the operation it began with
        QCOMPARE(encodedFiles, 2);
    }

    void ProgressRepaintsAreBoundedByRateNotByFileCount() {
        const int files = 1500;
        RunFolders folders(files);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        const QString finalText = QString("Processed %1 files.").arg(files);
        PaintWatch labelPaints(lblProgress());
        // Every pump after a converted file sees that file's count: the text
        // is still set for every file, in order.
        QStringList seen;
        EveryPump watch([&] {
            const QString text = lblProgress()->text();
            // The two tests on the text leave out the "..." of a new window, the emptied label and
            // the final text with its single dot. A text seen at several pumps in a row is kept
            // once, so the list should run from 1 to 1500 without gaps.
            if (text.startsWith("Processed") && text.endsWith("...") && (seen.isEmpty() || seen.back() != text)) {
                seen.append(text);
            }
            return text != finalText;
        });
        QElapsedTimer clock;
        clock.start();
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), 60000);
        const qint64 elapsedMs = clock.elapsed();

        QCOMPARE(lblProgress()->text(), finalText);
        // The last paint may still be queued when the button shows Start again, so the painted
        // text is waited for.
        QTRY_COMPARE(labelPaints.LastPaintedText(), finalText);
        QCOMPARE(seen.size(), files);
        for (int i = 0; i < files; ++i) {
            QCOMPARE(seen[i], QString("Processed %1 files...").arg(i + 1));
        }
        // About 30 paints a second at most, plus the emptied text at Start
        // and the final text at the end.
        const qint64 allowed = elapsedMs / TfrmMain::kProgressRepaintInterval.count() + 3;
        QVERIFY2(labelPaints.Paints() <= allowed,
                 qPrintable(QString("%1 paints in %2 ms").arg(labelPaints.Paints()).arg(elapsedMs)));
    }

    void FailedRunIsReportedAndWindowReturnsToIdle() {
        bool reportedWhileRunning = false;
        // The handler writes to a local declared before it, so the variable is still there for as
        // long as a report can arrive.
        ReportedErrors reported([&] { reportedWhileRunning = btnStart()->text() == "&Stop"; });
        RunFolders folders(3);
        SetPaths(folders.InputPattern(), folders.MissingDir());

        ClickStart();
        // The wait is for the report and not for the idle state, because the report comes while
        // the button still shows Stop; the return to idle is awaited separately below.
        QTRY_COMPARE_WITH_TIMEOUT(reported.Messages().size(), 1, kRunTimeoutMs);
        QVERIFY2(reported.Messages().front().contains("Cannot create file"), qPrintable(reported.Messages().front()));
        QVERIFY(reportedWhileRunning);  // the report shows the window as the error left it
        QTRY_VERIFY(IsIdle());
        VerifyIdle();
        QCOMPARE(lblProgress()->text(), QString());  // the failed run wrote no progress

        // The window is usable again: with the folder in place the run completes.
        SetPaths(folders.InputPattern(), folders.OutputDir());
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QCOMPARE(lblProgress()->text(), QString("Processed 3 files."));
        // The count has stayed at 1, so the second run reported nothing.
        QCOMPARE(reported.Messages().size(), 1);
    }

    // Alt+S during the last file of an in-place run: the run ends after that
    // file, and nothing converts the files a second time. A mouse press at
    // the same moment, released after the run, does nothing either.
    void ActivationDuringTheLastFileNeverStartsAnotherRun_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Alt+S") << true;
        QTest::newRow("mouse pressed, released after the run") << false;
    }

    void ActivationDuringTheLastFileNeverStartsAnotherRun() {
        QFETCH(bool, byKey);
        const QByteArray content = LargeAnsiText(8);
        RunFolders folders(2, content);
        Child<QRadioButton>("rbEncode")->setChecked(true);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));

        // Counts the looks at "1 file" in a run and acts at look `actAt`. The
        // last looks at that text are the pumps between the last file's
        // pieces; a first run into another folder counts them.
        int looksAtOneFile = 0;
        int actAt = 0;
        bool pressed = false;
        auto watchRun = [&] {
            looksAtOneFile = 0;
            return std::make_unique<EveryPump>([&] {
                // Looks are counted only while the text matches. In the counting run actAt is 0,
                // and the counter is at least 1 when compared, so that run never presses anything.
                if (lblProgress()->text() == "Processed 1 files..." && ++looksAtOneFile == actAt) {
                    pressed = true;
                    if (byKey) {
                        QTest::keyClick(window_.get(), Qt::Key_S, Qt::AltModifier);
                    } else {
                        QTest::mousePress(btnStart(), Qt::LeftButton);
                    }
                }
                return !IsIdle() || lblProgress()->text().isEmpty();
            });
        };
        SetPaths(folders.InputPattern(), folders.OutputDir());
        {
            const auto counting = watchRun();
            ClickStart();
            QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        }
        QVERIFY2(looksAtOneFile >= 4, qPrintable(QString("%1 looks").arg(looksAtOneFile)));
        // The action falls one look before the last one counted: with 8 looks it comes at the 7th,
        // when the last file is still being converted. This relies on the second run giving about
        // as many looks as the first.
        actAt = looksAtOneFile - 1;

        SetPaths(folders.InputPattern(), folders.InputDir());  // in place
        const auto acting = watchRun();
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(pressed);
        if (!byKey) {
            // The press came during the run, when a click meant Stop, and the release comes when
            // the button means Start. A button that acted on this release would begin another run.
            QTest::mouseRelease(btnStart(), Qt::LeftButton);
        }
        QTest::qWait(3 * TfrmMain::kStartDelayMs);  // longer than any delayed click
        VerifyIdle();
        QCOMPARE(lblProgress()->text(), QString("Processed 2 files."));
        const QByteArray once = Converted(corvane::engine::Operation::Encode, content);
        const QStringList files = QDir(folders.InputDir()).entryList(QDir::Files);
        QCOMPARE(files.size(), 2);
        for (const QString& name : files) {
            QFile file(folders.InputDir() + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The run wrote over its own input, so a second pass would have encoded bytes that
            // were already encoded and the content would differ from a single conversion.
            QVERIFY2(file.readAll() == once, qPrintable(name + " is not converted exactly once"));
        }
    }

    // Alt+S in the middle of a run stops it after the file in hand, as a
    // click does; the run is slowed so that a late stop would show.
    void AltSMidRunStopsAfterTheFileInHand_data() {
        QTest::addColumn<int>("stopAfter");
        QTest::newRow("after the first file") << 1;
        QTest::newRow("after three files") << 3;
    }

    void AltSMidRunStopsAfterTheFileInHand() {
        QFETCH(int, stopAfter);
        RunFolders folders(6);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        bool sent = false;
        EveryPump slowRun([&] {
            // The same text can be seen at more than one pump, and the flag keeps the key from
            // being sent again at the next of them.
            if (!sent && lblProgress()->text() == QString("Processed %1 files...").arg(stopAfter)) {
                sent = true;
                QTest::keyClick(window_.get(), Qt::Key_S, Qt::AltModifier);
                VerifyRunning();
            }
            QTest::qSleep(20);
            // The watch has to last until the end of the run, as its sleep is what slows the run
            // down. It stops once the button shows Start and the label has text.
            return !IsIdle() || lblProgress()->text().isEmpty();
        });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(sent);
        QCOMPARE(lblProgress()->text(), QString("Processed %1 files.").arg(stopAfter));
        QCOMPARE(folders.Outputs().size(), stopAfter);
    }

    // The close box during a run: the window stays on screen, counting, with
    // Stop still working; once the run has ended the window closes.
    void CloseBoxDuringARunClosesAfterTheRun_data() {
        QTest::addColumn<int>("stopAfter");  // 0: no Stop
        QTest::newRow("run completes") << 0;
        QTest::newRow("Stop after closing") << 3;
    }

    void CloseBoxDuringARunClosesAfterTheRun() {
        QFETCH(int, stopAfter);
        const int total = 6;
        RunFolders folders(total);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        bool stayedOpen = false;
        DuringRun closeBox(ProgressIs("Processed 1 files..."), [&] {
            window_->close();
            stayedOpen = window_->isVisible();
            VerifyRunning();
        });
        // With stopAfter at 0 this waits for "Processed 0 files...", a text that does not appear
        // because the count starts at 1. The stop then never happens and the run completes, so
        // Done() is not checked for it.
        DuringRun stop(ProgressIs(QString("Processed %1 files...").arg(stopAfter)), [&] {
            QVERIFY(window_->isVisible());
            btnStart()->click();
        });
        ClickStart();
        // Either ending satisfies the wait. If the run ends and the window stays open, the checks
        // below say so, and the test does not sit out the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible() || IsIdle(), kRunTimeoutMs);
        QVERIFY(closeBox.Done());
        QVERIFY(stayedOpen);
        const int converted = stopAfter == 0 ? total : stopAfter;
        QCOMPARE(lblProgress()->text(), QString("Processed %1 files.").arg(converted));
        QCOMPARE(folders.Outputs().size(), converted);
        QVERIFY(!window_->isVisible());
    }

    // The program itself ends once the run it kept going has ended.
    void CloseBoxDuringARunEndsTheProgramAfterTheRun() {
        RunFolders folders(5);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kCloseBoxChild, "1");
        environment.insert("CORVANE_CHILD_INPUT", folders.InputPattern());
        environment.insert("CORVANE_CHILD_OUTPUT", folders.OutputDir());
        child.setProcessEnvironment(environment);
        // The child is this same executable. It takes its orders from the environment and gets no
        // arguments, and main sees the variable before it turns to the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(30000), "the program did not end after the run");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The first word tells whether the window was still visible right after the close, the
        // rest is the label's text once the event loop had ended.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QString("stayed Processed 5 files."));
        QCOMPARE(folders.Outputs().size(), 5);
    }

    void CloseBoxWhileIdleClosesAtOnce() {
        window_->close();
        QVERIFY(!window_->isVisible());
    }

    // An Alt combination whose control is disabled, or that names none,
    // reaches the focused field as a key press; it types nothing there.
    void AltKeysWithoutAnEnabledTargetLeaveTheFieldAlone_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("duringRun");
        QTest::newRow("Alt+C while Close is disabled") << int(Qt::Key_C) << true;
        QTest::newRow("Alt+X during a run") << int(Qt::Key_X) << true;
        QTest::newRow("Alt+X while idle") << int(Qt::Key_X) << false;
    }

    void AltKeysWithoutAnEnabledTargetLeaveTheFieldAlone() {
        QFETCH(int, key);
        QFETCH(bool, duringRun);
        RunFolders folders(3);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QLineEdit* field = Child<TDirectoryEdit>("edtOutput")->LineEdit();
        QString textAfterKey;
        auto pressKey = [&] {
            field->setFocus();
            QTest::keyClick(field, Qt::Key(key), Qt::AltModifier);
            // The text is read straight after the key, while the run is still going, so a letter
            // typed at that moment is caught.
            textAfterKey = field->text();
        };
        if (!duringRun) {
            pressKey();
            QCOMPARE(textAfterKey, folders.OutputDir());
            VerifyIdle();
            return;
        }
        DuringRun press(ProgressIs("Processed 1 files..."), pressKey);
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(press.Done());
        QCOMPARE(textAfterKey, folders.OutputDir());
        QCOMPARE(lblProgress()->text(), QString("Processed 3 files."));
        // An Alt+C pressed while Close was disabled must not take effect once the run has ended
        // and the button is enabled again.
        QVERIFY(window_->isVisible());
        // Typing without Alt still works.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_X);
        // Setting the text leaves the cursor at its end, so the plain key adds its letter there.
        // This shows that the field accepts typing and that the unchanged text above was not due
        // to a field that takes no keys.
        QCOMPARE(field->text(), folders.OutputDir() + "x");
    }

    void LogoClickOpensTheAddress() {
        OpenedUrls opened;
        QTest::mouseClick(Child<QWidget>("Image1"), Qt::LeftButton);
        QCOMPARE(opened.Urls(), QList<QUrl>{QUrl(corvane::ui::kLogoAddress)});
        QVERIFY(QUrl(corvane::ui::kLogoAddress).scheme() == "https");
        QCOMPARE(Child<QWidget>("Image1")->toolTip(), QString(corvane::ui::kLogoAddress));
    }

    void LogoClickDuringARunLeavesTheRunAlone() {
        OpenedUrls opened;
        RunFolders folders(4);
        SetPaths(folders.InputPattern(), folders.OutputDir());
        DuringRun clickLogo(ProgressIs("Processed 1 files..."),
                            [this] { QTest::mouseClick(Child<QWidget>("Image1"), Qt::LeftButton); });
        ClickStart();
        QTRY_VERIFY_WITH_TIMEOUT(IsIdle(), kRunTimeoutMs);
        QVERIFY(clickLogo.Done());
        // The list must hold exactly one address, so a click handled twice during the run would
        // fail here too.
        QCOMPARE(opened.Urls(), QList<QUrl>{QUrl(corvane::ui::kLogoAddress)});
        QCOMPARE(lblProgress()->text(), QString("Processed 4 files."));
        QCOMPARE(folders.Outputs().size(), 4);
    }

    void CloseButtonClosesTheWindow() {
        QTest::mouseClick(btnClose(), Qt::LeftButton);
        QVERIFY(!window_->isVisible());
    }
};

namespace {

// In a child process: the program as main() runs it, with the close box used
// during a run. Prints whether the window stayed and the final progress text;
// returns when the event loop ends, that is, when the program would end.
int RunCloseBoxChild(int argc, char** argv) {
    // This process keeps Qt's default of quitting when the last window closes, which the tests
    // turn off in main. That default is what ends exec() below once the window closes after the
    // run.
    corvane::ui::TApplication application(argc, argv);
    TfrmMain window;
    window.show();
    window.findChild<TDirectoryEdit*>("edtInput")->setText(qEnvironmentVariable("CORVANE_CHILD_INPUT"));
    window.findChild<TDirectoryEdit*>("edtOutput")->setText(qEnvironmentVariable("CORVANE_CHILD_OUTPUT"));
    auto* progress = window.findChild<QLabel*>("lblProgress");
    bool stayed = false;
    DuringRun closeBox([progress] { return progress->text() == "Processed 1 files..."; },
                       [&] {
                           window.close();
                           stayed = window.isVisible();
                       });
    // The zero delay puts the click into the event queue, so it is handled once exec() is running,
    // as a user's click would be.
    QTimer::singleShot(0, window.findChild<QPushButton*>("btnStart"), &QPushButton::click);
    const int status = corvane::ui::TApplication::exec();
    // The window is a local and closing it only hides it, so the label can still be read after the
    // event loop has ended.
    std::printf("%s %s\n", stayed ? "stayed" : "hidden", qPrintable(progress->text()));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // This comes before any application object is made, because a process can have only one and
    // the child creates its own.
    if (std::getenv(kCloseBoxChild) != nullptr) {
        return RunCloseBoxChild(argc, argv);
    }
    corvane::ui::TApplication application(argc, argv);
    corvane::ui::TApplication::setQuitOnLastWindowClosed(false);  // tests close windows on purpose
    // The test object is declared after the application and so destroyed before it; any window it
    // still held would need the application to be there.
    FrmMainTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "frmMain_test.moc"
