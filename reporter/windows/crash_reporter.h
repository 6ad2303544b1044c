#pragma once

#include <windows.h>

#include <exception>

namespace corvane::reporter::win32 {

// Installs the crash reporter of the Windows program: checks the program
// file against the checksum the build recorded in it (a damaged file shows
// "The file "…" seems to be corrupt!" and the program ends), notes the call
// stack wherever an exception is raised, and reports faults that nothing
// handles. Called first thing in the program's entry.
void Install();

// The application's handler for an error that escaped a handler: saves the
// report to %LOCALAPPDATA%\Corvane\bugreport.txt and shows the crash dialog
// with its five choices. Returns when the user chooses to continue; restart
// and close end the process.
void ReportException(std::exception_ptr error, HWND owner);

}  // namespace corvane::reporter::win32
