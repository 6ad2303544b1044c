#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::platform {

class Folder;

// One run per output folder. While an object of this class lives, no other
// one can be made for the same folder, by this process or another, whatever
// path names it (the lock is on the folder itself, or on Windows named after
// the folder's file ID). On POSIX systems none can be made either for a
// folder below it or above it (up to 128 levels): nested runs would write
// into one tree. Taking it also removes temporary files that a killed
// run left in the folder, and on POSIX systems reads the umask.
//
// A folder that cannot be opened (missing, not a folder, not readable) is not
// locked: writing the first file into it reports the failure.
class OutputFolderLock {
public:
    // The lock on a folder the run holds open, whatever names it now.
    // Throws FileError "Output folder "<full path>" is in use by another
    // conversion." at once when another holds the lock; never waits.
    explicit OutputFolderLock(const Folder& folder);
    ~OutputFolderLock();

    // Throws what taking the lock would throw, taking nothing and removing
    // nothing: for a dry run.
    static void Check(const Folder& folder);
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

private:
    OutputFolderLock() = default;
    // removeAbandoned: the temporary files a killed run left go.
    void Lock(int fd, const std::function<std::string()>& fullPath, bool removeAbandoned);
    void Release() noexcept;

    // What holds the lock: a file descriptor, or on Windows a named mutex's handle.
    std::intptr_t handle_ = kNoHandle;
    std::vector<std::intptr_t> above_;  // the folders above, on POSIX systems
    static constexpr std::intptr_t kNoHandle = -1;
};

}  // namespace corvane::platform
