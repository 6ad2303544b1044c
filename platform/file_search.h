#pragma once

#include <string>
#include <string_view>
#include <vector>

// Folder listing and the file test, as the batch run expects them from
// FindFirstFileW/FindNextFileW/FindClose and GetFileAttributesW. Paths and
// names are the platform's native byte strings and are never re-encoded.
namespace corvane::platform {

// The native separator between a folder and a name.
inline constexpr char kPathSeparator = '/';

// Windows-style name matching: "*" any run, "?" one character, compared
// without regard to case. "." before wildcards and "?" at the end of a name
// also match nothing, as on Windows, so "*.*" matches names without a dot.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// Splits text at its last separator into the folder part (with the separator)
// and the name pattern, searches once, and returns folder part + name for
// every entry found, "." and ".." and sub-folders included, but never the
// program's own temporary files (IsTemporaryName). Nothing found,
// a missing folder or an empty pattern give an empty list.
std::vector<std::string> ListFiles(std::string_view inputText);

// The file test: the path names a regular file (not a directory, nor a pipe,
// socket or device, which could block a run for good). Symbolic links are
// followed; a dangling link does not exist.
bool FileExists(const std::string& path);

// Everything after the last separator of path.
std::string_view FileNamePart(std::string_view path);

}  // namespace corvane::platform
