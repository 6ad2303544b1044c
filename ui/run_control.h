#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// The window's run control, free of any toolkit: the Qt window and the native
// Windows window both drive it, so both start, stop and close the same way.

namespace corvane::ui {

inline constexpr std::string_view kCaptionStart = "&Start";
inline constexpr std::string_view kCaptionStop = "&Stop";
// The Start click arms a one-shot timer; the run begins from its event.
inline constexpr std::chrono::milliseconds kStartDelay{100};

// What the run control does to the window. Each call maps to one control
// operation (a caption, an enabled state, a timer), so a window implements it
// in a few lines with its own toolkit.
class RunControlWindow {
public:
    virtual ~RunControlWindow() = default;
    // The Start/Stop button: its caption (kCaptionStart or kCaptionStop) and Tag.
    virtual void SetStartCaption(std::string_view caption) = 0;
    virtual void SetStartTag(int tag) = 0;
    virtual void EnableClose(bool enabled) = 0;
    // Empties the progress text at once.
    virtual void ClearProgress() = 0;
    // Arms the one-shot timer; when it fires, the window calls TimerFired.
    virtual void ArmTimer(std::chrono::milliseconds delay) = 0;
    virtual void DisarmTimer() = 0;
    // Runs the batch with the window as its host; returns when the run ends
    // and lets its errors through.
    virtual void RunBatch() = 0;
    // Closes the window, which ends the program. May be called from within
    // the run's finished signal; a window may also defer it to its loop.
    virtual void CloseWindow() = 0;
};

enum class RunState {
    Idle,     // no run: Start starts one, Close closes
    Armed,    // Start pressed, the timer is on
    Running,  // the batch run is in progress
    Failed,   // the run raised an error that is being reported
};

// The moment a button began to be activated (mouse press, key press). An
// activation completed later belongs to that moment: one pressed during a run
// acts on that run or not at all, and never starts a new one.
struct ActivationTicket {
    std::uint64_t period = 0;
};

class RunControl {
public:
    explicit RunControl(RunControlWindow& window);
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    RunState State() const { return state_; }
    int StartTag() const { return state_ == RunState::Idle ? 0 : 1; }
    bool CloseEnabled() const { return state_ == RunState::Idle; }
    bool RunInProgress() const { return state_ == RunState::Armed || state_ == RunState::Running; }
    // True when the close box was used during a run; the window closes when the run ends.
    bool ClosePending() const { return closePending_; }

    // The stop request the batch run reads before each file.
    bool AbortRequested() const { return abort_; }
    void ClearAbort() { abort_ = false; }

    // The Start/Stop button, activated at once (a click, or its key).
    void StartActivated();
    // An activation split in two: the press takes a ticket, the release
    // completes it. The release acts as a click at the press would have, as
    // long as the window is still in the same period (the same idle spell or
    // the same run); otherwise it does nothing.
    ActivationTicket StartPressed() const { return ActivationTicket{period_}; }
    void StartReleased(ActivationTicket ticket);

    // The timer's event: disarms the timer and runs the batch. An error
    // leaves the window in Failed and travels on to the caller.
    void TimerFired();
    // The run's finished signal, after its final progress text.
    void RunFinished();
    // The error of a failed run has been reported and the user carries on:
    // the window is usable again.
    void ErrorReported();

    // The Close button; it does nothing unless Close is enabled.
    void CloseActivated();
    // The title-bar close box (or the system's close command). Returns true
    // when the window may close now; during a run it returns false, the run
    // goes on without a stop request, and the window closes when it ends.
    bool CloseRequested();

private:
    void EnterIdle();
    void EnterArmed();

    RunControlWindow& window_;
    RunState state_ = RunState::Idle;
    std::uint64_t period_ = 0;  // counts changes between idle and a run
    bool abort_ = false;
    bool closePending_ = false;
};

}  // namespace corvane::ui
