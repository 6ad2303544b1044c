#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

// Reading and writing the batch run's files. Paths are native byte strings.
namespace corvane::platform {

class Folder;
class BackupNumbers;

// A failed file operation. The message names the file and gives the
// system's text for its code. The code is always the system's own, in
// std::system_category(): an errno value on POSIX systems, a Win32 error code
// (GetLastError) on Windows.
class FileError : public corvane::Error {
public:
    FileError(const std::string& message, std::error_code code) : Error(message), code_(code) {}
    // errorNumber: the system's own code, as above.
    FileError(const std::string& message, int errorNumber)
        : FileError(message, std::error_code(errorNumber, std::system_category())) {}

    const std::error_code& Code() const noexcept { return code_; }
    int ErrorNumber() const noexcept { return code_.value(); }

private:
    std::error_code code_;
};

// The system's text for its own error code (as FileError holds it), e.g.
// "No such file or directory".
std::string SystemMessage(int errorNumber);

// Which file an open file is, whatever name it was reached by.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// A file's last access and modification times, in nanoseconds since
// 1970-01-01 UTC.
struct FileTimes {
    std::int64_t access = 0;
    std::int64_t modification = 0;
};

// How the file an output replaces is kept, as cp --backup does: not at all;
// as NAME + suffix; as NAME.~N~, N one more than the highest there; numbered
// where numbered backups of NAME exist, else simple.
enum class BackupControl { None, Simple, Numbered, Existing };

struct BackupChoice {
    BackupControl control = BackupControl::None;
    std::string suffix = "~";  // for simple backups; never empty, no separator
};

// The names OutputFile gives its temporary files: ".corvane-", 16 hex digits,
// ".tmp". No listing returns them, and a run removes those left behind.
bool IsTemporaryName(std::string_view name);

// A file opened for sequential reading. Opening never waits (a pipe without
// a writer included), and what it opened is checked on that same descriptor:
// anything but a regular file is reported and never read.
class InputFile {
public:
    // The file name in an open folder, never through a link: a link there is
    // passed over like a folder (IsRegularFile is false). Throws FileError
    // "Cannot open file "<path>". <system message>".
    InputFile(const Folder& folder, const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False for a folder, pipe, socket or device: Read then returns 0.
    bool IsRegularFile() const noexcept;
    FileIdentity Identity() const noexcept;
    unsigned PermissionBits() const noexcept;  // rwx bits for user, group and others
    std::uint64_t Size() const noexcept;       // as the file was when opened
    FileTimes Times() const noexcept;          // as the file was when opened

    // Reads up to size bytes; 0 means the end of the file.
    // Throws FileError "Cannot read file "<path>". <system message>".
    std::size_t Read(char* buffer, std::size_t size);

    // Back to the start, for a second reading.
    void Rewind();

    // After reading to the end: throws FileError "File "<path>" changed while
    // it was read." when the file's size or modification time is not what it
    // was when opened, or the reading ended short of that size.
    void ConfirmUnchanged() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// When OutputFile looks at what stands at the final name. First: before the
// file is made, so a folder there, or a file that may not be written, fails
// the constructor. AtCommit: only once Commit finds the name taken, which
// then throws the same errors and drops what was written; one look less per
// file where names are mostly free, for files so small that failing late
// costs nothing. On Windows the look is always first.
enum class TargetCheck { First, AtCommit };

// A file written as a whole or not at all. The bytes go to a file only this
// user can read and that has no name (or, where the file system cannot do
// that, a temporary name) in the destination's folder; Commit gives it the
// final permissions and puts it in place of the final name in one step.
// Until then nothing at that name changes, and without Commit nothing is left.
// What stands at the name is replaced, never written through: a regular file
// passes on its permission bits, owner (when we may), ACL and user.*
// attributes; a symbolic link, pipe, socket or device is simply replaced; a
// folder is an error. The folder itself is never created.
class OutputFile {
public:
    // permissionsIfNew: the rwx bits a new file gets, masked by the umask.
    // Throws FileError "Cannot create file "<path>". <system message>".
    explicit OutputFile(std::string path, unsigned permissionsIfNew = 0666);
    // The file name in an open folder, which must outlive this object. Where
    // the folder has a default ACL, the new file gets what the kernel gives a
    // new file there: the umask is not applied (and the look is always first).
    OutputFile(const Folder& folder, const std::string& name, unsigned permissionsIfNew,
               TargetCheck check = TargetCheck::First);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;

    // Throws what making name in folder would throw for what stands at it
    // (a folder, a file that may not be written), making nothing: for a dry run.
    static void CheckName(const Folder& folder, const std::string& name);
    OutputFile& operator=(const OutputFile&) = delete;

    // The path (folder's prefix and name) a backup of what stands at name in
    // folder would get, none when nothing stands there or backup.control is
    // None. Throws what
    // choosing it runs into (a folder whose names cannot be read for a
    // numbered backup; a folder at a simple backup's name): for a dry run.
    static std::optional<std::string> BackupName(const Folder& folder, const std::string& name,
                                                 const BackupChoice& backup, BackupNumbers* numbers = nullptr);

    // Before Commit: whatever stands at the final name when Commit replaces
    // it is first kept under a backup name (BackupName), relative to the open
    // folder and never through a link: a second hard link of it, or where the
    // file system refuses one, the file itself renamed. A backup that cannot
    // be made is FileError "Cannot back up file "<path>" as "<backup>".
    // <system message>", and the final name is then as it was. numbers, when
    // set, keeps what a reading of the folder found for the next file there.
    void KeepReplaced(const BackupChoice& backup, BackupNumbers* numbers = nullptr);

    // Before Commit: the file gets these times as it takes its name. A file
    // system that refuses them makes Commit throw "Cannot write file ...".
    void SetTimes(const FileTimes& times);

    // Throws the constructors' FileError for path, whose folder could not be
    // opened, without trying: errorNumber is what creating a file there gives
    // (FolderOpenError::FileCreationError()).
    [[noreturn]] static void ThrowCreateError(const std::string& path, int errorNumber);

    // Throws FileError "Cannot write file "<path>". <system message>", also
    // when a file-size limit is reached (the process is not killed by it).
    void Write(std::string_view bytes);

    // Puts the written bytes in place under the final name. Throws FileError
    // "Cannot write file ..." or "Cannot create file ..."; the name is then
    // as it was.
    void Commit();

    // The file being written, which after Commit is the file at the final name.
    FileIdentity Identity() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
