#include "cli/console.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "platform/replacement_gate.h"
#include "common/wide_text.h"

namespace corvane::cli::console {
namespace {

std::atomic<bool> stopRequested = false;
std::function<void()> secondStopFinish;
std::atomic<bool> secondStopWanted = false;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (stopRequested.exchange(true) && secondStopWanted.load()) {
            if (secondStopFinish) secondStopFinish();
            ExitProcess(130);
        }
        return TRUE;  // handled: the process goes on and finishes the run
    }
    // Closing the console, logging off: the default ends the process, once
    // no file is halfway into its place.
    platform::HoldReplacements();
    return FALSE;
}

UINT previousOutputCodePage = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(previousOutputCodePage); }

// Our texts are UTF-8, and the progress line is cleared with an escape
// sequence; the console's settings are put back when the process ends, as
// the console belongs to the shell.
void PrepareConsoleOutput() {
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        previousOutputCodePage = current;
        std::atexit(RestoreOutputCodePage);
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

// The UTF-16 command line split by the system's own rules: argv of a program
// built for the ANSI code page would have lost what that page cannot hold.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                  &LocalFree);
    std::vector<std::string> result;
    for (int i = 1; arguments && i < count; ++i) result.push_back(FromWide(arguments.get()[i]));
    return result;
}

// Ctrl-C and Ctrl-Break only set the flag. A console started with Ctrl-C
// ignored (a parent's choice) keeps ignoring it. Writing to a closed pipe is
// a failed write on Windows anyway, and standard handles are not numbers a
// file could take over, so nothing else needs doing.
void Prepare() {
    PrepareConsoleOutput();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Standard handles are not numbers a file could take over, and Ctrl-C keeps
// its default effect: nothing needs doing.
void PrepareForStreams() {}

void OnSecondStop(std::function<void()> finish) {
    secondStopFinish = std::move(finish);
    secondStopWanted.store(true);
}

bool StopRequested() { return stopRequested.load(); }

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    return 1;
}

}  // namespace corvane::cli::console
