// corvane-cli that halts at each output's final rename until a stop has
// ended the run at once (a second stop request), so that a test can send
// that stop while a replacement is in flight, whatever the timing: the file
// named by CORVANE_TEST_COMMIT_MARKER is created when the rename is reached.
// The tool's own main() is built as CorvaneCliMain.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_io_internal.h"
#include "platform/replacement_gate.h"

int CorvaneCliMain(int argc, char** argv);

#undef main

namespace {

class StopAtCommit : public corvane::platform::internal::FaultInjector {
public:
    explicit StopAtCommit(std::string marker) : marker_(std::move(marker)) {}
    int Before(corvane::platform::internal::Call call, const std::string& /*subject*/) override {
        if (call != corvane::platform::internal::Call::Rename) return 0;
        std::ofstream(marker_).put('1');
        while (!corvane::platform::ReplacementsHeld()) std::this_thread::yield();
        return 0;
    }

private:
    std::string marker_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* marker = std::getenv("CORVANE_TEST_COMMIT_MARKER");
    static StopAtCommit stopAtCommit(marker != nullptr ? marker : "commit-reached");
    corvane::platform::internal::SetFaultInjector(&stopAtCommit);
    return CorvaneCliMain(argc, argv);
}
