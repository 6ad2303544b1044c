#include "platform/folder.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/file_search.h"
#include "common/unique_handle.h"
#include "common/wide_text.h"
#include "platform/windows/name_paths.h"

// Windows has no calls relative to an open folder. Instead every folder the
// run uses is held open without delete sharing, so that neither it nor any
// folder above it can be renamed, removed or replaced by a link while the run
// holds it; sub-folders are opened without following a reparse point and
// checked on that handle.
namespace corvane::platform {
namespace {

bool EndsFolderPart(char c) { return c == '\\' || c == '/' || c == ':'; }

// The code comes in as an argument because building the message may itself change what
// GetLastError returns.
[[noreturn]] void ThrowFolderError(const char* action, const std::string& folder, DWORD errorCode) {
    throw FileError(std::string(action) + " \"" + folder + "\". " + SystemMessage(static_cast<int>(errorCode)),
                    static_cast<int>(errorCode));
}

// "C:" alone is the current folder of drive C.
std::wstring FolderApiPath(const std::string& prefix) {
    if (prefix.empty()) return L".";
    if (prefix.back() == ':') return ApiPath(prefix + ".");
    return ApiPath(prefix);
}

// Opens a folder, following a reparse point there only when asked to; a
// handle on anything but a real folder is closed and reported as null.
HANDLE OpenFolderHandle(const std::wstring& path, const std::string& subject, bool followLink, DWORD& errorCode) {
    if (internal::Injected(internal::Call::OpenFolder, subject)) {
        errorCode = GetLastError();
        return nullptr;
    }
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.IsOpen()) {
        errorCode = GetLastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        errorCode = ERROR_DIRECTORY;
        return nullptr;
    }
    return handle.Release();
}

// What opening the folder prefix names failing with errorCode says about
// it. A file named with a separator after it is an invalid name or a path
// not found: only what opens without the separator is there, as no folder.
FolderProblem ProblemOf(const std::string& prefix, DWORD errorCode) {
    switch (errorCode) {
        case ERROR_DIRECTORY:
            return FolderProblem::NotAFolder;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            break;
        default:
            return FolderProblem::Other;
    }
    const UniqueHandle something(CreateFileW(ApiPath(FolderName(prefix)).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return something.IsOpen() ? FolderProblem::NotAFolder : FolderProblem::Missing;
}

// The prefix of the folder above the one prefix names: prefix less its last name.
std::string ParentPrefix(const std::string& prefix) {
    std::string parent = FolderName(prefix);
    // The trailing separator is gone by now, so the last one left ends the parent: "a\b\" becomes
    // "a\b" and then "a\". A single name such as "a\" leaves "", the current folder.
    const std::size_t end = parent.find_last_of("\\/:");
    parent.erase(end == std::string::npos ? 0 : end + 1);
    return parent;
}

}  // namespace

std::string_view FileNamePart(std::string_view path) {
    const std::size_t split = path.find_last_of("\\/:");
    return split == std::string_view::npos ? path : path.substr(split + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A colon counts as an end, so "C:" and "x" give "C:x", relative to the drive's current
    // folder; a separator there would name the root instead.
    if (path.empty() || !EndsFolderPart(path.back())) path += kPathSeparator;
    path += name;
    return path;
}

// Turns a prefix into the name shown in messages: "a\b\" becomes "a\b". A lone "\" and the
// separator in "C:\" stay, because without it the text would name a different folder.
std::string FolderName(std::string_view prefix) {
    if (prefix.empty()) return ".";
    std::string name(prefix);
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':') {
        name.pop_back();
    }
    return name;
}

Folder::Folder(std::intptr_t handle, std::string prefix)
    : handle_(handle), prefix_(std::move(prefix)), permissionBits_(0777) {}

Folder::~Folder() { Close(); }

// The source is left with kNoHandle, so its destructor does not close the handle a second time.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      prefix_(std::move(other.prefix_)),
      permissionBits_(other.permissionBits_),
      defaultAcl_(other.defaultAcl_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The folder held so far is released first, or its handle would leak; the self-assignment
        // test keeps this from closing the handle about to be taken.
        Close();
        handle_ = std::exchange(other.handle_, kNoHandle);
        prefix_ = std::move(other.prefix_);
        permissionBits_ = other.permissionBits_;
        defaultAcl_ = other.defaultAcl_;
    }
    return *this;
}

void Folder::Close() noexcept {
    if (handle_ != kNoHandle) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kNoHandle;
    }
}

bool Folder::IsOpen() const noexcept { return handle_ != kNoHandle; }

Folder Folder::Open(std::string prefix) {
    DWORD errorCode = ERROR_SUCCESS;
    const HANDLE handle = OpenFolderHandle(FolderApiPath(prefix), FolderName(prefix), true, errorCode);
    if (handle == nullptr) {
        const int error = static_cast<int>(errorCode);
        const FolderProblem problem = ProblemOf(prefix, errorCode);
        // A file in a folder that is missing or is none is on a path not found.
        const int fileCreationError =
            problem == FolderProblem::NotAFolder || errorCode == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
        throw FolderOpenError("Cannot open folder \"" + FolderName(prefix) + "\". " + SystemMessage(error), error,
                              problem, fileCreationError);
    }
    return Folder(reinterpret_cast<std::intptr_t>(handle), std::move(prefix));
}

Folder Folder::OpenSub(const std::string& name) const {
    const std::string path = PathOf(name);
    DWORD errorCode = ERROR_SUCCESS;
    const HANDLE handle = OpenFolderHandle(ApiPathOfName(prefix_, name), path, false, errorCode);
    if (handle == nullptr) ThrowFolderError("Cannot open folder", path, errorCode);
    return Folder(reinterpret_cast<std::intptr_t>(handle), path + kPathSeparator);
}

Folder Folder::MakeSub(const std::string& name, unsigned /*permissionBits: Windows has none*/) const {
    const std::string path = PathOf(name);
    const std::wstring apiPath = ApiPathOfName(prefix_, name);
    if (internal::Injected(internal::Call::MakeFolder, path) ||
        (!CreateDirectoryW(apiPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
        ThrowFolderError("Cannot create folder", path, GetLastError());
    }
    DWORD errorCode = ERROR_SUCCESS;
    const HANDLE handle = OpenFolderHandle(apiPath, path, false, errorCode);
    if (handle == nullptr) ThrowFolderError("Cannot create folder", path, errorCode);
    return Folder(reinterpret_cast<std::intptr_t>(handle), path + kPathSeparator);
}

std::optional<Folder> Folder::FindSub(const std::string& name) const {
    const std::string path = PathOf(name);
    DWORD errorCode = ERROR_SUCCESS;
    const HANDLE handle = OpenFolderHandle(ApiPath(path), path, false, errorCode);
    if (handle == nullptr) {
        if (errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowFolderError("Cannot create folder", path, errorCode);
    }
    return Folder(reinterpret_cast<std::intptr_t>(handle), path + kPathSeparator);
}

FolderId Folder::Id() const {
    BY_HANDLE_FILE_INFORMATION info{};
    // A failed query gives the empty ID, which OpenParent refuses to accept as a match.
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info)) return {};
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Every folder below is held without delete sharing, so the one above is
// still where the prefix says; its ID shows it is the same.
Folder Folder::OpenParent(const FolderId& expected) const {
    std::string prefix = ParentPrefix(prefix_);
    DWORD errorCode = ERROR_SUCCESS;
    const HANDLE handle = OpenFolderHandle(FolderApiPath(prefix), FolderName(prefix), false, errorCode);
    if (handle == nullptr) return {};
    Folder parent(reinterpret_cast<std::intptr_t>(handle), std::move(prefix));
    if (parent.Id() != expected || expected == FolderId{}) return {};
    return parent;
}

bool Folder::HoldsRegularFile(const std::string& name) const {
    if (name.find('\0') != std::string::npos || internal::Injected(internal::Call::StatEntry, PathOf(name))) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(ApiPathOfName(prefix_, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::optional<FileIdentity> Folder::RegularFileIdentity(const std::string& name) const {
    if (name.find('\0') != std::string::npos) return std::nullopt;
    const UniqueHandle file(CreateFileW(ApiPathOfName(prefix_, name).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file.Get(), &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

FolderListing Folder::List(const std::string& pattern, bool subFolders, const std::function<bool()>& stop) const {
    FolderListing listing;
    if (pattern.empty() || pattern.find('\0') != std::string::npos) return listing;
    const auto search = [&](const std::string& what, const auto& take) {
        std::wstring query = ToWide(prefix_) + ToWide(what);
        if (query.size() >= kLongPathFrom) {
            query = FolderApiPath(prefix_);
            if (!query.empty() && query.back() != L'\\') query += L'\\';
            query += ToWide(what);
        }
        WIN32_FIND_DATAW found{};
        const HANDLE first = internal::Injected(internal::Call::ListFolder, FolderName(prefix_))
                                 ? INVALID_HANDLE_VALUE
                                 : FindFirstFileW(query.c_str(), &found);
        if (first == INVALID_HANDLE_VALUE) {
            const DWORD errorCode = GetLastError();
            if (errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_NO_MORE_FILES) return true;
            ThrowFolderError("Cannot open folder", FolderName(prefix_), errorCode);
        }
        const SearchHandle handle(first);
        do {
            if (stop && stop()) return false;
            take(found);
        } while (FindNextFileW(handle.Get(), &found));
        return true;
    };
    listing.stopped = !search(pattern, [&](const WIN32_FIND_DATAW& found) {
        std::string name = FromWide(found.cFileName);
        if (!IsTemporaryName(name)) listing.matches.push_back(std::move(name));
    });
    if (listing.stopped || !subFolders) return listing;
    listing.stopped = !search("*", [&](const WIN32_FIND_DATAW& found) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            listing.subFolders.push_back(FromWide(name));
        }
    });
    return listing;
}

// Names that differ only in case get the same key: "Read.txt" and "READ.TXT" both give "READ.TXT".
// The invariant locale keeps keys independent of the user's language settings.
std::string NameKey(std::string_view name) {
    std::wstring wide = ToWide(name);
    if (wide.empty()) return {};
    std::wstring upper(wide.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                     upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // If the mapping fails, the name serves as its own key, with its case kept.
    if (length <= 0) return std::string(name);
    upper.resize(static_cast<std::size_t>(length));
    return FromWide(upper);
}

}  // namespace corvane::platform
