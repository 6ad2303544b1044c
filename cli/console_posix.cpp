#include "cli/console.h"

#include <fcntl.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace corvane::cli::console {
namespace {

// Lock-free, so the signal handler may set it.
std::atomic<bool> stopSignalled = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Written to by the handler on a second stop request; read by the thread
// OnSecondStop starts. -1 while nobody waits.
std::atomic<int> secondStopPipe = -1;

extern "C" void OnStopSignal(int) {
    if (!stopSignalled.exchange(true)) return;
    const int fd = secondStopPipe.load();
    if (fd >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = write(fd, &wake, 1);
    }
}

// SIGINT and SIGTERM only set the flag: the files in hand are finished and
// the run ends normally. A SIGINT ignored by our parent stays ignored.
void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signalNumber, nullptr, &previous);
        if (signalNumber == SIGINT && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

// A closed standard stream gets /dev/null opened the wrong way round, so that
// using it fails (EBADF) as it would have, and no output file lands on its
// number.
void ReserveStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int reserved = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (reserved >= 0 && reserved != fd) {
            dup2(reserved, fd);
            close(reserved);
        }
    }
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void Prepare() {
    ReserveStandardStreams();
    signal(SIGPIPE, SIG_IGN);
    InstallStopHandlers();
}

void PrepareForStreams() { ReserveStandardStreams(); }

void OnSecondStop(std::function<void()> finish) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return;  // then a second request is like the first
    try {
        std::thread([finish = std::move(finish), readEnd = channel[0]] {
            char wake = 0;
            while (read(readEnd, &wake, 1) < 0 && errno == EINTR) {}
            if (finish) finish();
            _exit(130);
        }).detach();
    } catch (...) {
        // No thread to spare (a process or memory limit): a second request
        // is then like the first.
        close(channel[0]);
        close(channel[1]);
        return;
    }
    secondStopPipe.store(channel[1]);
}

bool StopRequested() { return stopSignalled.load(); }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace corvane::cli::console
