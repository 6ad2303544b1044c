// corvane-cli with every file write slowed, so that a test can catch a run
// while it writes: the delay in milliseconds comes from
// CORVANE_TEST_WRITE_DELAY_MS, and CORVANE_TEST_READ_DELAY_MS slows every
// read. The tool's own main() is built as CorvaneCliMain.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/file_io_internal.h"

int CorvaneCliMain(int argc, char** argv);

#undef main

namespace {

class SlowWrites : public corvane::platform::internal::FaultInjector {
public:
    SlowWrites(int writeDelayMs, int readDelayMs) : writeDelay_(writeDelayMs), readDelay_(readDelayMs) {}
    int Before(corvane::platform::internal::Call call, const std::string& /*subject*/) override {
        if (call == corvane::platform::internal::Call::Write) std::this_thread::sleep_for(writeDelay_);
        if (call == corvane::platform::internal::Call::Read) std::this_thread::sleep_for(readDelay_);
        return 0;
    }

private:
    std::chrono::milliseconds writeDelay_;
    std::chrono::milliseconds readDelay_;
};

int DelayFrom(const char* variable) {
    const char* delay = std::getenv(variable);
    return delay != nullptr ? std::atoi(delay) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    static SlowWrites slowWrites(DelayFrom("CORVANE_TEST_WRITE_DELAY_MS"), DelayFrom("CORVANE_TEST_READ_DELAY_MS"));
    corvane::platform::internal::SetFaultInjector(&slowWrites);
    return CorvaneCliMain(argc, argv);
}
