#include "platform/file_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

namespace corvane::platform {
namespace {

std::string FileMessage(const char* action, const std::string& path, int errorNumber) {
    return std::string(action) + " \"" + path + "\". " + SystemMessage(errorNumber);
}

// Without this a write past RLIMIT_FSIZE kills the process; ignored, the
// write fails with EFBIG and is reported and cleaned up like any other.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, nullptr);
    });
}

std::string FolderOf(const std::string& path) {
    const std::size_t split = path.rfind('/');
    return split == std::string::npos ? std::string() : path.substr(0, split + 1);
}

// Writing into a symbolic link writes into the file it names, as opening
// the link for writing would. A link that leads nowhere is replaced.
std::string LinkTarget(const std::string& link) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(link.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : link;
}

// ext4 (auto_da_alloc, the default) and btrfs write a file's data before
// committing a rename that replaces another file, so a crash cannot leave an
// empty file in place of the original there. Elsewhere we wait for the data.
bool FileSystemOrdersReplacingRename(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) {
        return false;
    }
    return info.f_type == EXT4_SUPER_MAGIC || info.f_type == BTRFS_SUPER_MAGIC;
}

std::string RandomSuffix() {
    thread_local std::mt19937_64 generator(std::random_device{}() ^ static_cast<unsigned long>(getpid()));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Opens a new, empty file with a name nobody else uses, in folder.
UniqueFd CreateUniqueFile(const std::string& folder, std::string& createdPath, int& errorNumber) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = folder + ".corvane-" + RandomSuffix() + ".tmp";
        // 0666 lets the umask and the folder's default ACL decide, as for any new file.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            createdPath = std::move(candidate);
            return UniqueFd(fd);
        }
        if (errno != EEXIST) {
            break;
        }
    }
    errorNumber = errno;
    return UniqueFd();
}

}  // namespace

FileError::FileError(const std::string& message, int errorNumber) : Error(message), errorNumber_(errorNumber) {}

std::string SystemMessage(int errorNumber) {
    return std::system_category().message(errorNumber);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    fd_ = UniqueFd(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd_.IsOpen()) {
        const int errorNumber = errno;
        throw FileError(FileMessage("Cannot open file", path_, errorNumber), errorNumber);
    }
    posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(fd_.Get(), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        const int errorNumber = errno;
        if (errorNumber != EINTR) {
            throw FileError(FileMessage("Cannot read file", path_, errorNumber), errorNumber);
        }
    }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)), targetPath_(path_) {
    IgnoreFileSizeSignal();
    struct stat existing {};
    bool exists = lstat(path_.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        targetPath_ = LinkTarget(path_);
        exists = stat(targetPath_.c_str(), &existing) == 0;
    }
    if (exists) {
        if (S_ISDIR(existing.st_mode)) {
            ThrowCreateError(EISDIR);
        }
        // A file we may not write stays as it is, as it would if opened for writing.
        if (faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0) {
            ThrowCreateError(errno);
        }
        if (!S_ISREG(existing.st_mode)) {
            // A device or pipe is written into, never replaced by a file.
            fd_ = UniqueFd(open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (!fd_.IsOpen()) {
                ThrowCreateError(errno);
            }
            return;
        }
        // Set-user and set-group bits are dropped, as a write into the file would.
        replaced_ = ReplacedFile{existing.st_mode & 0777, existing.st_uid, existing.st_gid};
    }
    int errorNumber = 0;
    fd_ = CreateUniqueFile(FolderOf(targetPath_), tempPath_, errorNumber);
    if (!fd_.IsOpen()) {
        ThrowCreateError(errorNumber);
    }
}

OutputFile::~OutputFile() {
    fd_.Reset();
    if (!committed_ && !tempPath_.empty()) {
        unlink(tempPath_.c_str());
    }
}

void OutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd_.Get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowWriteError(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OutputFile::Commit() {
    if (tempPath_.empty()) {
        if (close(fd_.Release()) != 0) {
            ThrowWriteError(errno);
        }
        committed_ = true;
        return;
    }
    if (replaced_) {
        // Keep the replaced file's owner (when we may) and permission bits.
        if (fchown(fd_.Get(), replaced_->owner, replaced_->group) != 0) {
            // Not permitted for an ordinary user: the new file keeps ours.
        }
        if (fchmod(fd_.Get(), replaced_->mode) != 0) {
            ThrowWriteError(errno);
        }
        // The rename must not reach the disk before the data does, or a crash
        // could leave an empty file where the original was. New files have
        // nothing to lose, so they never wait.
        if (!FileSystemOrdersReplacingRename(fd_.Get()) && fdatasync(fd_.Get()) != 0) {
            ThrowWriteError(errno);
        }
    }
    if (close(fd_.Release()) != 0) {
        ThrowWriteError(errno);
    }
    if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
        ThrowCreateError(errno);
    }
    committed_ = true;
}

void OutputFile::ThrowCreateError(int errorNumber) const {
    throw FileError(FileMessage("Cannot create file", path_, errorNumber), errorNumber);
}

void OutputFile::ThrowWriteError(int errorNumber) const {
    throw FileError(FileMessage("Cannot write file", path_, errorNumber), errorNumber);
}

}  // namespace corvane::platform
