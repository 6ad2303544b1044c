#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Windows build's folder listing and file test: FindFirstFileW/FindNextFileW
// and GetFileAttributesW themselves. Paths are UTF-8 (lone surrogates of a
// UTF-16 name kept as three-byte forms), converted to UTF-16 at each call.
// The same interface as the POSIX build's header of this name, which this one
// takes the place of in the Windows build.
namespace corvane::platform {

// The separator the batch run appends to an output folder.
inline constexpr char kPathSeparator = '\\';

// Splits text after its last "\", "/" or ":" into the folder part and the
// name pattern, searches once with Windows' own wildcard matching, and returns
// folder part + name for every entry found, "." and ".." and sub-folders
// included, but never the program's own temporary files (IsTemporaryName).
// Nothing found, a missing folder or an empty pattern give an empty list.
std::vector<std::string> ListFiles(std::string_view inputText);

// The file test: the path names something that exists and is not a folder.
bool FileExists(const std::string& path);

// Everything after the last "\", "/" or ":" of path.
std::string_view FileNamePart(std::string_view path);

}  // namespace corvane::platform
