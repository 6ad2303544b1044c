/*
 * Takes a run from Idle through Armed and Running back to Idle, or through Failed when the batch
 * throws. Starting only arms the timer, whose event runs the batch. RunFinished, not the return of
 * RunBatch, ends a successful run.
 */
#include "ui/run_control.h"

namespace corvane::ui {

RunControl::RunControl(RunControlWindow& window) : window_(window) {}

void RunControl::StartActivated() {
    if (state_ != RunState::Idle) {
        // Stop: the run reads the request before its next file. While Armed
        // the run clears it when it begins, so it has no effect then.
        abort_ = true;
        return;
    }
    EnterArmed();
}

void RunControl::StartReleased(ActivationTicket ticket) {
    // A press during the first run takes ticket 1; once that run ends period_ is 2, so a late
    // release starts nothing.
    if (ticket.period == period_) {
        StartActivated();
    }
}

void RunControl::TimerFired() {
    window_.DisarmTimer();
    if (state_ != RunState::Armed) {
        return;
    }
    state_ = RunState::Running;
    try {
        window_.RunBatch();
    } catch (...) {
        // RunFinished may already have made the state Idle before the throw; that must not turn
        // into Failed.
        if (state_ == RunState::Running) {
            state_ = RunState::Failed;
        }
        throw;
    }
}

void RunControl::RunFinished() {
    if (state_ != RunState::Running) {
        return;
    }
    EnterIdle();
}

void RunControl::ErrorReported() {
    if (state_ != RunState::Failed) {
        return;
    }
    EnterIdle();
}

void RunControl::CloseActivated() {
    if (CloseEnabled()) {
        window_.CloseWindow();
    }
}

bool RunControl::CloseRequested() {
    if (RunInProgress()) {
        closePending_ = true;
        return false;
    }
    return true;
}

void RunControl::EnterIdle() {
    state_ = RunState::Idle;
    ++period_;
    window_.EnableClose(true);
    window_.SetStartCaption(kCaptionStart);
    window_.SetStartTag(0);
    // The state is already Idle, so a CloseRequested raised by this close returns true.
    if (closePending_) {
        closePending_ = false;
        window_.CloseWindow();
    }
}

void RunControl::EnterArmed() {
    state_ = RunState::Armed;
    ++period_;
    window_.ClearProgress();
    window_.EnableClose(false);
    window_.SetStartCaption(kCaptionStop);
    window_.SetStartTag(1);
    window_.ArmTimer(kStartDelay);
}

}  // namespace corvane::ui
