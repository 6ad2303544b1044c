#include "platform/folder_lock.h"

#include <windows.h>

#include <memory>

#include "platform/file_io.h"
#include "platform/folder.h"
#include "common/unique_handle.h"
#include "common/wide_text.h"

namespace corvane::platform {
namespace {

// "C:" alone is the current folder of drive C.
std::wstring FolderPath(const std::string& folderPath) {
    if (folderPath.empty()) return ApiPath(".");
    return ApiPath(folderPath.back() == ':' ? folderPath + "." : folderPath);
}

std::string FullPath(const std::wstring& folder) {
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD written = needed == 0 ? 0 : GetFullPathNameW(folder.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return FromWide(folder);
    full.resize(written);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return FromWide(full);
}

// The lock's name: the folder's volume and file ID, the same whatever path
// (short name, other case, mapped drive) reaches it. Empty when the folder
// cannot be opened.
std::wstring LockName(const std::wstring& folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    {
        const UniqueHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.IsOpen() || !GetFileInformationByHandle(handle.Get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return {};
        }
    }
    wchar_t name[80];
    swprintf(name, 80, L"Local\\corvane-output-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
             info.nFileIndexLow);
    return name;
}

// With the lock held, a temporary file in the folder belongs to a run that
// ended before it could remove it; one still open elsewhere cannot be
// deleted and stays.
void RemoveAbandonedTemporaryFiles(const std::wstring& folder) {
    std::wstring prefix = folder;
    if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/' && prefix.back() != L':') prefix += L'\\';
    WIN32_FIND_DATAW found{};
    const SearchHandle search(FindFirstFileW((prefix + L".corvane-*.tmp").c_str(), &found));
    if (!search.IsOpen()) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryName(FromWide(found.cFileName))) {
            DeleteFileW((prefix + found.cFileName).c_str());
        }
    } while (FindNextFileW(search.Get(), &found));
}

}  // namespace

OutputFolderLock::OutputFolderLock(const Folder& openFolder) {
    const std::wstring folder = FolderPath(openFolder.Prefix());
    const std::wstring name = LockName(folder);
    if (name.empty()) return;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return;  // no lock to be had: convert as before
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        throw FileError("Output folder \"" + FullPath(folder) + "\" is in use by another conversion.",
                        ERROR_ALREADY_EXISTS);
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    RemoveAbandonedTemporaryFiles(folder);
}

// The named mutex exists while a run holds the folder; made here, it goes
// again with its handle.
void OutputFolderLock::Check(const Folder& folder) {
    const std::wstring path = FolderPath(folder.Prefix());
    const std::wstring name = LockName(path);
    if (name.empty()) return;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return;
    const bool held = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(mutex);
    if (held) {
        throw FileError("Output folder \"" + FullPath(path) + "\" is in use by another conversion.",
                        ERROR_ALREADY_EXISTS);
    }
}

OutputFolderLock::~OutputFolderLock() {
    if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace corvane::platform
