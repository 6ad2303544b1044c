/*
 * Lists what matches a wildcard in one folder, or down through its sub-folders, and builds the
 * same chain of folders below an output folder. The input text is split into a folder part, which
 * keeps its closing separator so that names can be appended directly, and a pattern. Each entry
 * carries its folder relative to the starting one, in the backslash-ended form that
 * CreateFoldersBelow takes apart.
 */
#include "platform/tree_walk.h"

#include <windows.h>

#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

// As in ListFiles: "\", "/" and ":" end the folder part.
constexpr std::string_view kFolderEnds = "\\/:";

// "in\*.txt" gives "in\", "C:*.txt" gives "C:" and "*.txt" gives an empty part. The result points
// into inputText and must not outlive it.
std::string_view FolderPart(std::string_view inputText) {
    const std::size_t split = inputText.find_last_of(kFolderEnds);
    return split == std::string_view::npos ? std::string_view{} : inputText.substr(0, split + 1);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder part as a name for messages and system calls: without the
// trailing separator except after a drive ("C:\"), "." for none.
std::string FolderName(std::string_view folderPart) {
    if (folderPart.empty()) return ".";
    std::string name(folderPart);
    while (name.size() > 1 && IsSeparator(name.back()) && name[name.size() - 2] != ':') name.pop_back();
    return name;
}

[[noreturn]] void ThrowOpenFolder(const std::string& folder, DWORD errorCode) {
    throw FileError("Cannot open folder \"" + folder + "\". " + SystemMessage(static_cast<int>(errorCode)),
                    static_cast<int>(errorCode));
}

// The real sub-folders of a folder (no junctions or links), in the order the
// system returns them.
std::vector<std::string> SubFolders(const std::string& folderPart) {
    std::wstring query = ApiPath(folderPart.empty() ? std::string(".\\") : folderPart);
    // "C:" gets no separator: "C:\*" would search the drive's root instead of its current folder.
    if (!query.empty() && query.back() != L'\\' && query.back() != L'/' && query.back() != L':') query += L'\\';
    query += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(query.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD errorCode = GetLastError();
        if (errorCode == ERROR_FILE_NOT_FOUND) return {};  // an empty root folder
        ThrowOpenFolder(FolderName(folderPart), errorCode);
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name = found.cFileName;
        const DWORD attributes = found.dwFileAttributes;
        // Following "." or ".." would never end, and a junction that points back to a parent
        // folder could loop in the same way.
        if (name != L"." && name != L".." && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            names.push_back(FromWide(name));
        }
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns zero both at the end and on failure, so the code tells them apart. It
    // is read before FindClose, which may overwrite it.
    const DWORD errorCode = GetLastError();
    FindClose(search);
    if (errorCode != ERROR_NO_MORE_FILES) ThrowOpenFolder(FolderName(folderPart), errorCode);
    return names;
}

void ListFolder(const std::string& folderPart, const std::string& relative, std::string_view pattern, bool recursive,
                std::vector<ListedEntry>& entries) {
    for (std::string& path : ListFiles(folderPart + std::string(pattern))) {
        entries.push_back({std::move(path), relative});
    }
    if (!recursive) return;
    // The pattern does not limit which sub-folders are entered. From "in\" with relative "",
    // sub-folder "a" is listed as "in\a\" with relative "a\", after the entries of "in\" itself.
    for (const std::string& name : SubFolders(folderPart)) {
        const std::string sub = name + kPathSeparator;
        ListFolder(folderPart + sub, relative + sub, pattern, recursive, entries);
    }
}

}  // namespace

// ListFiles gives an empty list for a missing folder as well as for no match; this check tells the
// two apart by throwing for the former.
void RequireInputFolder(std::string_view inputText) {
    const std::string folder = FolderName(FolderPart(inputText));
    const DWORD attributes = GetFileAttributesW(ApiPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowOpenFolder(folder, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ThrowOpenFolder(folder, ERROR_DIRECTORY);
}

std::vector<ListedEntry> ListEntries(std::string_view inputText, bool recursive) {
    const std::string_view folderPart = FolderPart(inputText);
    const std::string_view pattern = inputText.substr(folderPart.size());
    std::vector<ListedEntry> entries;
    ListFolder(std::string(folderPart), "", pattern, recursive, entries);
    return entries;
}

// With "out" and "a\b\" this creates "out\a", then "out\a\b". The output folder itself is not
// created, so it has to exist.
void CreateFoldersBelow(const std::string& outputFolder, std::string_view relativeFolder) {
    std::string path = outputFolder;
    if (path.empty() || !(IsSeparator(path.back()) || path.back() == ':')) path += kPathSeparator;
    std::size_t start = 0;
    while (start < relativeFolder.size()) {
        std::size_t end = relativeFolder.find(kPathSeparator, start);
        if (end == std::string_view::npos) end = relativeFolder.size();
        path.append(relativeFolder.substr(start, end - start));
        if (!CreateDirectoryW(ApiPath(path).c_str(), nullptr)) {
            const DWORD errorCode = GetLastError();
            // A folder left by an earlier call is no failure, so calls for the same relative
            // folder can be repeated.
            if (errorCode != ERROR_ALREADY_EXISTS) {
                throw FileError("Cannot create folder \"" + path + "\". " + SystemMessage(static_cast<int>(errorCode)),
                                static_cast<int>(errorCode));
            }
        }
        path += kPathSeparator;
        start = end + 1;
    }
}

}  // namespace corvane::platform
