#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

// Reading and writing the batch run's files. Paths are native byte strings.
namespace corvane::platform {

// A failed file operation. The message names the file and gives the system's
// text for errorNumber.
class FileError : public corvane::Error {
public:
    FileError(const std::string& message, int errorNumber);
    int ErrorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// The system's text for an errno value, e.g. "No such file or directory".
std::string SystemMessage(int errorNumber);

// Owns one open file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return fd_; }
    bool IsOpen() const noexcept { return fd_ >= 0; }
    int Release() noexcept;
    void Reset() noexcept;

private:
    int fd_ = -1;
};

// A file opened for sequential reading.
class InputFile {
public:
    // Throws FileError "Cannot open file "<path>". <system message>".
    explicit InputFile(std::string path);

    // Reads up to size bytes; 0 means the end of the file.
    // Throws FileError "Cannot read file "<path>". <system message>".
    std::size_t Read(char* buffer, std::size_t size);

private:
    std::string path_;
    UniqueFd fd_;
};

// A file written as a whole or not at all. The bytes go to a new temporary
// file in the destination's folder, which Commit renames over the final name;
// until then an existing file of that name is untouched, and if Commit is not
// reached the temporary file is removed. A replaced file's permission bits
// are kept. The folder is never created.
class OutputFile {
public:
    // Throws FileError "Cannot create file "<path>". <system message>".
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws FileError "Cannot write file "<path>". <system message>", also
    // when a file-size limit is reached (the process is not killed by it).
    void Write(std::string_view bytes);

    // Puts the written bytes in place under the final name.
    void Commit();

private:
    void ThrowCreateError(int errorNumber) const;
    void ThrowWriteError(int errorNumber) const;

    std::string path_;        // the name the caller asked for, used in messages
    std::string targetPath_;  // where the bytes end up: path_, or the file a link names
    std::string tempPath_;    // empty when writing straight into a special file
    struct ReplacedFile {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    std::optional<ReplacedFile> replaced_;  // the regular file found under the final name
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace corvane::platform
