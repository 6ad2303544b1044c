#include "cli/console.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/wide_text.h"

namespace corvane::cli {
namespace {

std::atomic<bool> stopRequested{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        stopRequested = true;
        return TRUE;  // handled: the process goes on and finishes the run
    }
    return FALSE;  // closing the console, logging off: the default ends the process
}

UINT previousOutputCodePage = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(previousOutputCodePage); }

}  // namespace

// The UTF-16 command line split by the system's own rules, which argv of a
// program built for the ANSI code page would have narrowed with losses.
std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                  &LocalFree);
    std::vector<std::string> result;
    if (!arguments) return result;
    for (int i = 1; i < count; ++i) result.push_back(platform::FromWide(arguments.get()[i]));
    return result;
}

void PrepareConsole() {
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        previousOutputCodePage = current;
        std::atexit(RestoreOutputCodePage);  // the console outlives us and belongs to the shell
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// A console started with Ctrl-C ignored (start /b, a parent's choice) keeps
// ignoring it: the flag the system inherited is left as it is.
void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopRequested() { return stopRequested; }

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace corvane::cli
