#pragma once

#include <cerrno>
#include <string>

// What the file layer shares within platform/ and with its tests: the one
// place every file-system call of InputFile and OutputFile passes, so a test
// can make any of them fail, and the cached umask. On Windows the calls that
// do the same work pass under the same names (OpenFolder, MakeFolder,
// ListFolder, StatEntry, OpenInput, Read, CreateNamed, Write, Fsync, Rename
// and the backups' calls), and an injected failure is a Win32 error code.
namespace corvane::platform::internal {

enum class Call {
    // folders
    OpenFolder,  // a sub-folder, or the input or output folder at the start
    MakeFolder,
    ListFolder,
    StatEntry,  // the file test of a listed name
    // reading an input
    OpenInput,
    StatInput,
    Fcntl,
    Read,
    RestatInput,  // after reading: did the file change meanwhile?
    // writing an output
    StatTarget,  // what stands at the final name
    Access,
    CreateUnnamed,  // an O_TMPFILE file in the output folder
    CreateNamed,    // a temporary file with a name, where unnamed ones are refused
    StatOutput,     // the file being written
    Write,
    Fchown,
    Fchmod,
    Listxattr,
    Getxattr,
    Fsetxattr,
    Statfs,
    Fsync,
    Linkat,
    Close,
    Rename,
    // keeping what an output replaces, and the input's times
    ListBackups,  // reading the output folder for numbered backups
    LinkBackup,   // the backup as a second hard link
    MoveBackup,   // a hard link put at the backup name, or the replaced file renamed there
    SetTimes,
};

// Consulted before each call; a non-zero errno makes the call fail with it
// without reaching the system. subject: the path the call concerns (the
// input's or the output's name as the caller gave it).
class FaultInjector {
public:
    virtual ~FaultInjector() = default;
    virtual int Before(Call call, const std::string& subject) = 0;
};

// Installs injector (nullptr: none) for the whole process. Also forgets what
// was learnt about file systems, so the injector sees every call.
void SetFaultInjector(FaultInjector* injector);

// True when the installed injector fails this call; errno is then set.
bool Injected(Call call, const std::string& subject);

// Runs a system call through the fault injector, repeating it when a signal
// interrupted it.
template <typename Function>
auto Sys(Call call, const std::string& subject, Function function) -> decltype(function()) {
    if (Injected(call, subject)) {
        return -1;
    }
    for (;;) {
        const auto result = function();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// A fresh name that IsTemporaryName takes: ".corvane-", 16 random hex
// digits, ".tmp".
std::string NewTemporaryName();

// True when new files in folder take their permissions from a default ACL.
bool HasDefaultAcl(const std::string& folder);

// The process's umask as last read.
unsigned Umask();

// Reads the process's umask again; new files' permissions are masked by it.
// A run does this when it takes its folder lock.
void RefreshUmask();

}  // namespace corvane::platform::internal
