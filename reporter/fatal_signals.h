#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::reporter {

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. A handler
// appends a report (with registers and the code at the faulting address) to
// reportFile using async-signal-safe code, then lets the signal end the
// process with its default action. An empty reportFile sends the report to
// stderr instead.
void InstallFatalSignalHandlers(const std::filesystem::path& reportFile, const std::string& hardware);

// Keeps a description of an exception that nobody caught, for the report of
// the abort that follows it.
void NoteUncaughtException(std::string_view description) noexcept;

}  // namespace corvane::reporter
