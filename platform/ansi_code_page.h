#pragma once

namespace corvane::platform {

// The process's ANSI code page. On Windows, GetACP itself; elsewhere derived
// once per process from LC_ALL, LC_CTYPE or LANG (the first that is set).
unsigned GetACP();

}  // namespace corvane::platform
