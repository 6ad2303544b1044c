// corvane-cli with every file write slowed, so that a test can catch a run
// while it writes: the delay in milliseconds comes from
// CORVANE_TEST_WRITE_DELAY_MS. The tool's own main() is built as CorvaneCliMain.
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
    explicit SlowWrites(int delayMs) : delay_(delayMs) {}
    int Before(corvane::platform::internal::Call call, const std::string& /*subject*/) override {
        if (call == corvane::platform::internal::Call::Write) std::this_thread::sleep_for(delay_);
        return 0;
    }

private:
    std::chrono::milliseconds delay_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* delay = std::getenv("CORVANE_TEST_WRITE_DELAY_MS");
    static SlowWrites slowWrites(delay != nullptr ? std::atoi(delay) : 0);
    corvane::platform::internal::SetFaultInjector(&slowWrites);
    return CorvaneCliMain(argc, argv);
}
