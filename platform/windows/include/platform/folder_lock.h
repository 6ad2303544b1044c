#pragma once

#include <string>

// The Windows build's output folder lock: the same interface as the POSIX
// build's header of this name (a Windows handle where that one has a file
// descriptor), which this one takes the place of in the Windows build.
namespace corvane::platform {

// One run per output folder. While an object of this class lives, no other
// one can be made for the same folder, by this process or another, whatever
// path names it (the lock is named after the folder's file ID). Taking it
// also removes temporary files that a killed run left in the folder.
//
// A folder that cannot be opened is not locked: writing the first file into
// it reports the failure.
class OutputFolderLock {
public:
    // Throws FileError "Output folder "<full path>" is in use by another
    // conversion." at once when another holds the lock; never waits.
    explicit OutputFolderLock(const std::string& folderPath);
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

private:
    void* mutex_ = nullptr;  // a named mutex, gone with the process however it ends
};

}  // namespace corvane::platform
