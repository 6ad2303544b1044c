// corvane-cli with every file write slowed, so that a test can catch a run
// while it writes: the delay in milliseconds comes from
// CORVANE_TEST_WRITE_DELAY_MS, and CORVANE_TEST_READ_DELAY_MS slows every
// read. When CORVANE_TEST_WRITE_LOG names a file, each write adds a line to
// it before it waits: "stop " once a stop has been requested, else "write ",
// and the file written. The tool's own main() is built as CorvaneCliMain.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cli/console.h"
#include "platform/file_io_internal.h"

int CorvaneCliMain(int argc, char** argv);

#undef main

namespace {

class SlowWrites : public corvane::platform::internal::FaultInjector {
public:
    SlowWrites(int writeDelayMs, int readDelayMs, const char* log)
        : writeDelay_(writeDelayMs), readDelay_(readDelayMs) {
        if (log != nullptr) log_.open(log, std::ios::app);
    }
    int Before(corvane::platform::internal::Call call, const std::string& subject) override {
        if (call == corvane::platform::internal::Call::Write) {
            if (log_.is_open()) {
                const std::lock_guard<std::mutex> lock(logMutex_);
                log_ << (corvane::cli::console::StopRequested() ? "stop " : "write ") << subject << std::endl;
            }
            std::this_thread::sleep_for(writeDelay_);
        }
        if (call == corvane::platform::internal::Call::Read) std::this_thread::sleep_for(readDelay_);
        return 0;
    }

private:
    std::chrono::milliseconds writeDelay_;
    std::chrono::milliseconds readDelay_;
    std::mutex logMutex_;
    std::ofstream log_;
};

int DelayFrom(const char* variable) {
    const char* delay = std::getenv(variable);
    return delay != nullptr ? std::atoi(delay) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    static SlowWrites slowWrites(DelayFrom("CORVANE_TEST_WRITE_DELAY_MS"), DelayFrom("CORVANE_TEST_READ_DELAY_MS"),
                                 std::getenv("CORVANE_TEST_WRITE_LOG"));
    corvane::platform::internal::SetFaultInjector(&slowWrites);
    return CorvaneCliMain(argc, argv);
}
