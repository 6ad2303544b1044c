#include "platform/file_io.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <vector>

#include "common/unique_handle.h"
#include "common/wide_text.h"
#include "platform/backup_names.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "platform/windows/name_paths.h"

namespace corvane::platform {
namespace {

// The attributes a replacing file takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ReadFile and WriteFile take at most a DWORD at a time.
constexpr std::size_t kMaxTransfer = 1u << 30;

std::string FileMessage(const char* action, const std::string& path, DWORD errorCode) {
    return std::string(action) + " \"" + path + "\". " + SystemMessage(static_cast<int>(errorCode));
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t split = path.find_last_of(L"\\/:");
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split + 1);
}

std::atomic<internal::FaultInjector*> faultInjector = nullptr;

// Marks an open file to be deleted when its last handle closes, or clears the mark.
bool SetDeleteOnClose(HANDLE file, bool deleteOnClose) {
    FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(deleteOnClose)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Gives an open file the name path (a full path), replacing what is there,
// in one step: the name is never empty. path may have the "\\?\" prefix.
bool RenameOpenFile(HANDLE file, const std::wstring& path) {
    const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (path.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::copy(path.begin(), path.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
}

// Opens a new, empty file with a name nobody else uses, in folder. Nobody
// else may open it while we write (share mode 0), and it deletes itself when
// closed, the process ending included, until Commit clears that.
UniqueHandle CreateUniqueFile(const std::wstring& folder, std::wstring& createdPath, DWORD& errorCode) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::wstring candidate = folder + ToWide(internal::NewTemporaryName());
        UniqueHandle file(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.IsOpen()) {
            createdPath = std::move(candidate);
            return file;
        }
        errorCode = GetLastError();
        if (errorCode != ERROR_FILE_EXISTS && errorCode != ERROR_ALREADY_EXISTS) break;
    }
    return UniqueHandle();
}

FileIdentity IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return {};
    return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// FILETIME counts 100 ns from 1601; FileTimes nanoseconds from 1970.
constexpr std::int64_t kFileTimeAt1970 = 116444736000000000;

std::int64_t NanosecondsOf(const FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return (ticks - kFileTimeAt1970) * 100;
}

FILETIME FileTimeOf(std::int64_t nanoseconds) {
    const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + kFileTimeAt1970);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A hard link the file system refuses, where renaming the file away still works.
bool IsLinkRefused(DWORD errorCode) {
    return errorCode == ERROR_NOT_SUPPORTED || errorCode == ERROR_INVALID_FUNCTION ||
           errorCode == ERROR_TOO_MANY_LINKS || errorCode == ERROR_NOT_SAME_DEVICE;
}

bool IsNameTaken(DWORD errorCode) { return errorCode == ERROR_ALREADY_EXISTS || errorCode == ERROR_FILE_EXISTS; }

}  // namespace

namespace internal {

// On Windows the injector returns a system error code, which the failed call leaves for GetLastError.
bool Injected(Call call, const std::string& subject) {
    FaultInjector* injector = faultInjector.load(std::memory_order_acquire);
    if (injector == nullptr) return false;
    const int errorCode = injector->Before(call, subject);
    if (errorCode == 0) return false;
    SetLastError(static_cast<DWORD>(errorCode));
    return true;
}

void SetFaultInjector(FaultInjector* injector) { faultInjector.store(injector, std::memory_order_release); }

}  // namespace internal

std::string SystemMessage(int errorNumber) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(errorNumber), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Error " + std::to_string(static_cast<DWORD>(errorNumber));
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // The text ends in a full stop and a line break; ours go on after it.
    while (!text.empty() && (text.back() == L'.' || iswspace(text.back()))) text.pop_back();
    return FromWide(text);
}

struct InputFile::Impl {
    void Open(DWORD extraFlags);
    [[noreturn]] void Throw(const char* action, DWORD errorCode) const {
        throw FileError(FileMessage(action, path, errorCode), static_cast<int>(errorCode));
    }

    std::string path;
    std::wstring apiPath;  // path as the system calls take it
    DWORD flags = 0;
    UniqueHandle handle;
    bool regular = false;
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION opened{};  // as the file was when opened
    std::uint64_t position = 0;
    bool changed = false;  // found different from opened when its end was reached
};

void InputFile::Impl::Open(DWORD extraFlags) {
    flags = extraFlags;
    // Shared with other readers only. FILE_FLAG_BACKUP_SEMANTICS lets a
    // folder open too, so that it is told apart on this same handle.
    if (internal::Injected(internal::Call::OpenInput, path)) Throw("Cannot open file", GetLastError());
    handle = UniqueHandle(CreateFileW(apiPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr));
    if (!handle.IsOpen()) Throw("Cannot open file", GetLastError());
    // A link (a reparse point opened as itself) is passed over like a folder.
    regular = GetFileType(handle.Get()) == FILE_TYPE_DISK && GetFileInformationByHandle(handle.Get(), &opened) &&
              (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    identity = IdentityOf(handle.Get());
    position = 0;
    changed = false;
}

InputFile::InputFile(const Folder& folder, const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->path = folder.PathOf(name);
    impl_->apiPath = ApiPathOfName(folder.Prefix(), name);
    impl_->Open(FILE_FLAG_OPEN_REPARSE_POINT);
}

InputFile::~InputFile() = default;

bool InputFile::IsRegularFile() const noexcept { return impl_->regular; }

FileIdentity InputFile::Identity() const noexcept { return impl_->identity; }

// Windows has no permission bits: a new file takes its folder's inherited ACL.
unsigned InputFile::PermissionBits() const noexcept { return 0666; }

std::uint64_t InputFile::Size() const noexcept {
    return (static_cast<std::uint64_t>(impl_->opened.nFileSizeHigh) << 32) | impl_->opened.nFileSizeLow;
}

FileTimes InputFile::Times() const noexcept {
    return {NanosecondsOf(impl_->opened.ftLastAccessTime), NanosecondsOf(impl_->opened.ftLastWriteTime)};
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    Impl& in = *impl_;
    if (!in.regular || !in.handle.IsOpen()) return 0;
    DWORD got = 0;
    if (internal::Injected(internal::Call::Read, in.path) ||
        !ReadFile(in.handle.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
        in.Throw("Cannot read file", GetLastError());
    }
    in.position += got;
    if (got == 0 && size != 0) {
        BY_HANDLE_FILE_INFORMATION now{};
        const std::uint64_t size = (std::uint64_t{in.opened.nFileSizeHigh} << 32) | in.opened.nFileSizeLow;
        in.changed = !GetFileInformationByHandle(in.handle.Get(), &now) ||
                     now.nFileSizeHigh != in.opened.nFileSizeHigh || now.nFileSizeLow != in.opened.nFileSizeLow ||
                     CompareFileTime(&now.ftLastWriteTime, &in.opened.ftLastWriteTime) != 0 || in.position != size;
        // Closed at its end, so that a conversion into the same folder can replace it.
        in.handle.Reset();
    }
    return got;
}

void InputFile::Rewind() {
    Impl& in = *impl_;
    if (!in.regular) return;
    if (!in.handle.IsOpen()) {
        in.Open(in.flags);
        return;
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(in.handle.Get(), start, nullptr, FILE_BEGIN)) in.Throw("Cannot read file", GetLastError());
    in.position = 0;
}

void InputFile::ConfirmUnchanged() const {
    if (impl_->changed) {
        throw FileError("File \"" + impl_->path + "\" changed while it was read.", ERROR_LOCK_VIOLATION);
    }
}

void OutputFile::ThrowCreateError(const std::string& path, int errorNumber) {
    throw FileError(FileMessage("Cannot create file", path, static_cast<DWORD>(errorNumber)), errorNumber);
}

struct OutputFile::Impl {
    [[noreturn]] void ThrowCreateError(DWORD errorCode) const {
        throw FileError(FileMessage("Cannot create file", path, errorCode), static_cast<int>(errorCode));
    }
    [[noreturn]] void ThrowWriteError(DWORD errorCode) const {
        throw FileError(FileMessage("Cannot write file", path, errorCode), static_cast<int>(errorCode));
    }
    [[noreturn]] void ThrowBackupError(const std::string& backupName, DWORD errorCode) const {
        const std::string as = backupName.empty() ? "" : " as \"" + folderPrefix + backupName + "\"";
        throw FileError("Cannot back up file \"" + path + "\"" + as + ". " + SystemMessage(static_cast<int>(errorCode)),
                        static_cast<int>(errorCode));
    }
    void Open(std::string givenPath, std::wstring apiPath);
    void KeepWhatTheOldFileHad() const;
    void SetTimes() const;
    void PutInPlace();
    // The backup's name in the folder (none: nothing stands at the final
    // name), and N for a numbered one (0: simple).
    std::optional<std::string> ChooseBackup(unsigned long& number) const;
    unsigned long HighestBackupNumber() const;
    void Made(unsigned long number) const {
        if (numbers != nullptr && folder != nullptr) numbers->Made(folder->Id(), baseName, number);
    }
    BackupNumbers::Highest ReadBackupNumbers() const;
    void MakeBackup();
    bool MoveAway(const std::string& backupName, bool mayReplace);

    std::string path;         // the name the caller asked for, used in messages
    std::wstring targetPath;  // path as the system calls take it
    std::wstring tempPath;
    WIN32_FILE_ATTRIBUTE_DATA replaced{};  // what stood at the name when the output was opened
    bool replacing = false;
    bool deletesItself = false;  // the temporary file goes when its handle closes
    UniqueHandle handle;
    FileIdentity identity;
    bool committed = false;
    std::string folderPrefix;  // the final name's folder part, as given
    std::string baseName;      // the final name in that folder
    BackupChoice backup;
    BackupNumbers* numbers = nullptr;  // what the run knows of numbered backups
    const Folder* folder = nullptr;    // the open folder, when given one
    std::optional<FileTimes> times;
    std::wstring movedAwayTo;  // where the replaced file was renamed, until the new file takes its place

    ~Impl() {
        handle.Reset();
        if (!committed && !deletesItself && !tempPath.empty()) DeleteFileW(tempPath.c_str());
    }
};

void OutputFile::Impl::Open(std::string givenPath, std::wstring apiPath) {
    path = std::move(givenPath);
    targetPath = std::move(apiPath);
    if (path.find('\0') != std::string::npos) ThrowCreateError(ERROR_INVALID_NAME);
    if (GetFileAttributesExW(targetPath.c_str(), GetFileExInfoStandard, &replaced)) {
        // What opening the name for writing would refuse stays as it is.
        if ((replaced.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            ThrowCreateError(ERROR_ACCESS_DENIED);
        }
        replacing = true;
    }
    if (internal::Injected(internal::Call::CreateNamed, path)) ThrowCreateError(GetLastError());
    DWORD errorCode = ERROR_SUCCESS;
    handle = CreateUniqueFile(FolderOf(targetPath), tempPath, errorCode);
    if (!handle.IsOpen()) ThrowCreateError(errorCode);
    // Where the file system cannot do that, the destructor deletes the file by name.
    deletesItself = SetDeleteOnClose(handle.Get(), true);
    identity = IdentityOf(handle.Get());
}

// What a replaced file passes on: its attributes, its creation time and its
// own access rules (the inherited ones come from the folder anyway). A DACL
// we may not read is not passed on: the new file then gets the folder's.
void OutputFile::Impl::KeepWhatTheOldFileHad() const {
    FILE_BASIC_INFO info{};  // zero times: left as they are
    info.CreationTime.LowPart = replaced.ftCreationTime.dwLowDateTime;
    info.CreationTime.HighPart = static_cast<LONG>(replaced.ftCreationTime.dwHighDateTime);
    const DWORD kept = replaced.dwFileAttributes & kKeptAttributes;
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;  // "normal" is valid only alone
    if (!SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info)) ThrowWriteError(GetLastError());

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(targetPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision)) return;
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD errorCode = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (errorCode != ERROR_SUCCESS) ThrowWriteError(errorCode);
}

void OutputFile::Impl::SetTimes() const {
    if (!times) return;
    const FILETIME access = FileTimeOf(times->access);
    const FILETIME modification = FileTimeOf(times->modification);
    if (internal::Injected(internal::Call::SetTimes, path) ||
        !SetFileTime(handle.Get(), nullptr, &access, &modification)) {
        ThrowWriteError(GetLastError());
    }
}

unsigned long OutputFile::Impl::HighestBackupNumber() const {
    const auto read = [this] { return ReadBackupNumbers(); };
    if (numbers != nullptr && folder != nullptr) return numbers->HighestFor(folder->Id(), baseName, read);
    const BackupNumbers::Highest highest = read();
    const auto found = highest.find(baseName);
    return found == highest.end() ? 0 : found->second;
}

// The highest N of every name's numbered backups in the final name's folder.
BackupNumbers::Highest OutputFile::Impl::ReadBackupNumbers() const {
    if (internal::Injected(internal::Call::ListBackups, path)) ThrowBackupError("", GetLastError());
    const std::wstring query = FolderOf(targetPath) + L"*.~*~";
    WIN32_FIND_DATAW found{};
    const SearchHandle search(FindFirstFileW(query.c_str(), &found));
    BackupNumbers::Highest highest;
    if (!search.IsOpen()) {
        const DWORD errorCode = GetLastError();
        if (errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_NO_MORE_FILES) return highest;
        ThrowBackupError("", errorCode);
    }
    std::string base;
    unsigned long number = 0;
    do {
        if (SplitNumberedBackup(FromWide(found.cFileName), base, number)) {
            unsigned long& known = highest[base];
            known = std::max(known, number);
        }
    } while (FindNextFileW(search.Get(), &found));
    return highest;
}

std::optional<std::string> OutputFile::Impl::ChooseBackup(unsigned long& number) const {
    number = 0;
    if (backup.control == BackupControl::None) return std::nullopt;
    if (GetFileAttributesW(targetPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD errorCode = GetLastError();
        if (errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowBackupError("", errorCode);
    }
    if (backup.control != BackupControl::Simple) {
        const unsigned long highest = HighestBackupNumber();
        if (backup.control == BackupControl::Numbered || highest != 0) {
            number = highest + 1;
            return NumberedBackupName(baseName, number);
        }
    }
    return baseName + backup.suffix;
}

bool OutputFile::Impl::MoveAway(const std::string& backupName, bool mayReplace) {
    const std::wstring backupPath = ApiPathOfName(folderPrefix, backupName);
    if (!internal::Injected(internal::Call::MoveBackup, path) &&
        MoveFileExW(targetPath.c_str(), backupPath.c_str(), mayReplace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        movedAwayTo = backupPath;
        return true;
    }
    const DWORD errorCode = GetLastError();
    if (!mayReplace && IsNameTaken(errorCode)) return false;
    ThrowBackupError(backupName, errorCode);
}

// A second hard link at the backup name, so that the old file stays where
// it is should anything fail; a link (a reparse point) or a file system
// without hard links: the file itself renamed there.
void OutputFile::Impl::MakeBackup() {
    unsigned long number = 0;
    std::optional<std::string> backupName = ChooseBackup(number);
    if (!backupName) return;
    const DWORD attributes = GetFileAttributesW(targetPath.c_str());
    bool linkable = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    constexpr int kAttempts = 100;
    if (number != 0) {
        for (int attempt = 0; attempt < kAttempts; ++attempt, backupName = NumberedBackupName(baseName, ++number)) {
            if (linkable) {
                const std::wstring backupPath = ApiPathOfName(folderPrefix, *backupName);
                if (!internal::Injected(internal::Call::LinkBackup, path) &&
                    CreateHardLinkW(backupPath.c_str(), targetPath.c_str(), nullptr)) {
                    Made(number);
                    return;
                }
                const DWORD errorCode = GetLastError();
                if (IsNameTaken(errorCode)) continue;
                if (!IsLinkRefused(errorCode)) ThrowBackupError(*backupName, errorCode);
                linkable = false;
            }
            if (MoveAway(*backupName, false)) {
                Made(number);
                return;
            }
        }
        ThrowBackupError(*backupName, ERROR_FILE_EXISTS);
    }
    if (linkable) {
        const std::wstring folder = FolderOf(targetPath);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::wstring candidate = folder + ToWide(internal::NewTemporaryName());
            if (internal::Injected(internal::Call::LinkBackup, path) ||
                !CreateHardLinkW(candidate.c_str(), targetPath.c_str(), nullptr)) {
                const DWORD errorCode = GetLastError();
                if (IsNameTaken(errorCode)) continue;
                if (!IsLinkRefused(errorCode)) ThrowBackupError(*backupName, errorCode);
                break;
            }
            const std::wstring backupPath = ApiPathOfName(folderPrefix, *backupName);
            if (!internal::Injected(internal::Call::MoveBackup, path) &&
                MoveFileExW(candidate.c_str(), backupPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                return;
            }
            const DWORD errorCode = GetLastError();
            DeleteFileW(candidate.c_str());
            ThrowBackupError(*backupName, errorCode);
        }
    }
    MoveAway(*backupName, true);
}

// The open temporary file takes the final name in one step, replacing what
// is there. It stops deleting itself only right before; should the rename
// fail, it deletes itself again.
void OutputFile::Impl::PutInPlace() {
    if (internal::Injected(internal::Call::Rename, path)) ThrowCreateError(GetLastError());
    if (deletesItself && !SetDeleteOnClose(handle.Get(), false)) ThrowCreateError(GetLastError());
    if (RenameOpenFile(handle.Get(), targetPath)) return;
    DWORD errorCode = GetLastError();
    if (errorCode == ERROR_INVALID_PARAMETER || errorCode == ERROR_NOT_SUPPORTED ||
        errorCode == ERROR_INVALID_FUNCTION) {
        // A file system that cannot rename an open file: by name, closed.
        handle.Reset();
        deletesItself = false;
        if (MoveFileExW(tempPath.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        errorCode = GetLastError();
    } else if (deletesItself) {
        deletesItself = SetDeleteOnClose(handle.Get(), true);
    }
    ThrowCreateError(errorCode);
}

OutputFile::OutputFile(std::string path, unsigned /*permissionsIfNew: Windows has none*/)
    : impl_(std::make_unique<Impl>()) {
    const std::size_t split = path.find_last_of("\\/:");
    impl_->folderPrefix = split == std::string::npos ? std::string() : path.substr(0, split + 1);
    impl_->baseName = path.substr(impl_->folderPrefix.size());
    std::wstring apiPath = ApiPath(path);
    impl_->Open(std::move(path), std::move(apiPath));
}

// Windows has no calls relative to an open folder: the folder, held open by
// the run, cannot be renamed or replaced meanwhile, so its path still leads to it.
OutputFile::OutputFile(const Folder& folder, const std::string& name, unsigned /*permissionsIfNew*/,
                       TargetCheck /*check: always first*/)
    : impl_(std::make_unique<Impl>()) {
    impl_->folderPrefix = folder.Prefix();
    impl_->baseName = name;
    impl_->folder = &folder;
    impl_->Open(folder.PathOf(name), ApiPathOfName(folder.Prefix(), name));
}

void OutputFile::CheckName(const Folder& folder, const std::string& name) {
    Impl out;
    out.path = folder.PathOf(name);
    if (out.path.find('\0') != std::string::npos) out.ThrowCreateError(ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(ApiPath(out.path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        out.ThrowCreateError(ERROR_ACCESS_DENIED);
    }
}

std::optional<std::string> OutputFile::BackupName(const Folder& folder, const std::string& name,
                                                  const BackupChoice& backup, BackupNumbers* numbers) {
    Impl out;
    out.path = folder.PathOf(name);
    out.folderPrefix = folder.Prefix();
    out.baseName = name;
    out.targetPath = ApiPathOfName(folder.Prefix(), name);
    out.folder = &folder;
    out.numbers = numbers;
    out.backup = backup;
    unsigned long number = 0;
    const std::optional<std::string> backupName = out.ChooseBackup(number);
    if (!backupName) return std::nullopt;
    const DWORD taken = GetFileAttributesW(ApiPathOfName(folder.Prefix(), *backupName).c_str());
    if (number == 0 && taken != INVALID_FILE_ATTRIBUTES && (taken & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.ThrowBackupError(*backupName, ERROR_ACCESS_DENIED);
    }
    return folder.PathOf(*backupName);
}

void OutputFile::KeepReplaced(const BackupChoice& backup, BackupNumbers* numbers) {
    impl_->backup = backup;
    impl_->numbers = numbers;
}

void OutputFile::SetTimes(const FileTimes& times) { impl_->times = times; }

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (internal::Injected(internal::Call::Write, impl_->path) ||
            !WriteFile(impl_->handle.Get(), bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)),
                       &written, nullptr)) {
            impl_->ThrowWriteError(GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

void OutputFile::Commit() {
    Impl& out = *impl_;
    if (out.replacing) {
        out.KeepWhatTheOldFileHad();
        // The data must be on disk before the name moves, or a crash could
        // leave an empty file where the original was.
        if (internal::Injected(internal::Call::Fsync, out.path) || !FlushFileBuffers(out.handle.Get())) {
            out.ThrowWriteError(GetLastError());
        }
    }
    out.SetTimes();
    out.MakeBackup();
    try {
        out.PutInPlace();
    } catch (const FileError&) {
        if (!out.movedAwayTo.empty()) MoveFileExW(out.movedAwayTo.c_str(), out.targetPath.c_str(), 0);
        throw;
    }
    out.committed = true;
    out.handle.Reset();
}

FileIdentity OutputFile::Identity() const noexcept { return impl_->identity; }

}  // namespace corvane::platform
