#include "platform/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <random>

#include "platform/wide_text.h"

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

std::wstring RandomSuffix() {
    thread_local std::mt19937_64 generator(std::random_device{}() ^ GetCurrentProcessId());
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Opens a new, empty file with a name nobody else uses, in folder.
UniqueHandle CreateUniqueFile(const std::wstring& folder, std::wstring& createdPath, DWORD& errorCode) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::wstring candidate = folder + L"~corvane-" + RandomSuffix() + L".tmp";
        const HANDLE file =
            CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            createdPath = std::move(candidate);
            return UniqueHandle(file);
        }
        errorCode = GetLastError();
        if (errorCode != ERROR_FILE_EXISTS && errorCode != ERROR_ALREADY_EXISTS) break;
    }
    return UniqueHandle();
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

UniqueHandle::UniqueHandle(void* handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = other.Release();
    }
    return *this;
}

void* UniqueHandle::Release() noexcept {
    void* handle = handle_;
    handle_ = nullptr;
    return handle;
}

void UniqueHandle::Reset() noexcept {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    handle_ = UniqueHandle(CreateFileW(ApiPath(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle_.IsOpen()) {
        const DWORD errorCode = GetLastError();
        throw FileError(FileMessage("Cannot open file", path_, errorCode), static_cast<int>(errorCode));
    }
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    if (!handle_.IsOpen()) return 0;
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
        const DWORD errorCode = GetLastError();
        throw FileError(FileMessage("Cannot read file", path_, errorCode), static_cast<int>(errorCode));
    }
    if (got == 0 && size != 0) handle_.Reset();
    return got;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)), targetPath_(ApiPath(path_)) {
    if (path_.find('\0') != std::string::npos) ThrowCreateError(ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(targetPath_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What opening the name for writing would refuse stays as it is.
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            ThrowCreateError(ERROR_ACCESS_DENIED);
        }
        replacing_ = true;
        replacedAttributes_ = attributes;
    }
    DWORD errorCode = ERROR_SUCCESS;
    handle_ = CreateUniqueFile(FolderOf(targetPath_), tempPath_, errorCode);
    if (!handle_.IsOpen()) ThrowCreateError(errorCode);
}

OutputFile::~OutputFile() {
    handle_.Reset();
    if (!committed_ && !tempPath_.empty()) DeleteFileW(tempPath_.c_str());
}

void OutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle_.Get(), bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)), &written,
                       nullptr)) {
            ThrowWriteError(GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

void OutputFile::Commit() {
    if (replacing_) {
        FILE_BASIC_INFO info{};  // zero times: left as they are
        const DWORD kept = replacedAttributes_ & kKeptAttributes;
        info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;  // "normal" is valid only alone
        if (!SetFileInformationByHandle(handle_.Get(), FileBasicInfo, &info, sizeof info)) {
            ThrowWriteError(GetLastError());
        }
        // The data must be on disk before the name moves, or a crash could
        // leave an empty file where the original was.
        if (!FlushFileBuffers(handle_.Get())) ThrowWriteError(GetLastError());
    }
    if (!CloseHandle(handle_.Release())) ThrowWriteError(GetLastError());
    // ReplaceFileW keeps the replaced file's attributes, security and
    // creation time; it needs the old file to exist (it may have gone since).
    if (replacing_) {
        if (ReplaceFileW(targetPath_.c_str(), tempPath_.c_str(), nullptr, 0, nullptr, nullptr)) {
            committed_ = true;
            return;
        }
        const DWORD errorCode = GetLastError();
        if (errorCode != ERROR_FILE_NOT_FOUND) ThrowCreateError(errorCode);
    }
    if (!MoveFileExW(tempPath_.c_str(), targetPath_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ThrowCreateError(GetLastError());
    }
    committed_ = true;
}

void OutputFile::ThrowCreateError(unsigned long errorCode) const {
    throw FileError(FileMessage("Cannot create file", path_, errorCode), static_cast<int>(errorCode));
}

void OutputFile::ThrowWriteError(unsigned long errorCode) const {
    throw FileError(FileMessage("Cannot write file", path_, errorCode), static_cast<int>(errorCode));
}

}  // namespace corvane::platform
