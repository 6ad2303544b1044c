/*
 * Lists the files that match an input text, going down into sub-folders if asked, and creates
 * matching folders below an output folder. ListEntries splits the text into folder part and
 * pattern, and ListFolder applies that pattern at each level, recording beside each path its
 * folder relative to the start. That relative text has the form CreateFoldersBelow takes. Paths
 * are looked up anew at each step; no folder stays open between levels.
 */
#include "platform/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file_io.h"
#include "platform/file_search.h"

namespace corvane::platform {
namespace {

std::string_view FolderPart(std::string_view inputText) {
    const std::size_t separator = inputText.rfind(kPathSeparator);
    return separator == std::string_view::npos ? std::string_view{} : inputText.substr(0, separator + 1);
}

// A folder part as a name for messages and system calls: without the
// trailing separator, "/" for the root, "." for none.
std::string FolderName(std::string_view folderPart) {
    if (folderPart.empty()) return ".";
    std::string name(folderPart);
    while (name.size() > 1 && name.back() == kPathSeparator) name.pop_back();
    return name;
}

[[noreturn]] void ThrowOpenFolder(const std::string& folder, int errorNumber) {
    throw FileError("Cannot open folder \"" + folder + "\". " + SystemMessage(errorNumber), errorNumber);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The real sub-folders of a folder (no links), in the order the system returns them.
// A folder found below the top one is opened without following a link, in
// case it was replaced by one since it was listed.
std::vector<std::string> SubFolders(const std::string& folderPart, bool top) {
    const std::string folder = FolderName(folderPart);
    // The top folder may be a link, since the user named it.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    if (fd < 0) ThrowOpenFolder(folder, errno);
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        // close may change errno, so the value is saved first. The descriptor is closed by hand
        // because a failed fdopendir does not take it over.
        const int error = errno;
        close(fd);
        ThrowOpenFolder(folder, error);
    }
    std::vector<std::string> names;
    // Cleared before each readdir, since a null result means an error only if errno was set by
    // that call.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            names.emplace_back(name);
        }
        errno = 0;
    }
    if (errno != 0) ThrowOpenFolder(folder, errno);
    return names;
}

void ListFolder(const std::string& folderPart, const std::string& relative, std::string_view pattern, bool recursive,
                std::vector<ListedEntry>& entries) {
    for (std::string& path : ListFiles(folderPart + std::string(pattern))) {
        entries.push_back({std::move(path), relative});
    }
    if (!recursive) return;
    // relative is empty only for the starting folder, so it tells SubFolders whether this is the
    // top.
    for (const std::string& name : SubFolders(folderPart, relative.empty())) {
        const std::string sub = name + kPathSeparator;
        ListFolder(folderPart + sub, relative + sub, pattern, recursive, entries);
    }
}

}  // namespace

// Uses stat, so a link to a folder is accepted.
void RequireInputFolder(std::string_view inputText) {
    const std::string folder = FolderName(FolderPart(inputText));
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) ThrowOpenFolder(folder, errno);
    if (!S_ISDIR(info.st_mode)) ThrowOpenFolder(folder, ENOTDIR);
}

std::vector<ListedEntry> ListEntries(std::string_view inputText, bool recursive) {
    const std::string_view folderPart = FolderPart(inputText);
    const std::string_view pattern = inputText.substr(folderPart.size());
    std::vector<ListedEntry> entries;
    ListFolder(std::string(folderPart), "", pattern, recursive, entries);
    return entries;
}

// Creates one level at a time: "out" with "a/b/" makes "out/a", then "out/a/b". outputFolder
// itself is not created, and an empty relativeFolder does nothing.
void CreateFoldersBelow(const std::string& outputFolder, std::string_view relativeFolder) {
    std::string path = outputFolder;
    if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
    std::size_t start = 0;
    while (start < relativeFolder.size()) {
        std::size_t end = relativeFolder.find(kPathSeparator, start);
        if (end == std::string_view::npos) end = relativeFolder.size();
        path.append(relativeFolder.substr(start, end - start));
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw FileError("Cannot create folder \"" + path + "\". " + SystemMessage(error), error);
        }
        path += kPathSeparator;
        // Skips the separator; after a last name without one, start passes the size and ends the
        // loop.
        start = end + 1;
    }
}

}  // namespace corvane::platform
