// The send assistant and the hand-over of the mail to the user's mail program.
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWizard>

#include <chrono>

#include "modal_helper.h"
#include "reporter/send_assistant.h"
#include "reporter_fixture.h"

namespace corvane::reporter::test {
namespace {

// Tests the way of a bug report from the assistant's pages to the user's mail program.
// RunAssistant fills in the pages from a modal callback and finishes, and the tests then look at
// what reached the mail hooks and which files were written. The hooks are replaceable: most
// assistant tests use the fixture's recording ones, the fallback test puts in its own, and the
// runner tests start real shell scripts. Since the outcome of a mail program arrives through the
// event loop, tests that wait for it count timer ticks to show that the loop kept running.
const QStringList kMailHead = {"--utf8", "--subject", "bug report", "--body", "please find the bug report attached"};

class SendAssistantTest : public ReporterFixture {
protected:
    void SetUp() override {
        ReporterFixture::SetUp();
        report_.message = QStringLiteral("Cannot create file \"/out/a.txt\". No such file or directory");
        report_.text = "======== Corvane bug report ========\nexception message  : Cannot create file\n";
        report_.mailFolder = StateFolder() / "mail";
        // A gradient with a rectangle on it holds far more colours than a plain area, so the
        // conversion to a palette image in the screenshot test has something to reduce.
        report_.screenshot = QImage(120, 60, QImage::Format_ARGB32);
        // The painter is destroyed at the end of SetUp, which finishes painting before the image
        // is used elsewhere.
        QPainter painter(&report_.screenshot);
        painter.fillRect(report_.screenshot.rect(), QLinearGradient(0, 0, 120, 60));
        painter.fillRect(10, 10, 40, 20, Qt::darkBlue);
    }

    QString Attachment(const char* name) const { return QString::fromStdString((report_.mailFolder / name).string()); }

    // Fills in the three pages and finishes; records the failure message, if
    // any. outcomeWaitMs: how long to keep the event loop running afterwards
    // for a failure message that comes later.
    void RunAssistant(bool attachScreenshot, int outcomeWaitMs = 0) {
        // A QPointer turns null when its timer is deleted, so the pointer does not dangle if the
        // watch is gone by the time it is stopped.
        QPointer<QTimer> failureWatch;
        // The callback runs inside RunSendAssistant below, so capturing the local by reference is
        // valid.
        WhenModalShows([this, attachScreenshot, &failureWatch](QWidget* window) {
            auto* wizard = static_cast<QWizard*>(window);
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QLineEdit*>(QStringLiteral("contactName"))->setText(QStringLiteral("Ada Example"));
            wizard->findChild<QLineEdit*>(QStringLiteral("contactEmail"))->setText(QStringLiteral("ada@example.org"));
            wizard->next();
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QPlainTextEdit*>(QStringLiteral("errorDetails"))
                ->setPlainText(QStringLiteral("converting"));
            wizard->next();
            pages_.push_back(wizard->currentPage()->title().toStdString());
            wizard->findChild<QCheckBox*>(QStringLiteral("attachScreenshot"))->setChecked(attachScreenshot);
            // Set up before Finish is clicked, because a failure that is known at once opens its
            // box while the click is still being handled. The wizard is passed because it is the
            // modal window already open.
            failureWatch = WhenModalShows(
                [this](QWidget* box) {
                    failure_ = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text().toStdString();
                    // Stored when the box appears, so a test can tell how long the event loop ran
                    // between the return of the assistant and the failure.
                    ticksAtFailure_ = ticks_;
                    box->close();
                },
                wizard);
            wizard->button(QWizard::FinishButton)->click();
        });
        RunSendAssistant(nullptr, report_, CurrentHooks().mail);
        // Keeps what was known at the moment of return, which separates a failure shown during the
        // assistant from one that arrives in the wait below.
        failureWhenReturned_ = failure_;
        ticksAtReturn_ = ticks_;
        // Ends as soon as a message has arrived. The result is ignored, since running out of time
        // without a failure is a valid outcome that the tests judge by failure_.
        if (outcomeWaitMs > 0) ProcessUntil([this] { return !failure_.empty(); }, outcomeWaitMs);
        // After a successful hand-over no box appears and the watch is still active; left alone it
        // would react to the next modal window.
        StopWatching(failureWatch);
    }

    ErrorReport report_;
    std::string failureWhenReturned_;
    int ticks_ = 0;  // counted by a test's own timer
    // Stays at -1 until RunAssistant has recorded a value; the same holds for the next field.
    int ticksAtReturn_ = -1;
    int ticksAtFailure_ = -1;
    std::vector<std::string> pages_;
    std::string failure_;
};

TEST_F(SendAssistantTest, AsksOnThreePagesThenHandsTheReportToXdgEmail) {
    RunAssistant(false);

    EXPECT_EQ(pages_, (std::vector<std::string>{"Contact Information", "Error Details", "Screenshot Configuration"}));
    EXPECT_EQ(mailProgram_, QStringLiteral("/usr/bin/xdg-email"));
    // Compares the whole list, so a screenshot attached against the user's choice would fail here.
    EXPECT_EQ(mailArguments_, kMailHead + QStringList({"--attach", Attachment("bugreport.txt")}));
    const std::string attached = ReadFile(Attachment("bugreport.txt").toStdString());
    EXPECT_THAT(attached, ::testing::HasSubstr("Ada Example"));
    EXPECT_THAT(attached, ::testing::HasSubstr("ada@example.org"));
    EXPECT_THAT(attached, ::testing::HasSubstr("converting"));
    // The user's answers are added to the report text, which must still be contained in full.
    EXPECT_THAT(attached, ::testing::HasSubstr(report_.text));
    struct stat info {};
    ASSERT_EQ(stat(Attachment("bugreport.txt").toLocal8Bit().constData(), &info), 0);
    // The attachment holds contact details, and its mode gives access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(failure_, "");
}

TEST_F(SendAssistantTest, AttachesAnEightBitScreenshotWhenChosen) {
    RunAssistant(true);

    const QStringList expected =
        kMailHead + QStringList({"--attach", Attachment("bugreport.txt"), "--attach", Attachment("screenshot.png")});
    EXPECT_EQ(mailArguments_, expected);
    const std::string png = ReadFile(Attachment("screenshot.png").toStdString());
    // The checks below read up to index 25, so a shorter file has to stop the test here.
    ASSERT_GT(png.size(), 26u);
    // A PNG file starts with an eight-byte signature whose second to fourth bytes are "PNG". Four
    // bytes of chunk length follow, so the type IHDR stands at 12, width and height at 16 and 20,
    // bit depth at 24 and colour type at 25.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(static_cast<int>(png[24]), 8) << "bit depth";
    EXPECT_EQ(static_cast<int>(png[25]), 3) << "colour type: palette";
    EXPECT_EQ(QImage(Attachment("screenshot.png")).size(), QSize(120, 60));
}

// A failed hand-over says where the report was saved, when it was.
TEST_F(SendAssistantTest, FailedHandOverShowsTheFailureTextAndTheReportFile) {
    // The second path has a space and a letter of two bytes in UTF-8, so it comes out wrong if any
    // conversion on the way uses another encoding. The empty path stands for a report that could
    // not be saved and drops the second sentence.
    const struct {
        const char* name;
        std::filesystem::path savedFile;
        std::string expected;
    } cases[] = {
        {"saved", StateFolder() / "bugreport.txt",
         "Sorry, sending the bug report didn't work.\nThe bug report was saved to \"" +
             (StateFolder() / "bugreport.txt").string() + "\"."},
        {"saved under a name with a space and an accent", "/home/Zo\xc3\xab Dupont/.local/state/corvane/bugreport.txt",
         "Sorry, sending the bug report didn't work.\nThe bug report was saved to "
         "\"/home/Zo\xc3\xab Dupont/.local/state/corvane/bugreport.txt\"."},
        {"not saved", {}, "Sorry, sending the bug report didn't work."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mailSucceeds_ = false;
        // The cases share one fixture, so the message of the previous case has to go or a box that
        // failed to appear would be missed.
        failure_.clear();
        report_.savedFile = c.savedFile;
        RunAssistant(false);
        EXPECT_EQ(failure_, c.expected);
    }
}

// Whether opening the link works, and the message the user then sees. An empty string means that
// no message appears.
struct MailtoCase {
    const char* name;
    bool opens;
    const char* expectedFailure;
};

void PrintTo(const MailtoCase& c, std::ostream* out) { *out << c.name; }

class MailtoFallbackTest : public SendAssistantTest, public ::testing::WithParamInterface<MailtoCase> {};

TEST_P(MailtoFallbackTest, UsesAMailtoLinkWhereXdgEmailIsMissing) {
    QUrl opened;
    // An empty path tells the assistant that the program was not found, which sends it to the
    // link.
    CurrentHooks().mail.findProgram = [](const QString&) { return QString(); };
    CurrentHooks().mail.openUrl = [&](const QUrl& url) {
        opened = url;
        return GetParam().opens;
    };
    RunAssistant(false);

    EXPECT_TRUE(mailProgram_.isEmpty());
    // The comparison uses the encoded form: spaces must be %20, and the link has a subject and a
    // body but no attachment.
    EXPECT_EQ(opened.toString(QUrl::FullyEncoded).toStdString(),
              "mailto:?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached");
    EXPECT_EQ(failure_, GetParam().expectedFailure);
}

INSTANTIATE_TEST_SUITE_P(Results, MailtoFallbackTest,
                         ::testing::Values(MailtoCase{"Opened", true, ""},
                                           MailtoCase{"Failed", false, "Sorry, sending the bug report didn't work."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendAssistantTest, CancellingSendsNothing) {
    // Rejecting the wizard is what its Cancel button does. Neither the mail program may be started
    // nor the attachment written.
    WhenModalShows([](QWidget* wizard) { static_cast<QWizard*>(wizard)->reject(); });
    RunSendAssistant(nullptr, report_, CurrentHooks().mail);
    EXPECT_TRUE(mailProgram_.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(report_.mailFolder / "bugreport.txt"));
}

// The time limit for a mail program that never ends, and the number of 5 ms
// timer ticks that must at least pass meanwhile: a blocked event loop lets
// through only the one or two that are due when it resumes.
constexpr std::chrono::milliseconds kShortLimit{1000};
// At one tick every 5 ms a wait of 1000 ms has room for about 200 ticks, so asking for more than
// 10 leaves a wide margin on a slow machine.
constexpr int kTicksWhileWaiting = 10;

// A stand-in mail program: a shell script that records its process id, then
// ends with the given status or, with no status, never ends.
std::filesystem::path MailProgram(const std::filesystem::path& folder, std::optional<int> status) {
    const auto program = folder / "mail-program";
    // In the script $0 is its own path, so the process id lands next to it in "mail-program.pid".
    // exec replaces the shell with sleep under the same process id, so the recorded id belongs to
    // the process that has to be ended.
    WriteFile(program, "#!/bin/sh\necho $$ > \"$0.pid\"\n" +
                           (status ? "exit " + std::to_string(*status) + "\n" : std::string("exec sleep 600\n")));
    // A newly written file is not executable, and the runner starts it directly.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

// One kind of mail program and the outcome expected from it. An empty status is shared by the
// missing program and the one that never ends, so missing has to be checked as well to tell them
// apart.
struct RunnerCase {
    const char* name;
    std::optional<int> status;  // the program's exit status; none: it never ends
    bool missing;               // no program at all
    std::chrono::milliseconds limit;
    bool sent;
};

void PrintTo(const RunnerCase& c, std::ostream* out) { *out << c.name; }

class MailRunnerTest : public ReporterFixture, public ::testing::WithParamInterface<RunnerCase> {};

// The real runner returns at once, the event loop keeps running (a timer keeps
// firing), and the outcome arrives later, once.
TEST_P(MailRunnerTest, ReportsTheOutcomeLaterWithoutBlocking) {
    const RunnerCase& c = GetParam();
    const std::filesystem::path folder = temp_.path().toStdString();
    // For the missing case the path is built but nothing is created there, so starting it fails.
    const auto program = c.missing ? folder / "no-such-program" : MailProgram(folder, c.status);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    int outcomes = 0;
    int ticksAtOutcome = -1;
    // Starts as the opposite of the expected result, so the comparison can succeed only if the
    // callback has stored a value.
    bool sent = !c.sent;

    // The tools object is a temporary that is gone when this statement ends, while the mail
    // program may still be running. The pending run must not depend on it.
    SystemMailTools(c.limit).run(QString::fromStdString(program.string()), {"--utf8"}, [&](bool result) {
        ++outcomes;
        sent = result;
        ticksAtOutcome = ticks;
    });
    EXPECT_EQ(outcomes, 0) << "the outcome is not reported from inside run";
    ASSERT_TRUE(ProcessUntil([&] { return outcomes > 0; }, 30000)) << "no outcome";
    EXPECT_EQ(sent, c.sent);
    // Just the program that never ends runs long enough for ticks to gather; the others may finish
    // within a few milliseconds.
    if (!c.status && !c.missing) {
        EXPECT_GT(ticksAtOutcome, kTicksWhileWaiting) << "the event loop ran while the mail program did";
        // The program that overran its limit is ended.
        const pid_t pid = std::stoi(ReadFile(program.string() + ".pid"));
        // Signal 0 sends nothing and merely asks whether the process exists. It still succeeds for
        // an ended child that has not been waited for, so this also requires the runner to collect
        // it.
        EXPECT_TRUE(ProcessUntil([pid] { return kill(pid, 0) != 0; })) << "the mail program still runs";
    }
    // The condition is never true, so this runs the event loop for the full 200 ms and gives a
    // second report of the outcome time to arrive.
    ProcessUntil([] { return false; }, 200);
    EXPECT_EQ(outcomes, 1) << "the outcome is reported once";
}

// The limit of 30 seconds is far above what a script that exits at once needs, so in those cases
// the exit status decides the result. The last case has a short limit because it is meant to reach
// it.
INSTANTIATE_TEST_SUITE_P(Programs, MailRunnerTest,
                         ::testing::Values(RunnerCase{"Succeeds", 0, false, std::chrono::seconds(30), true},
                                           RunnerCase{"Fails", 3, false, std::chrono::seconds(30), false},
                                           RunnerCase{"Missing", std::nullopt, true, std::chrono::seconds(30), false},
                                           RunnerCase{"NeverEnds", std::nullopt, false, kShortLimit, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendAssistantTest, MailProgramThatNeverEndsShowsTheFailureAfterTheTimeLimit) {
    const auto program = MailProgram(temp_.path().toStdString(), std::nullopt);
    CurrentHooks().mail = SystemMailTools(kShortLimit);
    // Has to follow the line above, which replaces all mail hooks. Whatever program is asked for,
    // the script that never ends is found.
    CurrentHooks().mail.findProgram = [&](const QString&) { return QString::fromStdString(program.string()); };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks_; });
    ticker.start(5);

    // 20000 ms is an upper bound; the wait is over when the failure box appears, soon after the
    // limit of one second.
    RunAssistant(false, 20000);

    EXPECT_EQ(failureWhenReturned_, "") << "the assistant returned before the mail program ended";
    EXPECT_EQ(failure_, "Sorry, sending the bug report didn't work.");
    // The difference counts just the ticks after the assistant returned, so ticks made while its
    // pages were being filled in do not help to pass.
    EXPECT_GT(ticksAtFailure_ - ticksAtReturn_, kTicksWhileWaiting) << "the event loop ran while the mail program did";
}

}  // namespace
}  // namespace corvane::reporter::test
