#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

// The Windows build's file reading and writing, through CreateFileW, ReadFile
// and WriteFile, with ReplaceFileW for the safe write. Paths are UTF-8 as in
// file_search.h. The same interface as the POSIX build's header of this name
// (a Windows handle where that one has a file descriptor).
namespace corvane::platform {

// A failed file operation. The message names the file and gives the system's
// text for the Windows error code.
class FileError : public corvane::Error {
public:
    FileError(const std::string& message, int errorNumber);
    int ErrorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// The system's text for a Windows error code (GetLastError), e.g. "The system
// cannot find the path specified", without the final full stop.
std::string SystemMessage(int errorNumber);

// Owns one open Windows handle (HANDLE).
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(void* handle);
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    void* Get() const noexcept { return handle_; }
    bool IsOpen() const noexcept { return handle_ != nullptr; }
    void* Release() noexcept;
    void Reset() noexcept;

private:
    void* handle_ = nullptr;  // never INVALID_HANDLE_VALUE
};

// A file opened for sequential reading, shared with other readers only.
class InputFile {
public:
    // Throws FileError "Cannot open file "<path>". <system message>".
    explicit InputFile(std::string path);

    // Reads up to size bytes; 0 means the end of the file, where the file is
    // closed (so that a conversion into the same folder can replace it).
    // Throws FileError "Cannot read file "<path>". <system message>".
    std::size_t Read(char* buffer, std::size_t size);

private:
    std::string path_;
    UniqueHandle handle_;
};

// A file written as a whole or not at all. The bytes go to a new temporary
// file in the destination's folder, which Commit puts in place of the final
// name (ReplaceFileW, which keeps the replaced file's attributes and security,
// or MoveFileExW for a new name); until then an existing file of that name is
// untouched, and if Commit is not reached the temporary file is removed. The
// folder is never created.
class OutputFile {
public:
    // Throws FileError "Cannot create file "<path>". <system message>".
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws FileError "Cannot write file "<path>". <system message>".
    void Write(std::string_view bytes);

    // Puts the written bytes in place under the final name; throws FileError
    // "Cannot create file ..." when that fails (the old file stays).
    void Commit();

private:
    [[noreturn]] void ThrowCreateError(unsigned long errorCode) const;
    [[noreturn]] void ThrowWriteError(unsigned long errorCode) const;

    std::string path_;         // the name the caller asked for, used in messages
    std::wstring targetPath_;  // path_ as the system calls take it
    std::wstring tempPath_;
    unsigned long replacedAttributes_ = 0;  // of the file found under the final name
    bool replacing_ = false;
    UniqueHandle handle_;
    bool committed_ = false;
};

}  // namespace corvane::platform
