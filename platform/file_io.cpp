#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/backup_names.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

using internal::Call;
using internal::Injected;
using internal::Sys;
using internal::Umask;

std::atomic<internal::FaultInjector*> faultInjector{nullptr};
std::atomic<unsigned> fileSystemGeneration{0};
std::atomic<unsigned> cachedUmask{0};
// Set once naming an unnamed file by its descriptor was refused where /proc
// could name it (an older kernel, an unprivileged process).
std::atomic<bool> linkingNeedsProc{false};
std::once_flag umaskOnce;

// Whether the last output of this thread that could look at its final name
// late found that name taken, and in which folder. There (in place, or over
// earlier outputs) looking first saves a failed link per file. Only a hint:
// either way is safe.
struct NameTakenHint {
    int folderFd = -1;
    unsigned generation = 0;
    bool taken = false;
};
thread_local NameTakenHint nameTakenHint;

bool NameWasTaken(int folderFd) {
    return nameTakenHint.taken && nameTakenHint.folderFd == folderFd &&
           nameTakenHint.generation == fileSystemGeneration.load(std::memory_order_relaxed);
}

void NoteNameTaken(int folderFd, bool taken) {
    nameTakenHint = {folderFd, fileSystemGeneration.load(std::memory_order_relaxed), taken};
}

std::string FileMessage(const char* action, const std::string& path, int errorNumber) {
    return std::string(action) + " \"" + path + "\". " + SystemMessage(errorNumber);
}

[[noreturn]] void ThrowFileError(const char* action, const std::string& path, int errorNumber) {
    throw FileError(FileMessage(action, path, errorNumber), errorNumber);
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

// Reading the umask through /proc leaves it alone; setting it to read it
// back would change it for every thread for a moment.
unsigned ReadUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
        }
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask & 0777;
}

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// "folder/name" -> "folder/", "name" -> "".
std::string FolderOf(const std::string& path) {
    const std::size_t split = path.rfind('/');
    return split == std::string::npos ? std::string() : path.substr(0, split + 1);
}

std::string TemporaryPath(const std::string& folder) { return folder + internal::NewTemporaryName(); }

// Naming an unnamed file goes through /proc/self/fd, which must be there.
bool CanNameUnnamedFiles() {
    static const bool available = access("/proc/self/fd", X_OK) == 0;
    return available;
}

// ext4 (auto_da_alloc, the default) and btrfs write a file's data before
// committing a rename that replaces another file, and tmpfs has no disk, so
// a crash cannot leave an empty file in place of the original there.
// Elsewhere we wait for the data. Learnt once per file system and thread.
bool FileSystemOrdersReplacingRename(int fd, std::uint64_t device, const std::string& subject) {
    struct Known {
        std::uint64_t device;
        unsigned generation;
        bool orders;
    };
    thread_local std::optional<Known> known;
    const unsigned generation = fileSystemGeneration.load(std::memory_order_relaxed);
    if (known && known->device == device && known->generation == generation) {
        return known->orders;
    }
    struct statfs info {};
    if (Sys(Call::Statfs, subject, [&] { return fstatfs(fd, &info); }) != 0) {
        return false;
    }
    const bool orders =
        info.f_type == EXT4_SUPER_MAGIC || info.f_type == BTRFS_SUPER_MAGIC || info.f_type == TMPFS_MAGIC;
    known = Known{device, generation, orders};
    return orders;
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t NanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

timespec TimespecOf(std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / kNanosecondsPerSecond;
    std::int64_t rest = nanoseconds % kNanosecondsPerSecond;
    if (rest < 0) {  // before 1970: the nanoseconds still count forward
        --seconds;
        rest += kNanosecondsPerSecond;
    }
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest);
    return time;
}

// A hard link the file system or the kernel's link rules refuse, where
// renaming the file away still works.
bool IsLinkRefused(int errorNumber) {
    return errorNumber == EPERM || errorNumber == EMLINK || errorNumber == ENOTSUP || errorNumber == EOPNOTSUPP ||
           errorNumber == EXDEV;
}

}  // namespace

bool internal::HasDefaultAcl(const std::string& folder) {
    return getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
}

namespace {

bool IsCopiedAttribute(std::string_view name) {
    return name == "system.posix_acl_access" || name.rfind("user.", 0) == 0;
}

// Attributes this user may not set, or the file system cannot hold, are
// left out, as cp -p does.
bool IsUnsettableAttributeError(int errorNumber) {
    return errorNumber == EPERM || errorNumber == ENOTSUP || errorNumber == EOPNOTSUPP || errorNumber == EACCES ||
           errorNumber == ENOSPC || errorNumber == E2BIG;
}

}  // namespace

namespace internal {

bool Injected(Call call, const std::string& subject) {
    FaultInjector* injector = faultInjector.load(std::memory_order_acquire);
    if (injector == nullptr) {
        return false;
    }
    const int errorNumber = injector->Before(call, subject);
    if (errorNumber == 0) {
        return false;
    }
    errno = errorNumber;
    return true;
}

unsigned Umask() {
    std::call_once(umaskOnce, [] { cachedUmask.store(ReadUmask()); });
    return cachedUmask.load();
}

void SetFaultInjector(FaultInjector* injector) {
    faultInjector.store(injector, std::memory_order_release);
    fileSystemGeneration.fetch_add(1, std::memory_order_relaxed);
}

void RefreshUmask() {
    std::call_once(umaskOnce, [] {});  // a first use after this keeps this reading
    cachedUmask.store(ReadUmask());
}

}  // namespace internal

std::string SystemMessage(int errorNumber) { return std::system_category().message(errorNumber); }

// ---------------------------------------------------------------------------

struct InputFile::Impl {
    void Open(int folderFd, const std::string& name, int extraFlags);

    std::string path;
    UniqueFd fd;
    struct stat info {};
    std::uint64_t position = 0;
    bool atEnd = false;
};

void InputFile::Impl::Open(int folderFd, const std::string& name, int extraFlags) {
    // O_NONBLOCK: a pipe without a writer, or a device, must not hold the run.
    fd = UniqueFd(Sys(Call::OpenInput, path, [&] {
        return openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
    }));
    if (!fd.IsOpen()) {
        if (errno == ENXIO) {
            atEnd = true;  // a socket, or a device without a driver: nothing to read
            return;
        }
        if (errno == ELOOP && (extraFlags & O_NOFOLLOW) != 0) {
            info.st_mode = S_IFLNK;  // a link put in the file's place: passed over, never followed
            atEnd = true;
            return;
        }
        ThrowFileError("Cannot open file", path, errno);
    }
    if (Sys(Call::StatInput, path, [&] { return fstat(fd.Get(), &info); }) != 0) {
        ThrowFileError("Cannot open file", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        atEnd = true;
        return;
    }
    constexpr off_t kReadAheadWorthAsking = 4 * 1024 * 1024;
    if (info.st_size >= kReadAheadWorthAsking) {
        posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

InputFile::InputFile(const Folder& folder, const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->path = folder.PathOf(name);
    impl_->Open(static_cast<int>(folder.Handle()), name, O_NOFOLLOW);
}

void InputFile::Rewind() {
    Impl& in = *impl_;
    if (!in.fd.IsOpen() || !S_ISREG(in.info.st_mode)) {
        return;
    }
    if (lseek(in.fd.Get(), 0, SEEK_SET) != 0) {
        ThrowFileError("Cannot read file", in.path, errno);
    }
    in.position = 0;
    in.atEnd = false;
}

void InputFile::ConfirmUnchanged() const {
    const Impl& in = *impl_;
    if (!in.fd.IsOpen() || !S_ISREG(in.info.st_mode)) {
        return;
    }
    struct stat now {};
    if (Sys(Call::RestatInput, in.path, [&] { return fstat(in.fd.Get(), &now); }) != 0) {
        ThrowFileError("Cannot read file", in.path, errno);
    }
    if (now.st_size != in.info.st_size || now.st_mtim.tv_sec != in.info.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != in.info.st_mtim.tv_nsec || in.position != static_cast<std::uint64_t>(in.info.st_size)) {
        throw FileError("File \"" + in.path + "\" changed while it was read.", EAGAIN);
    }
}

InputFile::~InputFile() = default;

bool InputFile::IsRegularFile() const noexcept { return S_ISREG(impl_->info.st_mode); }

FileIdentity InputFile::Identity() const noexcept { return IdentityOf(impl_->info); }

unsigned InputFile::PermissionBits() const noexcept { return impl_->info.st_mode & 0777; }

std::uint64_t InputFile::Size() const noexcept { return static_cast<std::uint64_t>(impl_->info.st_size); }

FileTimes InputFile::Times() const noexcept {
    return {NanosecondsOf(impl_->info.st_atim), NanosecondsOf(impl_->info.st_mtim)};
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    Impl& in = *impl_;
    if (in.atEnd || size == 0) {
        return 0;
    }
    ssize_t got = Sys(Call::Read, in.path, [&] { return read(in.fd.Get(), buffer, size); });
    if (got < 0 && errno == EAGAIN) {
        // Opened without waiting; a read of a regular file waits as usual (a
        // lease break, say). Asked only when it happens: it rarely does.
        if (Sys(Call::Fcntl, in.path, [&] { return fcntl(in.fd.Get(), F_SETFL, O_RDONLY); }) != 0) {
            ThrowFileError("Cannot open file", in.path, errno);
        }
        got = Sys(Call::Read, in.path, [&] { return read(in.fd.Get(), buffer, size); });
    }
    if (got < 0) {
        ThrowFileError("Cannot read file", in.path, errno);
    }
    in.position += static_cast<std::uint64_t>(got);
    // A short read that reaches the size the file had when opened is its end:
    // no second call to hear it again.
    if (got == 0 ||
        (static_cast<std::size_t>(got) < size && in.position >= static_cast<std::uint64_t>(in.info.st_size))) {
        in.atEnd = true;
    }
    return static_cast<std::size_t>(got);
}

// ---------------------------------------------------------------------------

void OutputFile::ThrowCreateError(const std::string& path, int errorNumber) {
    ThrowFileError("Cannot create file", path, errorNumber);
}

struct OutputFile::Impl {
    ~Impl() {
        fd.Reset();
        if (!committed && !linkedPath.empty()) {
            unlinkat(dirFd, linkedPath.c_str(), 0);
        }
    }

    [[noreturn]] void ThrowCreateError(int errorNumber) const {
        ThrowFileError("Cannot create file", path, errorNumber);
    }
    [[noreturn]] void ThrowWriteError(int errorNumber) const { ThrowFileError("Cannot write file", path, errorNumber); }

    void Inspect();
    bool TakeFreeName();
    void Create();
    void CreateNamed();
    void SetPermissions();
    void CopyAttributes();
    void PrepareForName();
    int LinkAt(const std::string& linkName);
    void GiveName();
    void CloseWritten();
    void SetTimes();

    // Where a backup goes: its name relative to dirFd, and N for a numbered one.
    struct BackupTarget {
        std::string name;
        unsigned long number = 0;  // 0: a simple backup
    };
    std::optional<BackupTarget> ChooseBackup() const;
    std::string BackupName(const BackupTarget& target) const;
    unsigned long HighestBackupNumber() const;
    BackupNumbers::Highest ReadBackupNumbers() const;
    [[noreturn]] void ThrowBackupError(const std::string& backupName, int errorNumber) const;
    void MakeBackup();
    bool MoveAway(const std::string& backupName, bool mayReplace);

    struct Replaced {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };

    std::string path;           // the final name as the user sees it, for messages
    int dirFd = AT_FDCWD;       // the folder the file goes into, or the current one when path says where
    std::string name;           // the final name relative to dirFd
    std::string tmpFolder;      // what temporary names start with, relative to dirFd
    std::string attributePath;  // the final name for the calls that take only a path
    unsigned permissionsIfNew = 0666;
    bool defaultAcl = false;      // the folder gives new files a default ACL
    bool kernelSetsMode = false;  // created with its final mode, which the default ACL shaped
    bool nameTaken = false;       // something (of any kind) stands at the final name
    bool targetLookedAt = true;   // Inspect ran: nameTaken and replaced are known
    std::optional<Replaced> replaced;
    UniqueFd fd;
    struct stat info {};     // of the file being written
    std::string linkedPath;  // the name our file has before Commit ends, removed if it fails
    bool committed = false;
    BackupChoice backup;
    BackupNumbers* numbers = nullptr;  // what the run knows of numbered backups
    const Folder* folder = nullptr;    // the open folder, when given one
    std::optional<FileTimes> times;
    std::string movedAwayTo;  // the backup name the replaced file was renamed to, until the new file takes its place
};

// What stands at the final name decides what the new file keeps. Links are
// not followed: the name itself is replaced.
void OutputFile::Impl::Inspect() {
    struct stat existing {};
    if (Sys(Call::StatTarget, path, [&] { return fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW); }) !=
        0) {
        if (errno != ENOENT) {
            ThrowCreateError(errno);
        }
        return;  // a missing folder shows up when the file is created
    }
    nameTaken = true;
    if (S_ISDIR(existing.st_mode)) {
        ThrowCreateError(EISDIR);
    }
    if (S_ISREG(existing.st_mode)) {
        // A file we may not write stays as it is, as it would if opened for writing.
        if (Sys(Call::Access, path, [&] { return faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS); }) != 0) {
            ThrowCreateError(errno);
        }
        // Set-user and set-group bits are dropped, as a write into the file would.
        replaced = Replaced{existing.st_mode & 0777, existing.st_uid, existing.st_gid};
    }
}

void OutputFile::Impl::Create() {
    if (CanNameUnnamedFiles()) {
        const std::string where = tmpFolder.empty() ? "." : tmpFolder;
        // Where a default ACL decides, the kernel shapes it with the mode the
        // file is created with; elsewhere the file stays private until Commit.
        kernelSetsMode = defaultAcl && !nameTaken;
        const mode_t mode = kernelSetsMode ? static_cast<mode_t>(permissionsIfNew & 0777) : 0600;
        fd = UniqueFd(Sys(Call::CreateUnnamed, path,
                          [&] { return openat(dirFd, where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
        if (!fd.IsOpen()) kernelSetsMode = false;
        if (!fd.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            ThrowCreateError(errno);
        }
    }
    if (!fd.IsOpen()) {
        CreateNamed();
    }
    if (Sys(Call::StatOutput, path, [&] { return fstat(fd.Get(), &info); }) != 0) {
        ThrowCreateError(errno);
    }
}

// Where the file system has no unnamed files: a temporary name, locked while
// we hold it so that another run does not take it for one left behind.
void OutputFile::Impl::CreateNamed() {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = TemporaryPath(tmpFolder);
        fd = UniqueFd(Sys(Call::CreateNamed, path, [&] {
            return openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          0600);
        }));
        if (fd.IsOpen()) {
            linkedPath = std::move(candidate);
            flock(fd.Get(), LOCK_EX | LOCK_NB);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    ThrowCreateError(errno);
}

// Owner and permission bits of the replaced file, or the new file's own.
void OutputFile::Impl::SetPermissions() {
    // A default ACL takes the place of the umask, as for any new file there.
    mode_t mode = static_cast<mode_t>(permissionsIfNew & 0777 & ~(defaultAcl ? 0u : Umask()));
    if (!replaced && kernelSetsMode) {
        return;
    }
    if (replaced) {
        mode = replaced->mode;
        if (replaced->owner != info.st_uid || replaced->group != info.st_gid) {
            // Not permitted for an ordinary user: the new file keeps ours.
            Sys(Call::Fchown, path, [&] { return fchown(fd.Get(), replaced->owner, replaced->group); });
        }
    }
    if ((info.st_mode & 07777) == mode) {
        return;
    }
    if (Sys(Call::Fchmod, path, [&] { return fchmod(fd.Get(), mode); }) != 0) {
        ThrowWriteError(errno);
    }
    info.st_mode = (info.st_mode & ~static_cast<mode_t>(07777)) | mode;  // a later call compares with this
}

// The replaced file's ACL and user.* attributes. Set after the mode, since
// setting the mode would rewrite the ACL's mask.
void OutputFile::Impl::CopyAttributes() {
    std::vector<char> names(1024);
    ssize_t length = 0;
    for (;;) {
        length =
            Sys(Call::Listxattr, path, [&] { return llistxattr(attributePath.c_str(), names.data(), names.size()); });
        if (length >= 0) {
            break;
        }
        if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            return;
        }
        if (errno != ERANGE) {
            ThrowWriteError(errno);
        }
        names.resize(names.size() * 4);
    }
    std::vector<char> value(256);
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (!IsCopiedAttribute(name)) {
            continue;
        }
        ssize_t size = 0;
        for (;;) {
            size = Sys(Call::Getxattr, path,
                       [&] { return lgetxattr(attributePath.c_str(), name.c_str(), value.data(), value.size()); });
            if (size >= 0 || errno != ERANGE) {
                break;
            }
            value.resize(value.size() * 4);
        }
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            ThrowWriteError(errno);
        }
        const auto valueSize = static_cast<std::size_t>(size);
        if (Sys(Call::Fsetxattr, path, [&] { return fsetxattr(fd.Get(), name.c_str(), value.data(), valueSize, 0); }) !=
                0 &&
            !IsUnsettableAttributeError(errno)) {
            ThrowWriteError(errno);
        }
    }
}

// Gives the unnamed file linkName in the output folder; -1 with errno set
// (EEXIST when the name is taken) where that fails.
int OutputFile::Impl::LinkAt(const std::string& linkName) {
    return Sys(Call::Linkat, path, [&] {
        // The descriptor itself where the kernel lets its opener name it
        // (or the process may name any file): no walk through /proc.
        if (!linkingNeedsProc.load(std::memory_order_relaxed)) {
            const int result = linkat(fd.Get(), "", dirFd, linkName.c_str(), AT_EMPTY_PATH);
            if (result == 0 || errno != ENOENT) {
                return result;
            }
        }
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd.Get());
        const int result = linkat(AT_FDCWD, procPath.c_str(), dirFd, linkName.c_str(), AT_SYMLINK_FOLLOW);
        if (result == 0) {
            linkingNeedsProc.store(true, std::memory_order_relaxed);
        }
        return result;
    });
}

// Links the complete file in: straight at the final name when that was free,
// else at a temporary name that rename then moves over whatever stands there
// (never following it). A named temporary file already has its name.
void OutputFile::Impl::GiveName() {
    if (!linkedPath.empty()) {
        return;
    }
    if (!nameTaken) {
        if (LinkAt(name) == 0) {
            linkedPath = name;
            return;
        }
        if (errno != EEXIST) {
            ThrowCreateError(errno);
        }
    }
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = TemporaryPath(tmpFolder);
        if (LinkAt(candidate) == 0) {
            linkedPath = std::move(candidate);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    ThrowCreateError(errno);
}

void OutputFile::Impl::SetTimes() {
    if (!times) {
        return;
    }
    const timespec both[2] = {TimespecOf(times->access), TimespecOf(times->modification)};
    if (Sys(Call::SetTimes, path, [&] { return futimens(fd.Get(), both); }) != 0) {
        ThrowWriteError(errno);
    }
}

void OutputFile::Impl::ThrowBackupError(const std::string& backupName, int errorNumber) const {
    std::string message = "Cannot back up file \"" + path + "\"";
    if (!backupName.empty()) {
        // As the user sees it: the final name's folder part, then the backup's name in it.
        message += " as \"" + path.substr(0, path.size() - (name.size() - tmpFolder.size())) +
                   backupName.substr(tmpFolder.size()) + "\"";
    }
    throw FileError(message + ". " + SystemMessage(errorNumber), errorNumber);
}

std::string OutputFile::Impl::BackupName(const BackupTarget& target) const {
    if (target.number == 0) {
        return name + backup.suffix;
    }
    return NumberedBackupName(name, target.number);
}

// The highest N of the numbered backups of the final name; 0 for none.
unsigned long OutputFile::Impl::HighestBackupNumber() const {
    const std::string base = name.substr(tmpFolder.size());
    const auto read = [this] { return ReadBackupNumbers(); };
    if (numbers != nullptr && folder != nullptr) {
        return numbers->HighestFor(folder->Id(), base, read);
    }
    const BackupNumbers::Highest highest = read();
    const auto found = highest.find(base);
    return found == highest.end() ? 0 : found->second;
}

// The highest N of every name's numbered backups in the final name's folder.
BackupNumbers::Highest OutputFile::Impl::ReadBackupNumbers() const {
    const std::string where = tmpFolder.empty() ? "." : tmpFolder;
    UniqueFd listFd(Sys(Call::ListBackups, path,
                        [&] { return openat(dirFd, where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }));
    if (!listFd.IsOpen()) {
        ThrowBackupError("", errno);
    }
    DIR* const dir = fdopendir(listFd.Get());
    if (dir == nullptr) {
        ThrowBackupError("", errno);
    }
    listFd.Release();
    BackupNumbers::Highest highest;
    std::string base;
    unsigned long number = 0;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (SplitNumberedBackup(entry->d_name, base, number)) {
            unsigned long& known = highest[base];
            known = std::max(known, number);
        }
        errno = 0;
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        ThrowBackupError("", readError);
    }
    return highest;
}

// Where what stands at the final name would be kept; none when nothing does.
std::optional<OutputFile::Impl::BackupTarget> OutputFile::Impl::ChooseBackup() const {
    if (backup.control == BackupControl::None) {
        return std::nullopt;
    }
    struct stat existing {};
    if (fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowBackupError("", errno);
    }
    BackupTarget target;
    if (backup.control != BackupControl::Simple) {
        const unsigned long highest = HighestBackupNumber();
        if (backup.control == BackupControl::Numbered || highest != 0) {
            target.number = highest + 1;
        }
    }
    target.name = BackupName(target);
    return target;
}

// The replaced file renamed to its backup name, never following a link;
// false when that name is taken and may not be replaced.
bool OutputFile::Impl::MoveAway(const std::string& backupName, bool mayReplace) {
    const int result = Sys(Call::MoveBackup, path, [&] {
        if (mayReplace) {
            return renameat(dirFd, name.c_str(), dirFd, backupName.c_str());
        }
        const int moved = renameat2(dirFd, name.c_str(), dirFd, backupName.c_str(), RENAME_NOREPLACE);
        if (moved == 0 || errno != EINVAL) {
            return moved;
        }
        // A file system without RENAME_NOREPLACE: the run's lock keeps other runs out meanwhile.
        struct stat taken {};
        if (fstatat(dirFd, backupName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return renameat(dirFd, name.c_str(), dirFd, backupName.c_str());
    });
    if (result == 0) {
        movedAwayTo = backupName;
        return true;
    }
    if (errno == EEXIST && !mayReplace) {
        return false;
    }
    ThrowBackupError(backupName, errno);
}

// Keeps what stands at the final name before the new file replaces it: a
// second hard link at the backup name (the old file stays where it is should
// anything fail), or, where links are refused, the file renamed there.
void OutputFile::Impl::MakeBackup() {
    std::optional<BackupTarget> target = ChooseBackup();
    if (!target) {
        return;
    }
    constexpr int kAttempts = 100;
    if (target->number != 0) {
        const auto made = [&] {
            if (numbers != nullptr && folder != nullptr) {
                numbers->Made(folder->Id(), name.substr(tmpFolder.size()), target->number);
            }
        };
        // Numbered: a name taken meanwhile moves on to the next number.
        for (int attempt = 0; attempt < kAttempts; ++attempt, ++target->number) {
            target->name = BackupName(*target);
            if (Sys(Call::LinkBackup, path,
                    [&] { return linkat(dirFd, name.c_str(), dirFd, target->name.c_str(), 0); }) == 0) {
                made();
                return;
            }
            if (errno == EEXIST) {
                continue;
            }
            if (!IsLinkRefused(errno)) {
                ThrowBackupError(target->name, errno);
            }
            if (MoveAway(target->name, false)) {
                made();
                return;
            }
        }
        ThrowBackupError(target->name, EEXIST);
    }
    // Simple: an older backup there is replaced in one step by a link made
    // under a temporary name (removed by the next run should this one die).
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = TemporaryPath(tmpFolder);
        if (Sys(Call::LinkBackup, path, [&] { return linkat(dirFd, name.c_str(), dirFd, candidate.c_str(), 0); }) !=
            0) {
            if (errno == EEXIST) {
                continue;
            }
            if (!IsLinkRefused(errno)) {
                ThrowBackupError(target->name, errno);
            }
            MoveAway(target->name, true);
            return;
        }
        const int moved = Sys(Call::MoveBackup, path,
                              [&] { return renameat(dirFd, candidate.c_str(), dirFd, target->name.c_str()); });
        const int moveError = errno;
        // Also after a rename that did nothing: the backup name was already this file.
        unlinkat(dirFd, candidate.c_str(), 0);
        if (moved != 0) {
            ThrowBackupError(target->name, moveError);
        }
        return;
    }
    ThrowBackupError(target->name, EEXIST);
}

OutputFile::OutputFile(std::string path, unsigned permissionsIfNew) : impl_(std::make_unique<Impl>()) {
    IgnoreFileSizeSignal();
    Impl& out = *impl_;
    out.path = std::move(path);
    out.name = out.path;
    out.attributePath = out.path;
    out.tmpFolder = FolderOf(out.path);
    out.defaultAcl = internal::HasDefaultAcl(out.tmpFolder.empty() ? "." : out.tmpFolder);
    out.permissionsIfNew = permissionsIfNew;
    out.Inspect();
    out.Create();
}

OutputFile::OutputFile(const Folder& folder, const std::string& name, unsigned permissionsIfNew, TargetCheck check)
    : impl_(std::make_unique<Impl>()) {
    IgnoreFileSizeSignal();
    Impl& out = *impl_;
    out.path = folder.PathOf(name);
    out.dirFd = static_cast<int>(folder.Handle());
    out.name = name;
    out.folder = &folder;
    out.attributePath = "/proc/self/fd/" + std::to_string(out.dirFd) + "/" + name;
    out.defaultAcl = folder.HasDefaultAcl();
    out.permissionsIfNew = permissionsIfNew;
    // A default ACL shapes a new file as it is made: what it replaces must be known first.
    out.targetLookedAt = check == TargetCheck::First || out.defaultAcl || NameWasTaken(out.dirFd);
    if (out.targetLookedAt) {
        out.Inspect();
        if (check == TargetCheck::AtCommit) {
            NoteNameTaken(out.dirFd, out.nameTaken);
        }
    }
    out.Create();
}

void OutputFile::CheckName(const Folder& folder, const std::string& name) {
    Impl out;
    out.path = folder.PathOf(name);
    out.dirFd = static_cast<int>(folder.Handle());
    out.name = name;
    out.Inspect();
}

std::optional<std::string> OutputFile::BackupName(const Folder& folder, const std::string& name,
                                                  const BackupChoice& backup, BackupNumbers* numbers) {
    Impl out;
    out.path = folder.PathOf(name);
    out.dirFd = static_cast<int>(folder.Handle());
    out.name = name;
    out.folder = &folder;
    out.numbers = numbers;
    out.backup = backup;
    const std::optional<Impl::BackupTarget> target = out.ChooseBackup();
    if (!target) {
        return std::nullopt;
    }
    if (target->number == 0) {
        // Renaming a file over a folder fails.
        struct stat taken {};
        if (fstatat(out.dirFd, target->name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(taken.st_mode)) {
            out.ThrowBackupError(target->name, EISDIR);
        }
    }
    return folder.PathOf(target->name);
}

void OutputFile::KeepReplaced(const BackupChoice& backup, BackupNumbers* numbers) {
    impl_->backup = backup;
    impl_->numbers = numbers;
}

void OutputFile::SetTimes(const FileTimes& times) { impl_->times = times; }

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view bytes) {
    Impl& out = *impl_;
    while (!bytes.empty()) {
        const ssize_t written =
            Sys(Call::Write, out.path, [&] { return write(out.fd.Get(), bytes.data(), bytes.size()); });
        if (written < 0) {
            out.ThrowWriteError(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The permissions, attributes and times the file takes its name with, its
// data on the disk first where that is needed.
void OutputFile::Impl::PrepareForName() {
    SetPermissions();
    if (replaced) {
        CopyAttributes();
        // The rename must not reach the disk before the data does, or a crash
        // could leave an empty file where the original was. New files have
        // nothing to lose, so they never wait.
        if (!FileSystemOrdersReplacingRename(fd.Get(), info.st_dev, path) &&
            Sys(Call::Fsync, path, [&] { return fdatasync(fd.Get()); }) != 0) {
            ThrowWriteError(errno);
        }
    }
    SetTimes();
}

// Where the final name was not looked at first, it is now. An unnamed file,
// ready as a new one, takes the name if it is free: true. Otherwise what
// stands there is looked at as the constructor would have (a folder there
// throws), and the caller replaces it as usual.
bool OutputFile::Impl::TakeFreeName() {
    if (targetLookedAt) {
        return false;
    }
    targetLookedAt = true;
    if (linkedPath.empty()) {
        PrepareForName();
        if (LinkAt(name) == 0) {
            linkedPath = name;
            NoteNameTaken(dirFd, false);
            return true;
        }
        if (errno != EEXIST) {
            ThrowCreateError(errno);
        }
    }
    Inspect();
    NoteNameTaken(dirFd, nameTaken);
    return false;
}

// A failed close can be the first report of a failed write (NFS); on Linux
// the descriptor is gone even then, and EINTR is no failure.
void OutputFile::Impl::CloseWritten() {
    int closeError = 0;
    if (Injected(Call::Close, path)) {
        closeError = errno;
        fd.Reset();
    } else if (close(fd.Release()) != 0 && errno != EINTR) {
        closeError = errno;
    }
    if (closeError != 0) {
        ThrowWriteError(closeError);
    }
}

void OutputFile::Commit() {
    Impl& out = *impl_;
    if (!out.TakeFreeName()) {
        out.PrepareForName();
        out.GiveName();
    }
    out.CloseWritten();
    if (out.linkedPath != out.name) {
        out.MakeBackup();
        if (Sys(Call::Rename, out.path,
                [&] { return renameat(out.dirFd, out.linkedPath.c_str(), out.dirFd, out.name.c_str()); }) != 0) {
            const int renameError = errno;
            if (!out.movedAwayTo.empty()) {
                renameat(out.dirFd, out.movedAwayTo.c_str(), out.dirFd, out.name.c_str());
            }
            out.ThrowCreateError(renameError);
        }
    }
    out.committed = true;
}

FileIdentity OutputFile::Identity() const noexcept { return IdentityOf(impl_->info); }

}  // namespace corvane::platform
