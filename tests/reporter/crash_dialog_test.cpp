// The dialog an exception from an event handler opens, and what its buttons do.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

#include <functional>
#include <memory>

#include "common/error.h"
#include "modal_helper.h"
#include "reporter/reporter.h"
#include "reporter_fixture.h"

namespace corvane::reporter::test {
namespace {

// Throws errors out of a Qt timer callback and checks the dialog that answers them. WhenModalShows
// registers a callback for the next modal window, RaiseFromHandler throws and runs the event loop,
// and the callback presses buttons while the reporter is still inside its handler. Callbacks
// therefore have to be registered before the error is raised, or before the click that opens a
// further window. Once the handler has returned, the tests read what was recorded on the way: the
// saved report file and the fixture's notes about ending, restarting and mailing.
const std::vector<std::string> kFiveButtons = {"send bug report", "show bug report", "continue application",
                                               "restart application", "close application"};

// A window with a button that counts clicks, and a way to make one of its
// event handlers raise an error the way a failed batch run does.
class CrashDialogTest : public ReporterFixture {
protected:
    void SetUp() override {
        ReporterFixture::SetUp();
        window_ = std::make_unique<QWidget>();
        countButton_ = new QPushButton(QStringLiteral("count"), window_.get());
        QObject::connect(countButton_, &QPushButton::clicked, [this] { ++clicks_; });
        window_->resize(200, 100);
        window_->show();
        // Wraps the handler that was installed before. The count rises after that handler has
        // returned, so a higher count means the dialog has been answered and closed. The lambda
        // reads previousHandler_ when an error arrives, not when it is created, so the assignment
        // on this line is complete by then.
        previousHandler_ = SetExceptionHandler([this](std::exception_ptr error) {
            previousHandler_(error);
            ++reportsFinished_;
        });
    }

    void TearDown() override {
        // The installed lambda captures this, so the earlier handler goes back in before the
        // window and the fixture are taken down.
        SetExceptionHandler(previousHandler_);
        window_.reset();
        ReporterFixture::TearDown();
    }

    // Raises from a timer handler of the window, then waits until the reporter is done.
    void RaiseFromHandler(const std::string& message) {
        // The wait is relative to this count, so the helper can be used repeatedly in one test:
        // the second error waits for the count to go from 1 to 2.
        const int before = reportsFinished_;
        // The window is the context object, so Qt drops the call if the window is destroyed first.
        // The message is captured by value because the callback could still be pending if the wait
        // below gives up.
        QTimer::singleShot(0, window_.get(), [message] { throw corvane::Error(message); });
        // A failed ASSERT leaves just this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(ProcessUntil([&] { return reportsFinished_ > before; })) << "the reporter did not return";
    }

    // Proves that the event loop still delivers work to the window and that the window was not
    // left disabled. A disabled button ignores click(), so the count would stay put and the wait
    // would run out after 3000 ms.
    bool WindowStillWorks() {
        const int before = clicks_;
        // Queued, so the click is carried out by the event loop inside ProcessUntil and not by
        // this call.
        QMetaObject::invokeMethod(countButton_, "click", Qt::QueuedConnection);
        return ProcessUntil([&] { return clicks_ == before + 1; }, 3000) && window_->isEnabled();
    }

    std::unique_ptr<QWidget> window_;
    QPushButton* countButton_ = nullptr;
    int clicks_ = 0;
    int reportsFinished_ = 0;
    ExceptionHandler previousHandler_;
};

TEST_F(CrashDialogTest, ShowsTheErrorWithExactlyFiveButtonsAfterSavingTheReport) {
    std::string title, text, savedWhenShown;
    std::vector<std::string> buttons;
    WhenModalShows([&](QWidget* dialog) {
        title = dialog->windowTitle().toStdString();
        text = dialog->findChild<QLabel*>(QStringLiteral("errorText"))->text().toStdString();
        buttons = ButtonTexts(dialog);
        // Reads the file while the dialog is still open, which shows that the report is on disk
        // before the user chooses a button.
        savedWhenShown = ReadFile(ReportFile());
        ClickButton(dialog, QStringLiteral("continue application"));
    });
    RaiseFromHandler("Cannot open file \"/data/in/a.txt\". Permission denied");

    EXPECT_EQ(title, "Corvane");
    // The dialog shows a fixed sentence, an empty line and then the text of the exception
    // unchanged, quotes included.
    EXPECT_EQ(text, "An error occurred in the application.\n\nCannot open file \"/data/in/a.txt\". Permission denied");
    // Comparing whole vectors makes a missing, an additional or a reordered button fail.
    EXPECT_EQ(buttons, kFiveButtons);
    EXPECT_THAT(savedWhenShown, ::testing::HasSubstr("Cannot open file \"/data/in/a.txt\". Permission denied"));
    // The machine state where the handler raised the error, as for a fatal signal.
    EXPECT_THAT(savedWhenShown, ::testing::HasSubstr("registers where raised (as the raising call left them):\n"))
        << savedWhenShown.substr(0, 4000);
    // The position is kept so that the search for the marked line starts at this listing and
    // cannot match a marker further up in the report.
    const auto listing = savedWhenShown.find("code where raised, at ");
    ASSERT_NE(listing, std::string::npos) << savedWhenShown.substr(0, 4000);
    EXPECT_NE(savedWhenShown.find("\n> 0x", listing), std::string::npos);
}

// One way to leave the dialog without ending the program. The function gets the open dialog and
// has to close it, because RaiseFromHandler waits until the handler returns.
struct ContinueRoute {
    const char* name;
    std::function<void(QWidget*)> leave;
};

// Makes GoogleTest print the name when a case fails; a struct holding a std::function would
// otherwise appear as raw bytes.
void PrintTo(const ContinueRoute& c, std::ostream* out) { *out << c.name; }

class ContinueTest : public CrashDialogTest, public ::testing::WithParamInterface<ContinueRoute> {};

TEST_P(ContinueTest, ReturnsToAUsableWindowAndKeepsReporting) {
    // The second round shows that handling one error leaves the reporter ready for the next, with
    // the same window still in use.
    for (int round = 0; round < 2; ++round) {
        WhenModalShows(GetParam().leave);
        RaiseFromHandler("failure " + std::to_string(round));
        EXPECT_FALSE(endedWith_.has_value());
        EXPECT_TRUE(startedProgram_.isEmpty());
        EXPECT_TRUE(WindowStillWorks());
    }
    // Both messages must be in the file, so the second report may not replace the first.
    const std::string saved = ReadFile(ReportFile());
    EXPECT_THAT(saved, ::testing::HasSubstr("failure 0"));
    EXPECT_THAT(saved, ::testing::HasSubstr("failure 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ContinueTest,
    ::testing::Values(ContinueRoute{"Button",
                                    [](QWidget* d) { ClickButton(d, QStringLiteral("continue application")); }},
                      ContinueRoute{"Escape",
                                    [](QWidget* d) {
                                        // sendEvent delivers the event before it returns and does
                                        // not take ownership, so an event on the stack is enough
                                        // here. postEvent would need one from the heap.
                                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                        QApplication::sendEvent(d, &escape);
                                    }},
                      ContinueRoute{"CloseBox", [](QWidget* d) { d->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A button that ends the program, and whether a new instance is expected. The button text is used
// both to find the button and to print the case.
struct EndingCase {
    const char* button;
    bool expectRestart;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.button; }

class EndingTest : public CrashDialogTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, EndsTheProgramAndRestartsOnlyWhenAsked) {
    // GetParam() is static, so the lambda can read the parameter without capturing anything.
    WhenModalShows([](QWidget* dialog) { ClickButton(dialog, QString::fromUtf8(GetParam().button)); });
    RaiseFromHandler("fatal enough");
    ASSERT_TRUE(endedWith_.has_value());
    // The value must be nonzero for both buttons, also when the restart itself worked.
    EXPECT_NE(*endedWith_, 0);
    if (GetParam().expectRestart) {
        EXPECT_EQ(startedProgram_, QCoreApplication::applicationFilePath());
        // The restarted program gets the same arguments without the program name: {"app", "a",
        // "b"} becomes {"a", "b"}.
        EXPECT_EQ(startedArguments_, QCoreApplication::arguments().mid(1));
    } else {
        EXPECT_TRUE(startedProgram_.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, EndingTest,
                         ::testing::Values(EndingCase{"close application", false},
                                           EndingCase{"restart application", true}),
                         [](const auto& info) { return std::string(info.param.expectRestart ? "Restart" : "Close"); });

TEST_F(CrashDialogTest, FailedRestartSaysSoAndKeepsTheProgramRunning) {
    // Makes the fixture's program start report failure, so the restart button leads to a message
    // box and not to the end of the program.
    startSucceeds_ = false;
    std::string warning;
    WhenModalShows([&](QWidget* dialog) {
        // The watch for the message box is set up before the click below, since the box is modal
        // and the click would not return until someone closes it. The dialog is passed along
        // because it is already open at this point and is not the window being waited for.
        WhenModalShows(
            [&](QWidget* box) {
                // qt_msgbox_label is the object name Qt gives to the text label of a QMessageBox.
                warning = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text().toStdString();
                box->close();
                // With the box gone the error dialog is in front again and needs its own answer;
                // without one the handler would not return and the raise would time out.
                WhenModalShows([](QWidget* again) { ClickButton(again, QStringLiteral("continue application")); });
            },
            dialog);
        ClickButton(dialog, QStringLiteral("restart application"));
    });
    RaiseFromHandler("restart me");
    EXPECT_EQ(warning, "The application could not be restarted.");
    EXPECT_FALSE(endedWith_.has_value());
}

TEST_F(CrashDialogTest, ShowBugReportShowsTheWholeSavedReport) {
    std::string shown;
    WhenModalShows([&](QWidget* dialog) {
        WhenModalShows(
            [&](QWidget* viewer) {
                // Copies the text before the viewer is closed, as the widget may not outlive it.
                shown = viewer->findChild<QPlainTextEdit*>(QStringLiteral("reportText"))->toPlainText().toStdString();
                viewer->close();
                WhenModalShows([](QWidget* again) { ClickButton(again, QStringLiteral("continue application")); });
            },
            dialog);
        ClickButton(dialog, QStringLiteral("show bug report"));
    });
    RaiseFromHandler("show this one");

    // The file is read after the dialog has closed, so equality also means that viewing the report
    // added nothing to it.
    EXPECT_EQ(shown, ReadFile(ReportFile()));
    EXPECT_THAT(shown, ::testing::HasSubstr("show this one"));
    EXPECT_THAT(shown, ::testing::HasSubstr("processes:"));
}

TEST_F(CrashDialogTest, SendBugReportMailsThisErrorsReport) {
    WhenModalShows([&](QWidget* dialog) {
        WhenModalShows(
            [&](QWidget* assistant) {
                // The cast is unchecked and relies on the send assistant being the modal window
                // that follows the click.
                auto* wizard = static_cast<QWizard*>(assistant);
                // Two steps lead from the first to the third and last page, where Finish is
                // available. The fields stay empty, so this also needs pages that accept empty
                // input.
                wizard->next();
                wizard->next();
                wizard->button(QWizard::FinishButton)->click();
                WhenModalShows([](QWidget* again) { ClickButton(again, QStringLiteral("continue application")); });
            },
            dialog);
        ClickButton(dialog, QStringLiteral("send bug report"));
    });
    RaiseFromHandler("mail this one");

    // The mailed file is a separate copy in the mail folder, not the collected report file, so its
    // content is checked on its own below.
    const QString attachment = QString::fromStdString((StateFolder() / "mail" / "bugreport.txt").string());
    EXPECT_EQ(mailProgram_, QStringLiteral("/usr/bin/xdg-email"));
    EXPECT_TRUE(mailArguments_.contains(attachment));
    EXPECT_THAT(ReadFile(attachment.toStdString()), ::testing::HasSubstr("mail this one"));
    EXPECT_FALSE(endedWith_.has_value());
}

TEST_F(CrashDialogTest, FailedSendNamesTheSavedReportFile) {
    mailSucceeds_ = false;
    std::string failure;
    WhenModalShows([&](QWidget* dialog) {
        WhenModalShows(
            [&](QWidget* assistant) {
                // Three windows are stacked here: the error dialog, the assistant and the failure
                // box. Each watch is registered while the window below is open and before the
                // action that opens the next one, so the box finds its callback waiting when
                // Finish is clicked.
                WhenModalShows(
                    [&](QWidget* box) {
                        failure = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text().toStdString();
                        box->close();
                        WhenModalShows(
                            [](QWidget* again) { ClickButton(again, QStringLiteral("continue application")); });
                    },
                    assistant);
                auto* wizard = static_cast<QWizard*>(assistant);
                wizard->next();
                wizard->next();
                wizard->button(QWizard::FinishButton)->click();
            },
            dialog);
        ClickButton(dialog, QStringLiteral("send bug report"));
    });
    RaiseFromHandler("mail fails");
    // The path in the message is that of the saved report, which the user still has when mailing
    // fails.
    EXPECT_EQ(failure, "Sorry, sending the bug report didn't work.\nThe bug report was saved to \"" +
                           ReportFile().string() + "\".");
    EXPECT_THAT(ReadFile(ReportFile()), ::testing::HasSubstr("mail fails"));
}

}  // namespace
}  // namespace corvane::reporter::test
