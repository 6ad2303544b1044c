#include "platform/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <random>

#include "platform/folder.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

// The attributes a replacing file takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ReadFile and WriteFile take at most a DWORD at a time.
constexpr std::size_t kMaxTransfer = 1u << 30;

constexpr std::string_view kTemporaryPrefix = ".corvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 16;

// Owns one open Windows handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.Release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const noexcept { return handle_; }
    bool IsOpen() const noexcept { return handle_ != nullptr; }
    HANDLE Release() noexcept {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset() noexcept {
        if (handle_ != nullptr) CloseHandle(Release());
    }

private:
    HANDLE handle_ = nullptr;
};

std::string FileMessage(const char* action, const std::string& path, DWORD errorCode) {
    return std::string(action) + " \"" + path + "\". " + SystemMessage(static_cast<int>(errorCode));
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t split = path.find_last_of(L"\\/:");
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split + 1);
}

std::wstring RandomHex() {
    thread_local std::mt19937_64 generator(std::random_device{}() ^ GetCurrentProcessId());
    wchar_t text[kTemporaryDigits + 1];
    std::swprintf(text, kTemporaryDigits + 1, L"%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Opens a new, empty file with a name nobody else uses, in folder. Nobody
// else may open it while we write (share mode 0).
UniqueHandle CreateUniqueFile(const std::wstring& folder, std::wstring& createdPath, DWORD& errorCode) {
    constexpr int kAttempts = 100;
    const std::wstring prefix(kTemporaryPrefix.begin(), kTemporaryPrefix.end());
    const std::wstring suffix(kTemporarySuffix.begin(), kTemporarySuffix.end());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::wstring candidate = folder + prefix + RandomHex() + suffix;
        UniqueHandle file(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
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

}  // namespace

FileError::FileError(const std::string& message, int errorNumber) : Error(message), errorNumber_(errorNumber) {}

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

bool IsTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    return std::all_of(name.begin() + kTemporaryPrefix.size(), name.end() - kTemporarySuffix.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct InputFile::Impl {
    void Open(DWORD extraFlags);
    [[noreturn]] void Throw(const char* action, DWORD errorCode) const {
        throw FileError(FileMessage(action, path, errorCode), static_cast<int>(errorCode));
    }

    std::string path;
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
    handle = UniqueHandle(CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr));
    if (!handle.IsOpen()) Throw("Cannot open file", GetLastError());
    // A link (a reparse point opened as itself) is passed over like a folder.
    regular = GetFileType(handle.Get()) == FILE_TYPE_DISK && GetFileInformationByHandle(handle.Get(), &opened) &&
              (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    identity = IdentityOf(handle.Get());
    position = 0;
    changed = false;
}

InputFile::InputFile(std::string path) : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->Open(0);
}

InputFile::InputFile(const Folder& folder, const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->path = folder.PathOf(name);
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

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    Impl& in = *impl_;
    if (!in.regular || !in.handle.IsOpen()) return 0;
    DWORD got = 0;
    if (!ReadFile(in.handle.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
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

struct OutputFile::Impl {
    [[noreturn]] void ThrowCreateError(DWORD errorCode) const {
        throw FileError(FileMessage("Cannot create file", path, errorCode), static_cast<int>(errorCode));
    }
    [[noreturn]] void ThrowWriteError(DWORD errorCode) const {
        throw FileError(FileMessage("Cannot write file", path, errorCode), static_cast<int>(errorCode));
    }
    void KeepAttributes() const;
    void PutInPlace() const;

    std::string path;         // the name the caller asked for, used in messages
    std::wstring targetPath;  // path as the system calls take it
    std::wstring tempPath;
    DWORD replacedAttributes = 0;
    bool replacing = false;
    UniqueHandle handle;
    FileIdentity identity;
    bool committed = false;

    ~Impl() {
        handle.Reset();
        if (!committed && !tempPath.empty()) DeleteFileW(tempPath.c_str());
    }
};

void OutputFile::Impl::KeepAttributes() const {
    FILE_BASIC_INFO info{};  // zero times: left as they are
    const DWORD kept = replacedAttributes & kKeptAttributes;
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;  // "normal" is valid only alone
    if (!SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info)) ThrowWriteError(GetLastError());
}

// ReplaceFileW keeps the replaced file's attributes, security and creation
// time; it needs the old file to exist (it may have gone since).
void OutputFile::Impl::PutInPlace() const {
    if (replacing) {
        if (ReplaceFileW(targetPath.c_str(), tempPath.c_str(), nullptr, 0, nullptr, nullptr)) return;
        const DWORD errorCode = GetLastError();
        if (errorCode != ERROR_FILE_NOT_FOUND) ThrowCreateError(errorCode);
    }
    if (!MoveFileExW(tempPath.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ThrowCreateError(GetLastError());
    }
}

OutputFile::OutputFile(std::string path, unsigned /*permissionsIfNew: Windows has none*/)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->targetPath = ApiPath(impl_->path);
    if (impl_->path.find('\0') != std::string::npos) impl_->ThrowCreateError(ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(impl_->targetPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What opening the name for writing would refuse stays as it is.
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            impl_->ThrowCreateError(ERROR_ACCESS_DENIED);
        }
        impl_->replacing = true;
        impl_->replacedAttributes = attributes;
    }
    DWORD errorCode = ERROR_SUCCESS;
    impl_->handle = CreateUniqueFile(FolderOf(impl_->targetPath), impl_->tempPath, errorCode);
    if (!impl_->handle.IsOpen()) impl_->ThrowCreateError(errorCode);
    impl_->identity = IdentityOf(impl_->handle.Get());
}

// Windows has no calls relative to an open folder: the folder, held open by
// the run, cannot be renamed or replaced meanwhile, so its path still leads to it.
OutputFile::OutputFile(const Folder& folder, const std::string& name, unsigned permissionsIfNew)
    : OutputFile(folder.PathOf(name), permissionsIfNew) {}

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

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(impl_->handle.Get(), bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)),
                       &written, nullptr)) {
            impl_->ThrowWriteError(GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

void OutputFile::Commit() {
    if (impl_->replacing) {
        impl_->KeepAttributes();
        // The data must be on disk before the name moves, or a crash could
        // leave an empty file where the original was.
        if (!FlushFileBuffers(impl_->handle.Get())) impl_->ThrowWriteError(GetLastError());
    }
    if (!CloseHandle(impl_->handle.Release())) impl_->ThrowWriteError(GetLastError());
    impl_->PutInPlace();
    impl_->committed = true;
}

FileIdentity OutputFile::Identity() const noexcept { return impl_->identity; }

}  // namespace corvane::platform
