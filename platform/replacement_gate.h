#pragma once

// Replacing a file must not be cut short by the process ending: on Windows a
// replacement cut short can leave the name empty, and on every system the
// count printed at the end must include a file that was replaced. A stop that
// ends the process at once first holds the gate: it waits for the
// replacements in flight and lets no new one start.
namespace corvane::platform {

// Held while one output is put in place and counted. Blocks for good once
// the gate is held (the process is then about to end).
class ReplacementScope {
public:
    ReplacementScope();
    ~ReplacementScope();
    ReplacementScope(const ReplacementScope&) = delete;
    ReplacementScope& operator=(const ReplacementScope&) = delete;
};

// Waits until no ReplacementScope is alive and keeps new ones from entering.
// Never call it on a thread that holds a scope.
void HoldReplacements();

// True once HoldReplacements has been called.
bool ReplacementsHeld();

}  // namespace corvane::platform
