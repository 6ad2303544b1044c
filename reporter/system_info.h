#pragma once

#include <string>

#include "reporter/safe_text.h"

namespace corvane::reporter {

// Report sections read from /proc with async-signal-safe calls only, so the
// fatal-signal handler and the exception path write them the same way.
void AddThreads(SafeText& out) noexcept;
void AddModules(SafeText& out) noexcept;
void AddProcesses(SafeText& out) noexcept;
// "file+0xoffset" for a code address, from the process's memory map.
void AddModuleOffset(SafeText& out, const void* address) noexcept;

// Processor, cores, memory and operating system. Not signal-safe: the signal
// handler uses a copy made at installation.
std::string HardwareSection();

}  // namespace corvane::reporter
