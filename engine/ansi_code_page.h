#pragma once

namespace corvane::engine {

// The process's ANSI code page, as Windows' GetACP gives it: on Windows the
// system's own answer, elsewhere the code page Windows assigns to the locale
// the process runs in. Settled once per process.
unsigned GetACP();

}  // namespace corvane::engine
