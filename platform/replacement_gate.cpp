/*
 * Counts the replacements under way in one process-wide gate and lets a stopping thread close it.
 * HoldReplacements sets held before it waits, so no new scope can enter while the count falls to
 * zero; nothing here clears held again.
 */
#include "platform/replacement_gate.h"

#include <condition_variable>
#include <mutex>

namespace corvane::platform {
namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    bool held = false;
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

}  // namespace

ReplacementScope::ReplacementScope() {
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    // Testing held and raising the count under one lock leaves no moment for a scope to slip past
    // a hold.
    gate.changed.wait(lock, [&] { return !gate.held; });
    ++gate.inFlight;
}

ReplacementScope::~ReplacementScope() {
    Gate& gate = TheGate();
    {
        const std::lock_guard lock(gate.mutex);
        --gate.inFlight;
    }
    gate.changed.notify_all();
}

void HoldReplacements() {
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    gate.held = true;
    gate.changed.wait(lock, [&] { return gate.inFlight == 0; });
}

bool ReplacementsHeld() {
    Gate& gate = TheGate();
    const std::lock_guard lock(gate.mutex);
    return gate.held;
}

}  // namespace corvane::platform
