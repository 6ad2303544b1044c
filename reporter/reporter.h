#pragma once

#include <exception>
#include <functional>

namespace corvane::reporter {

// Installs the crash reporter. Called first thing in main, before the
// application object exists.
void Install(int argc, char** argv);

// The one entry point for every exception that escapes an event handler.
// Shows the reporter's dialog (or whatever handler is set) and returns when
// the user chooses to continue.
void ReportException(std::exception_ptr error);

// Replaces what ReportException does, for tests; returns the previous handler.
using ExceptionHandler = std::function<void(std::exception_ptr)>;
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);

}  // namespace corvane::reporter
