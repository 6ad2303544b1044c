// The run control on its own: a recording window stands in for the toolkit,
// so every start, stop and close rule is checked without a display.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/run_control.h"

namespace corvane::ui {
namespace {

// Keeps what a real window would show, and runs `batch` as the batch run.
class FakeWindow : public RunControlWindow {
public:
    std::string caption{kCaptionStart};
    int tag = 0;
    bool closeEnabled = true;
    bool timerArmed = false;
    std::chrono::milliseconds armedDelay{0};
    int progressClears = 0;
    int runs = 0;
    int closes = 0;
    std::function<void()> batch = [] {};

    void SetStartCaption(std::string_view text) override { caption = text; }
    void SetStartTag(int value) override { tag = value; }
    void EnableClose(bool enabled) override { closeEnabled = enabled; }
    void ClearProgress() override { ++progressClears; }
    void ArmTimer(std::chrono::milliseconds delay) override {
        timerArmed = true;
        armedDelay = delay;
    }
    void DisarmTimer() override { timerArmed = false; }
    void RunBatch() override {
        ++runs;
        batch();
    }
    void CloseWindow() override { ++closes; }
};

class RunControlTest : public testing::Test {
protected:
    FakeWindow window_;
    RunControl control_{window_};

    // What the window shows, against one row of the state table.
    void ExpectShows(RunState state, bool timerArmed) const {
        const bool idle = state == RunState::Idle;
        EXPECT_EQ(control_.State(), state);
        EXPECT_EQ(window_.caption, idle ? kCaptionStart : kCaptionStop);
        EXPECT_EQ(window_.tag, idle ? 0 : 1);
        EXPECT_EQ(control_.StartTag(), window_.tag);
        EXPECT_EQ(window_.closeEnabled, idle);
        EXPECT_EQ(control_.CloseEnabled(), idle);
        EXPECT_EQ(window_.timerArmed, timerArmed);
    }

    // A batch run as the engine drives its host: clears the stop request,
    // converts files while none is requested, calling `beforeFile(i)` as the
    // event pump before file i, then gives the finished signal.
    std::function<void()> Batch(int files, std::function<void(int)> beforeFile, int* converted) {
        return [this, files, beforeFile, converted] {
            control_.ClearAbort();
            for (int i = 0; i < files; ++i) {
                beforeFile(i);
                if (control_.AbortRequested()) {
                    break;
                }
                ++*converted;
            }
            control_.RunFinished();
        };
    }
};

TEST_F(RunControlTest, StartArmsTheTimerAndTheTimerRunsTheBatchOnce) {
    ExpectShows(RunState::Idle, false);
    RunState seenDuringRun = RunState::Idle;
    window_.batch = [&] {
        seenDuringRun = control_.State();
        EXPECT_FALSE(window_.timerArmed);  // disarmed before the run begins
        control_.RunFinished();
    };

    control_.StartActivated();
    ExpectShows(RunState::Armed, true);
    EXPECT_EQ(window_.armedDelay, std::chrono::milliseconds(100));
    EXPECT_EQ(window_.progressClears, 1);
    EXPECT_EQ(window_.runs, 0);  // the click only arms

    control_.TimerFired();
    EXPECT_EQ(seenDuringRun, RunState::Running);
    EXPECT_EQ(window_.runs, 1);
    ExpectShows(RunState::Idle, false);

    // A stray second timer event starts nothing.
    control_.TimerFired();
    EXPECT_EQ(window_.runs, 1);
}

TEST_F(RunControlTest, StopDuringARunEndsItBeforeTheNextFile) {
    int converted = 0;
    window_.batch = Batch(
        5,
        [&](int file) {
            if (file == 2) {
                control_.StartActivated();  // Stop, reached from the pump before the third file
                ExpectShows(RunState::Running, false);
            }
        },
        &converted);
    control_.StartActivated();
    control_.TimerFired();
    EXPECT_EQ(converted, 2);
    ExpectShows(RunState::Idle, false);

    // The next Start runs in full: the old request is cleared.
    converted = 0;
    window_.batch = Batch(
        5, [](int) {}, &converted);
    control_.StartActivated();
    control_.TimerFired();
    EXPECT_EQ(converted, 5);
}

TEST_F(RunControlTest, StopWhileArmedHasNoEffect) {
    int converted = 0;
    window_.batch = Batch(
        4, [](int) {}, &converted);
    control_.StartActivated();
    control_.StartActivated();  // the second of two quick clicks
    ExpectShows(RunState::Armed, true);
    EXPECT_TRUE(control_.AbortRequested());
    control_.TimerFired();
    EXPECT_EQ(converted, 4);
}

// A press taken in one period and completed in another: only a completion in
// the same period acts, and then as a click at that moment.
TEST_F(RunControlTest, DelayedActivationBelongsToThePeriodOfItsPress) {
    struct Case {
        const char* name;
        bool pressDuringRun;
        bool runEndsBeforeRelease;
        bool expectAbort;
    };
    const Case cases[] = {
        {"pressed and released while idle starts", false, false, false},
        {"pressed during the run, released during it, stops", true, false, true},
        {"pressed during the last file, released after the run, does nothing", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        RunControl control(window);
        ActivationTicket ticket;
        bool abortAtEnd = false;
        window.batch = [&] {
            control.ClearAbort();
            if (c.pressDuringRun) {
                ticket = control.StartPressed();
            }
            if (!c.runEndsBeforeRelease) {
                control.StartReleased(ticket);
            }
            abortAtEnd = control.AbortRequested();
            control.RunFinished();
        };
        if (!c.pressDuringRun) {
            ticket = control.StartPressed();
            control.StartReleased(ticket);
            EXPECT_EQ(control.State(), RunState::Armed);
            control.TimerFired();
        } else {
            control.StartActivated();
            control.TimerFired();
            if (c.runEndsBeforeRelease) {
                control.StartReleased(ticket);
            }
        }
        EXPECT_EQ(abortAtEnd, c.expectAbort);
        EXPECT_EQ(control.State(), RunState::Idle);
        EXPECT_FALSE(window.timerArmed);
        EXPECT_EQ(window.runs, 1);
        // Nothing was armed behind the user's back after the run.
        EXPECT_EQ(window.caption, kCaptionStart);
    }
}

TEST_F(RunControlTest, AnIdlePressCompletedAfterARunBeganDoesNotStopIt) {
    // Pressed while idle; a Start from the keyboard begins a run before the
    // mouse is released: the release belongs to the idle period and is void.
    const ActivationTicket ticket = control_.StartPressed();
    control_.StartActivated();
    control_.StartReleased(ticket);
    EXPECT_FALSE(control_.AbortRequested());
    ExpectShows(RunState::Armed, true);
}

TEST_F(RunControlTest, FailedRunKeepsTheRunningLookUntilReported) {
    window_.batch = [this] {
        control_.ClearAbort();
        throw std::runtime_error("Cannot create file");
    };
    control_.StartActivated();
    EXPECT_THROW(control_.TimerFired(), std::runtime_error);
    ExpectShows(RunState::Failed, false);

    // While the report is shown no run can start: the button only sets the request.
    control_.StartActivated();
    EXPECT_TRUE(control_.AbortRequested());
    ExpectShows(RunState::Failed, false);
    control_.CloseActivated();
    EXPECT_EQ(window_.closes, 0);
    control_.TimerFired();
    EXPECT_EQ(window_.runs, 1);

    control_.ErrorReported();
    ExpectShows(RunState::Idle, false);
    EXPECT_EQ(window_.closes, 0);
}

TEST_F(RunControlTest, CloseButtonClosesOnlyWhenIdle) {
    control_.StartActivated();
    control_.CloseActivated();  // disabled while armed
    EXPECT_EQ(window_.closes, 0);
    window_.batch = [this] {
        control_.CloseActivated();  // disabled while running
        control_.RunFinished();
    };
    control_.TimerFired();
    EXPECT_EQ(window_.closes, 0);
    control_.CloseActivated();
    EXPECT_EQ(window_.closes, 1);
}

// The close box during a run: the window stays, the run goes on unstopped,
// and the window closes once the run has ended, however it ends.
TEST_F(RunControlTest, CloseBoxDuringARunClosesWhenTheRunEnds) {
    struct Case {
        const char* name;
        bool whileArmed;
        bool runFails;
    };
    const Case cases[] = {
        {"while running, run completes", false, false},
        {"while armed, run completes", true, false},
        {"while running, run fails", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        RunControl control(window);
        int converted = 0;
        int closesDuringRun = -1;
        window.batch = [&] {
            control.ClearAbort();
            for (int i = 0; i < 3; ++i) {
                if (i == 1 && !c.whileArmed) {
                    EXPECT_FALSE(control.CloseRequested());
                }
                EXPECT_EQ(control.ClosePending(), c.whileArmed || i >= 1);
                if (control.AbortRequested()) {
                    break;
                }
                ++converted;
            }
            closesDuringRun = window.closes;
            if (c.runFails) {
                throw std::runtime_error("disk full");
            }
            control.RunFinished();
        };
        control.StartActivated();
        if (c.whileArmed) {
            EXPECT_FALSE(control.CloseRequested());
            EXPECT_TRUE(window.timerArmed);  // still armed: the run will go ahead
        }
        if (c.runFails) {
            EXPECT_THROW(control.TimerFired(), std::runtime_error);
            EXPECT_EQ(window.closes, 0);  // the report is shown first
            control.ErrorReported();
        } else {
            control.TimerFired();
        }
        EXPECT_EQ(converted, 3);  // the close box sets no stop request
        EXPECT_EQ(closesDuringRun, 0);
        EXPECT_EQ(window.closes, 1);
        EXPECT_FALSE(control.ClosePending());
    }
}

TEST_F(RunControlTest, CloseBoxClosesAtOnceWhenNoRunIsInProgress) {
    EXPECT_TRUE(control_.CloseRequested());
    window_.batch = [] { throw std::runtime_error("unreadable"); };
    control_.StartActivated();
    EXPECT_THROW(control_.TimerFired(), std::runtime_error);
    EXPECT_TRUE(control_.CloseRequested());  // failed: no run is in progress
    EXPECT_FALSE(control_.ClosePending());
}

}  // namespace
}  // namespace corvane::ui
