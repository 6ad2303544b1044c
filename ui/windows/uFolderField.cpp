/*
 * Cuts and trims paths purely as text, without asking the file system.
 */
#include "ui/windows/uFolderField.h"

namespace corvane::ui::win32 {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveRoot(const std::wstring& path) { return path.size() == 3 && path[1] == L':' && IsSeparator(path[2]); }

}  // namespace

// "C:\in\*.txt" gives "C:\in\", and "C:*.txt" gives "C:".
std::wstring FolderPart(const std::wstring& text) {
    const std::size_t end = text.find_last_of(L"\\/:");
    return end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
}

// "C:\in\\" becomes "C:\in"; a lone "\" stays, as the size test keeps one character.
std::wstring DisplayPath(std::wstring folder) {
    while (folder.size() > 1 && IsSeparator(folder.back()) && !IsDriveRoot(folder)) folder.pop_back();
    return folder;
}

}  // namespace corvane::ui::win32
