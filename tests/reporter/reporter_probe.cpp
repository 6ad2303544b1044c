// Installs the crash reporter, then either reports a normal start or ends
// with the fatal signal named on the command line.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/error.h"
#include "reporter/hooks.h"
#include "reporter/reporter.h"

namespace {

volatile int zero = 0;

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void InvalidWrite() {
    *reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(16 + zero)) = 1;
}

// Recurses until the stack runs out; the report must still be written.
[[gnu::noinline, gnu::no_sanitize("address")]] int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (zero == 1) return 0;
    return Recurse(depth + 1) + frame[0];
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] int DivideByZero() { return 7 / zero; }

// Touches a mapped page whose file has been cut away beneath it.
[[gnu::noinline, gnu::no_sanitize("address")]] void BusError() {
    char name[] = "/tmp/corvane-probe-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return;
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED || ftruncate(fd, 0) != 0) return;
    page[0] = 1;
}

}  // namespace

int main(int argc, char** argv) {
    // No dialog at start: the corrupt-file message goes to stderr only.
    corvane::reporter::CurrentHooks().showStartupFailure = [](int, char**, const QString&) {};
    corvane::reporter::Install(argc, argv);
    const std::string_view mode = argc > 1 ? argv[1] : "start";
    if (mode == "segv") InvalidWrite();
    if (mode == "overflow") std::printf("%d\n", Recurse(0));
    if (mode == "fpe") std::printf("%d\n", DivideByZero());
    if (mode == "ill") __builtin_trap();
    if (mode == "bus") BusError();
    if (mode == "abort") std::abort();
    if (mode == "throw") throw corvane::Error("probe failed on purpose");
    std::printf("started\n");
    return mode == "start" ? 0 : 3;
}
