#include "platform/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

std::string FullPath(const std::string& folderPath) {
    std::error_code error;
    std::string full = std::filesystem::absolute(folderPath.empty() ? "." : folderPath, error).lexically_normal();
    if (error) {
        full = folderPath;
    }
    while (full.size() > 1 && full.back() == '/') {
        full.pop_back();
    }
    return full;
}

// A temporary file nobody holds locked was left by a run that was killed
// before it could remove it. Links and other kinds of entry are not ours.
void RemoveIfAbandoned(int folderFd, const char* name) {
    const UniqueFd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        return;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        unlinkat(folderFd, name, 0);
    }
}

void RemoveAbandonedTemporaryFiles(int folderFd) {
    UniqueFd listFd(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd.IsOpen()) {
        return;
    }
    const UniqueDir dir(fdopendir(listFd.Get()));
    if (!dir) {
        return;
    }
    listFd.Release();  // the listing owns it now
    while (const dirent* entry = readdir(dir.get())) {
        if (IsTemporaryName(entry->d_name)) {
            RemoveIfAbandoned(folderFd, entry->d_name);
        }
    }
}

int LockOnce(int fd, int operation) {
    int result = 0;
    do {
        result = flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

FileError InUse(const std::function<std::string()>& fullPath) {
    return FileError("Output folder \"" + fullPath() + "\" is in use by another conversion.", EWOULDBLOCK);
}

bool SameFolder(int first, int second) {
    struct stat a {};
    struct stat b {};
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder open at fd as the system names it now.
std::string PathOfOpenFolder(int fd, const Folder& folder) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? FullPath(folder.Prefix()) : path.string();
}

// How many folders above the output folder a run marks: enough for any real
// tree, while leaving the run its descriptors.
constexpr int kMostFoldersAbove = 128;

}  // namespace

// Locks the folder open at fd (taking it over) and marks the folders above
// it with shared locks; throws when another run holds any of them.
void OutputFolderLock::Lock(int fd, const std::function<std::string()>& fullPath, bool removeAbandoned) {
    if (LockOnce(fd, LOCK_EX) != 0) {
        const int errorNumber = errno;
        if (errorNumber == EWOULDBLOCK) {
            const FileError error = InUse(fullPath);
            close(fd);
            throw error;
        }
        close(fd);
        return;  // a file system without locks: convert as before
    }
    handle_ = fd;
    // A run into a folder below this one takes a shared lock on this one and
    // so cannot start while this run holds it, nor this one while that runs.
    // Neither ever waits, so two runs cannot hold each other up.
    int below = fd;
    for (int level = 0; level < kMostFoldersAbove; ++level) {
        int above = openat(below, "..", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (above < 0) above = openat(below, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);  // passed, not marked
        if (above < 0) break;
        if (SameFolder(above, below)) {  // the root
            close(above);
            break;
        }
        above_.push_back(above);
        if (LockOnce(above, LOCK_SH) != 0 && errno == EWOULDBLOCK) {
            const FileError error = InUse(fullPath);
            Release();
            throw error;
        }
        below = above;
    }
    if (removeAbandoned) RemoveAbandonedTemporaryFiles(fd);
}

void OutputFolderLock::Release() noexcept {
    for (const std::intptr_t above : above_) close(static_cast<int>(above));
    above_.clear();
    if (handle_ != kNoHandle) close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}

OutputFolderLock::OutputFolderLock(const Folder& folder) {
    internal::RefreshUmask();
    const int fd =
        openat(static_cast<int>(folder.Handle()), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    Lock(
        fd, [&] { return PathOfOpenFolder(fd, folder); }, true);
}

void OutputFolderLock::Check(const Folder& folder) {
    const int fd =
        openat(static_cast<int>(folder.Handle()), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    OutputFolderLock probe;  // released as it goes out of scope
    probe.Lock(
        fd, [&] { return PathOfOpenFolder(fd, folder); }, false);
}

OutputFolderLock::~OutputFolderLock() { Release(); }

}  // namespace corvane::platform
