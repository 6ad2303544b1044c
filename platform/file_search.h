#pragma once

#include <string>
#include <string_view>
#include <vector>

// Folder listing and the file test, as the batch run expects them from
// FindFirstFileW/FindNextFileW/FindClose and GetFileAttributesW. On POSIX
// systems paths and names are the native byte strings, never re-encoded; the
// Windows build calls those functions themselves, with UTF-8 paths (lone
// surrogates of a UTF-16 name kept as three-byte forms) turned into UTF-16.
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

// Splits text at its last separator (on Windows also "/" and ":") into the
// folder part (with the separator) and the name pattern, searches once, and
// returns folder part + name for
// every entry found, "." and ".." and sub-folders included, but never the
// program's own temporary files (IsTemporaryName). Nothing found,
// a missing folder or an empty pattern give an empty list.
std::vector<std::string> ListFiles(std::string_view inputText);

// The file test: the path names a regular file (not a directory, nor a pipe,
// socket or device, which could block a run for good). Symbolic links are
// followed; a dangling link does not exist. On Windows: the path names
// something that exists and is not a folder (GetFileAttributesW).
bool FileExists(const std::string& path);

// Everything after the last separator of path (on Windows also "/" and ":").
std::string_view FileNamePart(std::string_view path);

}  // namespace corvane::platform
