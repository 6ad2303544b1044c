/*
 * File calls built on plain system calls and caller or stack buffers. WriteAll and ReadUpTo turn
 * partial transfers into whole ones, and the other functions rest on them. ReplacePrivateFile
 * writes a temporary file beside the target and renames it into place, so a failure at any step
 * leaves the old file as it was.
 */
#include "reporter/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reporter/safe_text.h"

namespace corvane::reporter {
namespace {

constexpr std::size_t kMaxPath = 4096;

}  // namespace

bool WriteAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

long ReadUpTo(int fd, char* buffer, std::size_t size, off_t offset) noexcept {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = offset < 0 ? read(fd, buffer + total, size - total)
                                       : pread(fd, buffer + total, size - total, offset + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // End of file is not an error; the caller sees a count smaller than size.
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

long ReadSmallFile(const char* path, char* buffer, std::size_t size) noexcept {
    if (size == 0) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // One byte is held back for the terminator. A longer file is cut without notice.
    const long length = ReadUpTo(fd, buffer, size - 1);
    close(fd);
    if (length < 0) return -1;
    buffer[length] = '\0';
    return length;
}

bool MakeFolders(const char* path) noexcept {
    char partial[kMaxPath];
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(partial, path, length + 1);
    // Starts at 1 to skip a leading slash. "/a/b" is cut at each later slash and at the end,
    // making "/a" and then "/a/b".
    for (std::size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0') continue;
        const char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
        partial[i] = saved;
    }
    return true;
}

bool ReplacePrivateFile(const char* path, std::initializer_list<std::string_view> pieces) noexcept {
    char tempBuffer[kMaxPath + 32];
    SafeText temp(tempBuffer, sizeof tempBuffer);
    temp.Add(path).Add('.').AddDecimal(static_cast<std::uint64_t>(getpid())).Add(".tmp");
    if (temp.Truncated()) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A file of that name can only be left over from an earlier process with this id.
    unlink(temp.CStr());
    // O_EXCL makes open fail if the name exists again after the unlink, so nothing already there
    // is written to.
    const int out = open(temp.CStr(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    bool written = fchmod(out, 0600) == 0;
    for (const std::string_view piece : pieces) written = written && WriteAll(out, piece);
    // Synced before the rename, so that after a power loss the new name does not stand for missing
    // data.
    written = written && fsync(out) == 0;
    // Kept because close and unlink may change errno. An error from close counts only if
    // everything before it worked.
    int failure = errno;
    const bool closed = close(out) == 0;
    if (written && !closed) failure = errno;
    if (written && closed) {
        if (rename(temp.CStr(), path) == 0) return true;
        failure = errno;
    }
    unlink(temp.CStr());
    errno = failure;
    return false;
}

bool WritePrivateFile(const std::filesystem::path& path, std::string_view content) {
    return MakeFolders(path.parent_path().c_str()) && ReplacePrivateFile(path.c_str(), {content});
}

}  // namespace corvane::reporter
