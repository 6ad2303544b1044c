#pragma once

#include <string_view>

// How the batch run splits its input text and matches names, as
// FindFirstFileW does on Windows. On POSIX systems paths and names are the
// native byte strings, never re-encoded.
namespace corvane::platform {

// The native separator between a folder and a name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

#ifndef _WIN32
// Windows-style name matching: "*" any run, "?" one character, compared
// without regard to case. "." before wildcards and "?" at the end of a name
// also match nothing, as on Windows, so "*.*" matches names without a dot.
// (The Windows build leaves matching to FindFirstFileW.)
bool MatchesPattern(std::string_view pattern, std::string_view name);
#endif

// Everything after the last separator of path (on Windows also "/" and ":").
std::string_view FileNamePart(std::string_view path);

}  // namespace corvane::platform
