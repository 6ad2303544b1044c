#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

// Folders held open for the length of a run. Everything a run does after its
// start is relative to a folder it opened then: a folder renamed, removed or
// swapped for a link meanwhile is never followed to somewhere else.
namespace corvane::platform {

// The one rule that joins a folder text and a name: the separator goes
// between them unless the folder text already ends in one (on Windows also
// "/", or ":" after a drive, which end a folder part as the listing reads
// it). An empty folder text gives the separator and the name.
std::string JoinPath(std::string_view folder, std::string_view name);

// What a folder's listing found.
struct FolderListing {
    // The names that match the pattern, in the order the folder returns
    // them: "." and "..", sub-folders and links included, the program's own
    // temporary files never. A name without wildcards is looked up directly,
    // so a folder that may be searched but not read still finds it.
    std::vector<std::string> matches;
    // Per match, where the listing itself said so: true for a regular file
    // (never a link). Empty where the system does not say (Windows), and false
    // for a name looked up directly or a file system that gives no kind.
    std::vector<bool> listedAsFile;
    std::vector<std::string> subFolders;  // real sub-folders (no links), when asked for
    bool stopped = false;                 // the stop test ended the listing early
};

// What tells two folders apart while both exist: the device and node (on
// Windows the volume and file ID).
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// What Folder::Open's failure says about the folder.
enum class FolderProblem {
    Missing,     // nothing has its name, or a folder on the way is missing
    NotAFolder,  // something that is not a folder has its name
    Other,       // anything else: a permission refused on the way, ...
};

// Folder::Open's error: its message and number, what it says about the
// folder, and the error creating a file in that folder would give (on
// Windows a missing folder is a missing path there), for the messages of
// files bound for it.
class FolderOpenError : public FileError {
public:
    FolderOpenError(const std::string& message, int errorNumber, FolderProblem problem, int fileCreationError)
        : FileError(message, errorNumber), problem_(problem), fileCreationError_(fileCreationError) {}
    FolderProblem Problem() const noexcept { return problem_; }
    int FileCreationError() const noexcept { return fileCreationError_; }

private:
    FolderProblem problem_;
    int fileCreationError_;
};

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder whose names start with prefix ("" for the current
    // folder, else a path ending in a separator). A link there is followed:
    // the user named it. Throws FolderOpenError "Cannot open folder
    // "<folder>". <system message>".
    static Folder Open(std::string prefix);

    // A sub-folder, never reached through a link: a link or anything else
    // that is not a folder there is FileError "Cannot open folder "<path>".
    // Not a directory".
    Folder OpenSub(const std::string& name) const;

    // The same, made first when missing, with permissionBits less the umask
    // (or as a default ACL of this folder gives). Anything else in the way is
    // FileError "Cannot create folder "<path>". Not a directory".
    Folder MakeSub(const std::string& name, unsigned permissionBits) const;

    // What MakeSub would find, making nothing: the sub-folder when it is
    // there, none when nothing has that name; anything else in the way throws
    // MakeSub's FileError.
    std::optional<Folder> FindSub(const std::string& name) const;
    // The folder above this sub-folder, when it is still the folder expected
    // (as Id() gave it): a folder moved elsewhere meanwhile is not followed to
    // its new surroundings. Anything else, or a failure, gives a folder that
    // is not open; the caller then opens it again from a folder it holds.
    Folder OpenParent(const FolderId& expected) const;

    // Lists the names matching pattern and, when subFolders, the real
    // sub-folders. stop is asked between entries; true ends the listing.
    // Throws FileError "Cannot open folder ..." when the folder cannot be read.
    FolderListing List(const std::string& pattern, bool subFolders, const std::function<bool()>& stop) const;

    // True when name is a regular file here, not a link to one.
    bool HoldsRegularFile(const std::string& name) const;

    // Which file name is when it is a regular file here (not a link to one);
    // none otherwise.
    std::optional<FileIdentity> RegularFileIdentity(const std::string& name) const;

    bool IsOpen() const noexcept;
    // All zero when the system does not say.
    FolderId Id() const;
    const std::string& Prefix() const noexcept { return prefix_; }
    std::string PathOf(std::string_view name) const { return prefix_ + std::string(name); }
    unsigned PermissionBits() const noexcept { return permissionBits_; }
    // True when new files here take their permissions from a default ACL.
    bool HasDefaultAcl() const noexcept { return defaultAcl_; }
    // The open folder: a file descriptor (O_PATH) on POSIX systems, a handle on Windows.
    std::intptr_t Handle() const noexcept { return handle_; }

private:
    Folder(std::intptr_t handle, std::string prefix);
    void Close() noexcept;

    std::intptr_t handle_ = kNoHandle;
    std::string prefix_;
    unsigned permissionBits_ = 0;
    bool defaultAcl_ = false;
    static constexpr std::intptr_t kNoHandle = -1;
};

// The name of a folder for messages: its prefix without the trailing
// separator, "." for none.
std::string FolderName(std::string_view prefix);

// Whether this system takes names that differ only in case for one name
// (Windows), so that two such inputs would be written to one output file.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The name as this system compares names: on Windows in capitals (as file
// systems there compare them, not by any language's rules); elsewhere as it is.
std::string NameKey(std::string_view name);

}  // namespace corvane::platform
