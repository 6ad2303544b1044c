#pragma once

#include <exception>
#include <string>

#include "reporter/exception_text.h"
#include "reporter/safe_text.h"

namespace corvane::reporter {

// The opening lines of every report: start line, date and time, program name,
// version and file. Async-signal-safe.
void AddReportHeader(SafeText& out) noexcept;

// The sections that follow the error's own: threads, modules, processes and
// the given hardware section. Async-signal-safe.
void AddSystemSections(SafeText& out, std::string_view hardware) noexcept;

// The whole report for an exception: header, the exception's type and message,
// the stack where it was raised (for corvane::Error), then the system sections.
std::string BuildExceptionReport(const std::exception_ptr& error);

}  // namespace corvane::reporter
