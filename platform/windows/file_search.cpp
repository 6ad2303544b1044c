#include "platform/file_search.h"

#include <windows.h>

#include <memory>

#include "platform/file_io.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

// Windows takes "/" for "\" in paths, so it ends the folder part too; ":"
// ends a drive letter ("C:*.txt" is the current folder of drive C).
constexpr std::string_view kFolderEnds = "\\/:";

std::size_t FolderPartLength(std::string_view path) {
    const std::size_t split = path.find_last_of(kFolderEnds);
    return split == std::string_view::npos ? 0 : split + 1;
}

struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using SearchHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, SearchCloser>;

// The folder part made long-path safe on its own, so that the pattern reaches
// FindFirstFileW as written (a path clean-up would drop its trailing dots).
std::wstring SearchPath(std::string_view folder, std::string_view pattern) {
    const std::wstring widePattern = ToWide(pattern);
    std::wstring wideFolder = ToWide(folder);
    if (wideFolder.size() + widePattern.size() < kLongPathFrom) return wideFolder + widePattern;
    wideFolder = ApiPath(folder.empty() ? std::string_view(".\\") : folder);
    if (!wideFolder.empty() && wideFolder.back() != L'\\') wideFolder += L'\\';
    return wideFolder + widePattern;
}

}  // namespace

std::vector<std::string> ListFiles(std::string_view inputText) {
    const std::size_t folderLength = FolderPartLength(inputText);
    const std::string folder(inputText.substr(0, folderLength));
    const std::string_view pattern = inputText.substr(folderLength);
    std::vector<std::string> names;
    // A zero byte would cut the path short on its way into the system call.
    if (inputText.find('\0') != std::string_view::npos) return names;

    WIN32_FIND_DATAW found{};
    const HANDLE first = FindFirstFileW(SearchPath(folder, pattern).c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) return names;
    const SearchHandle search(first);
    do {
        std::string name = FromWide(found.cFileName);
        if (!IsTemporaryName(name)) names.push_back(folder + name);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

bool FileExists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    const DWORD attributes = GetFileAttributesW(ApiPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string_view FileNamePart(std::string_view path) { return path.substr(FolderPartLength(path)); }

}  // namespace corvane::platform
