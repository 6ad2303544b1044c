#include "reporter/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"

namespace corvane::reporter {
namespace {

constexpr std::size_t kMaxPath = 4096;

long ReadAt(int fd, char* buffer, std::size_t size, off_t offset) noexcept {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = pread(fd, buffer + total, size - total, offset + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

// Finds the first report start that follows a line end inside window.
std::size_t FirstReportStart(const char* window, std::size_t size) noexcept {
    const std::string_view text(window, size);
    std::size_t from = 0;
    while (true) {
        const std::size_t newline = text.find('\n', from);
        if (newline == std::string_view::npos) return size;
        if (text.substr(newline + 1).starts_with(kReportStartLine)) return newline + 1;
        from = newline + 1;
    }
}

// Reads the newest whole reports of the open file that fit in budget bytes into
// scratch; returns how many bytes of scratch to keep and where they start.
bool ReadKeptTail(int fd, std::size_t file_size, std::size_t budget, char* scratch,
                  const char*& kept, std::size_t& kept_size) noexcept {
    kept = scratch;
    kept_size = 0;
    if (fd < 0 || file_size == 0 || budget == 0) return true;
    if (file_size <= budget) {
        const long got = ReadAt(fd, scratch, file_size, 0);
        if (got < 0) return false;
        kept_size = static_cast<std::size_t>(got);
        return true;
    }
    // One byte more than the budget, so a report start right at the cut is seen.
    const std::size_t window = budget + 1;
    const long got = ReadAt(fd, scratch, window, static_cast<off_t>(file_size - window));
    if (got < 0) return false;
    const std::size_t start = FirstReportStart(scratch, static_cast<std::size_t>(got));
    kept = scratch + start;
    kept_size = static_cast<std::size_t>(got) - start;
    return true;
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool MakeFolders(const char* path) noexcept {
    char partial[kMaxPath];
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(partial, path, length + 1);
    for (std::size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0') continue;
        const char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
        partial[i] = saved;
    }
    return true;
}

bool AppendReportFile(const char* path, const char* temp_path, std::string_view report,
                      std::size_t limit, char* scratch, std::size_t scratch_size) noexcept {
    if (scratch_size < limit + 1) {
        errno = EINVAL;
        return false;
    }
    char folder[kMaxPath];
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
        const auto folder_length = static_cast<std::size_t>(slash - path);
        if (folder_length >= sizeof folder) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(folder, path, folder_length);
        folder[folder_length] = '\0';
        if (!MakeFolders(folder)) return false;
    }

    if (report.size() > limit) report = report.substr(0, limit);
    const std::size_t budget = limit - report.size();

    const int existing = open(path, O_RDONLY | O_CLOEXEC);
    if (existing < 0 && errno != ENOENT) return false;
    struct stat info {};
    std::size_t file_size = 0;
    if (existing >= 0) {
        if (fstat(existing, &info) != 0) {
            close(existing);
            return false;
        }
        file_size = static_cast<std::size_t>(info.st_size);
    }
    const char* kept = scratch;
    std::size_t kept_size = 0;
    const bool read_ok = ReadKeptTail(existing, file_size, budget, scratch, kept, kept_size);
    if (existing >= 0) close(existing);
    if (!read_ok) return false;

    unlink(temp_path);
    const int out = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    const bool written = fchmod(out, 0600) == 0 && WriteAll(out, kept, kept_size) &&
                         WriteAll(out, report.data(), report.size()) && fsync(out) == 0;
    const int saved_errno = errno;
    if (close(out) != 0 || !written || rename(temp_path, path) != 0) {
        const int failure = written ? errno : saved_errno;
        unlink(temp_path);
        errno = failure;
        return false;
    }
    return true;
}

std::filesystem::path StateFolder() {
    const char* state_home = std::getenv("XDG_STATE_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (state_home != nullptr && state_home[0] == '/') return std::filesystem::path(state_home) / "corvane";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') throw Error("Cannot find the home folder to save the bug report in.");
    return std::filesystem::path(home) / ".local" / "state" / "corvane";
}

std::filesystem::path ReportFilePath() { return StateFolder() / "bugreport.txt"; }

void AppendReport(const std::filesystem::path& file, std::string_view report, std::size_t limit) {
    const std::string path = file.string();
    const std::string temp_path = path + "." + std::to_string(getpid()) + ".tmp";
    std::vector<char> scratch(limit + 1);
    if (!AppendReportFile(path.c_str(), temp_path.c_str(), report, limit, scratch.data(), scratch.size())) {
        throw Error("Cannot save the bug report to \"" + path + "\". " + std::strerror(errno));
    }
}

}  // namespace corvane::reporter
