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

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A temporary file nobody holds locked was left by a run that was killed
// before it could remove it. Links and other kinds of entry are not ours.
void RemoveIfAbandoned(int folderFd, const char* name) {
    const int fd = openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        unlinkat(folderFd, name, 0);
    }
    close(fd);
}

void RemoveAbandonedTemporaryFiles(int folderFd) {
    const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return;
    }
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
    if (!dir) {
        close(listFd);
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        if (IsTemporaryName(entry->d_name)) {
            RemoveIfAbandoned(folderFd, entry->d_name);
        }
    }
}

// Locks the folder open at fd (taking it over); throws when another holds it.
// cleanUp: the abandoned temporary files go.
std::intptr_t LockFolder(int fd, const std::function<std::string()>& fullPath, bool cleanUp = true) {
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int errorNumber = errno;
        close(fd);
        if (errorNumber == EWOULDBLOCK) {
            throw FileError("Output folder \"" + fullPath() + "\" is in use by another conversion.", errorNumber);
        }
        return -1;  // a file system without locks: convert as before
    }
    if (cleanUp) RemoveAbandonedTemporaryFiles(fd);
    return fd;
}

// The folder open at fd as the system names it now.
std::string PathOfOpenFolder(int fd, const Folder& folder) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? FullPath(folder.Prefix()) : path.string();
}

}  // namespace

OutputFolderLock::OutputFolderLock(const std::string& folderPath) {
    internal::RefreshUmask();
    const std::string folder = folderPath.empty() ? "." : folderPath;
    // O_NONBLOCK: a pipe put where the folder should be must not hold us.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    handle_ = LockFolder(fd, [&] { return FullPath(folderPath); });
}

OutputFolderLock::OutputFolderLock(const Folder& folder) {
    internal::RefreshUmask();
    const int fd =
        openat(static_cast<int>(folder.Handle()), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    handle_ = LockFolder(fd, [&] { return PathOfOpenFolder(fd, folder); });
}

OutputFolderLock::~OutputFolderLock() {
    if (handle_ != kNoHandle) {
        close(static_cast<int>(handle_));
    }
}

void OutputFolderLock::Check(const Folder& folder) {
    const int fd =
        openat(static_cast<int>(folder.Handle()), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::intptr_t held = LockFolder(
        fd, [&] { return PathOfOpenFolder(fd, folder); }, false);
    if (held != kNoHandle) {
        close(static_cast<int>(held));
    }
}

}  // namespace corvane::platform
