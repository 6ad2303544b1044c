#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/file_search.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

using internal::Call;
using internal::Sys;

// The error number comes by value, so errno is read at the call, before building the message can
// change it.
[[noreturn]] void ThrowFolderError(const char* action, const std::string& folder, int errorNumber) {
    throw FileError(std::string(action) + " \"" + folder + "\". " + SystemMessage(errorNumber), errorNumber);
}

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// A link, or anything else that is not a folder, where a folder is expected.
int NotAFolder(int errorNumber) { return errorNumber == ELOOP ? ENOTDIR : errorNumber; }

// What opening folder as a folder failing with errorNumber says about it. A
// folder missing on the way also fails with ENOTDIR when a file has its
// name: only something that opens as it is, not as a folder, is no folder.
FolderProblem ProblemOf(const std::string& folder, int errorNumber) {
    if (errorNumber == ENOENT) return FolderProblem::Missing;
    if (errorNumber != ENOTDIR) return FolderProblem::Other;
    const UniqueFd something(Sys(Call::OpenFolder, folder, [&] { return open(folder.c_str(), O_PATH | O_CLOEXEC); }));
    return something.IsOpen() ? FolderProblem::NotAFolder : FolderProblem::Missing;
}

// Opens a folder below folderFd without following a link at name. O_PATH:
// a folder that may be searched but not read still gives its files.
int OpenFolderBelow(int folderFd, const std::string& name, const std::string& subject) {
    return Sys(Call::OpenFolder, subject,
               [&] { return openat(folderFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// The prefix of the folder above the one prefix names: prefix less its last
// name (prefix ends in a separator).
std::string ParentPrefix(const std::string& prefix) {
    // "out/a/b/" becomes "out/a/b" and is cut after the last separator to "out/a/"; "a/" has none
    // left and gives "", the current folder; "/" stays "/".
    std::string parent = FolderName(prefix);
    const std::size_t separator = parent.find_last_of(kPathSeparator);
    parent.erase(separator == std::string::npos ? 0 : separator + 1);
    return parent;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // The empty test must come first, since back() on an empty string is undefined.
    if (path.empty() || path.back() != kPathSeparator) {
        path += kPathSeparator;
    }
    path += name;
    return path;
}

std::string FolderName(std::string_view prefix) {
    if (prefix.empty()) {
        return ".";
    }
    std::string name(prefix);
    // Stopping at one character keeps the root as "/", while "out//" becomes "out".
    while (name.size() > 1 && name.back() == kPathSeparator) {
        name.pop_back();
    }
    return name;
}

// Takes ownership of the descriptor. If fstat fails, the permission bits stay 0.
Folder::Folder(std::intptr_t handle, std::string prefix) : handle_(handle), prefix_(std::move(prefix)) {
    const int fd = static_cast<int>(handle_);
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        permissionBits_ = info.st_mode & 07777;
    }
    // An O_PATH descriptor cannot be used to read extended attributes, so the folder is named
    // through its /proc entry, which leads to the open folder even after a rename.
    defaultAcl_ = internal::HasDefaultAcl("/proc/self/fd/" + std::to_string(fd));
}

Folder::~Folder() { Close(); }

// The source is left with kNoHandle, so its destructor does not close the descriptor that now
// belongs here.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      prefix_(std::move(other.prefix_)),
      permissionBits_(other.permissionBits_),
      defaultAcl_(other.defaultAcl_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kNoHandle);
        prefix_ = std::move(other.prefix_);
        permissionBits_ = other.permissionBits_;
        defaultAcl_ = other.defaultAcl_;
    }
    return *this;
}

void Folder::Close() noexcept {
    if (handle_ != kNoHandle) {
        close(static_cast<int>(handle_));
        handle_ = kNoHandle;
    }
}

bool Folder::IsOpen() const noexcept { return handle_ != kNoHandle; }

Folder Folder::Open(std::string prefix) {
    const std::string folder = FolderName(prefix);
    UniqueFd fd(Sys(Call::OpenFolder, folder,
                    [&] { return open(prefix.empty() ? "." : prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.IsOpen()) {
        const int error = errno;
        throw FolderOpenError("Cannot open folder \"" + folder + "\". " + SystemMessage(error), error,
                              ProblemOf(folder, error), error);
    }
    return Folder(fd.Release(), std::move(prefix));
}

Folder Folder::OpenSub(const std::string& name) const {
    const std::string path = PathOf(name);
    UniqueFd fd(OpenFolderBelow(static_cast<int>(handle_), name, path));
    if (!fd.IsOpen()) {
        ThrowFolderError("Cannot open folder", path, NotAFolder(errno));
    }
    return Folder(fd.Release(), path + kPathSeparator);
}

// Tries to create first and accepts EEXIST, so there is no gap between a check and the creation.
// The open that follows decides whether what is there is a real folder: for a plain file, mkdirat
// gives EEXIST, then the open gives ENOTDIR, which is thrown.
Folder Folder::MakeSub(const std::string& name, unsigned permissionBits) const {
    const std::string path = PathOf(name);
    const int folderFd = static_cast<int>(handle_);
    if (Sys(Call::MakeFolder, path, [&] { return mkdirat(folderFd, name.c_str(), permissionBits & 07777); }) != 0 &&
        errno != EEXIST) {
        ThrowFolderError("Cannot create folder", path, errno);
    }
    UniqueFd fd(OpenFolderBelow(folderFd, name, path));
    if (!fd.IsOpen()) {
        ThrowFolderError("Cannot create folder", path, NotAFolder(errno));
    }
    return Folder(fd.Release(), path + kPathSeparator);
}

std::optional<Folder> Folder::FindSub(const std::string& name) const {
    const std::string path = PathOf(name);
    UniqueFd fd(OpenFolderBelow(static_cast<int>(handle_), name, path));
    if (!fd.IsOpen()) {
        if (errno == ENOENT) return std::nullopt;
        ThrowFolderError("Cannot create folder", path, NotAFolder(errno));
    }
    return Folder(fd.Release(), path + kPathSeparator);
}

FolderId Folder::Id() const {
    struct stat info {};
    if (fstat(static_cast<int>(handle_), &info) != 0) return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Opens ".." from the descriptor, which gives the folder that holds this one now, and keeps it
// only if its Id matches. If the parent was {5, 12} and this folder has since moved below {5, 40},
// the result is a Folder that is not open.
Folder Folder::OpenParent(const FolderId& expected) const {
    std::string prefix = ParentPrefix(prefix_);
    UniqueFd fd(Sys(Call::OpenFolder, FolderName(prefix),
                    [&] { return openat(static_cast<int>(handle_), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.IsOpen()) return {};
    Folder parent(fd.Release(), std::move(prefix));
    // Id() returns all zeros when fstat fails, so two failed lookups would compare equal; an
    // all-zero expected is therefore refused. The descriptor just opened is closed as parent goes
    // out of scope.
    if (parent.Id() != expected || expected == FolderId{}) return {};
    return parent;
}

bool Folder::HoldsRegularFile(const std::string& name) const {
    struct stat info {};
    // The call comes before S_ISREG, so info is read only once it is filled. A missing entry or
    // any other failure gives false.
    return Sys(Call::StatEntry, PathOf(name),
               [&] { return fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0 &&
           S_ISREG(info.st_mode);
}

std::optional<FileIdentity> Folder::RegularFileIdentity(const std::string& name) const {
    struct stat info {};
    if (Sys(Call::StatEntry, PathOf(name),
            [&] { return fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FolderListing Folder::List(const std::string& pattern, bool subFolders, const std::function<bool()>& stop) const {
    FolderListing listing;
    // Embedded zero bytes cannot be in any name; such a search finds nothing.
    if (pattern.empty() || pattern.find('\0') != std::string::npos) {
        return listing;
    }
    const int folderFd = static_cast<int>(handle_);
    // A plain name names one entry: itself when it exists as written, else
    // the first entry equal to it apart from case.
    const bool exactName = !HasWildcards(pattern);
    bool matching = true;
    if (exactName) {
        struct stat info {};
        if (!IsTemporaryName(pattern) && fstatat(folderFd, pattern.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            listing.matches.push_back(pattern);
            listing.listedAsFile.push_back(false);
            matching = false;
            if (!subFolders) {
                return listing;
            }
        }
    }
    const std::string folder = FolderName(prefix_);
    UniqueFd listFd(Sys(Call::ListFolder, folder,
                        [&] { return openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }));
    if (!listFd.IsOpen()) {
        ThrowFolderError("Cannot open folder", folder, errno);
    }
    const UniqueDir dir(fdopendir(listFd.Get()));
    if (!dir) {
        ThrowFolderError("Cannot open folder", folder, errno);
    }
    listFd.Release();
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (stop && stop()) {
            listing.stopped = true;
            return listing;
        }
        const std::string_view name = entry->d_name;
        if (matching && !IsTemporaryName(name) && MatchesPattern(pattern, name)) {
            listing.matches.emplace_back(name);
            listing.listedAsFile.push_back(!exactName && entry->d_type == DT_REG);
            matching = !exactName;
        }
        if (subFolders && name != "." && name != "..") {
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
                    type = DT_DIR;
                }
            }
            if (type == DT_DIR) {
                listing.subFolders.emplace_back(name);
            }
        }
        errno = 0;
    }
    if (errno != 0) {
        ThrowFolderError("Cannot open folder", folder, errno);
    }
    return listing;
}

// Keeps names that differ only in case apart, in line with kNamesIgnoreCase being false here.
std::string NameKey(std::string_view name) { return std::string(name); }

}  // namespace corvane::platform
