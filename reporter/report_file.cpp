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
#include "reporter/safe_file.h"

namespace corvane::reporter {
namespace {

constexpr std::size_t kMaxPath = 4096;
// OpenExistingReport's answer when there is no report of this user to keep.
constexpr int kNoReport = -2;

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

bool IsOwnRegularFile(const struct stat& info) noexcept { return S_ISREG(info.st_mode) && info.st_uid == geteuid(); }

// Opens the existing report for reading without following a link and without
// blocking on a FIFO. Anything but a regular file of this user is never read:
// kNoReport then, and the new file replaces it. -1 with errno on failure.
int OpenExistingReport(const char* path) noexcept {
    struct stat info {};
    // Checked on the name first so that a device or FIFO is not even opened...
    if (lstat(path, &info) != 0) return errno == ENOENT ? kNoReport : -1;
    if (!IsOwnRegularFile(info)) return kNoReport;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? kNoReport : -1;
    // ...and again on the descriptor, since the name may have changed meanwhile.
    if (fstat(fd, &info) != 0) {
        const int failure = errno;
        close(fd);
        errno = failure;
        return -1;
    }
    if (IsOwnRegularFile(info)) return fd;
    close(fd);
    return kNoReport;
}

// Reads the newest whole reports of the open file that fit in budget bytes into
// scratch; kept is set to them (a part of scratch), without any text before
// the first report.
bool ReadKeptTail(int fd, std::size_t budget, char* scratch, std::string_view& kept) noexcept {
    kept = {};
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    const auto fileSize = static_cast<std::size_t>(info.st_size);
    if (fileSize == 0 || budget == 0) return true;
    if (fileSize <= budget) {
        const long got = ReadUpTo(fd, scratch, fileSize, 0);
        if (got < 0) return false;
        // Only reports are kept: whatever precedes the first one is not ours.
        const auto size = static_cast<std::size_t>(got);
        const std::size_t start =
            std::string_view(scratch, size).starts_with(kReportStartLine) ? 0 : FirstReportStart(scratch, size);
        kept = std::string_view(scratch + start, size - start);
        return true;
    }
    // One byte more than the budget, so a report start right at the cut is seen.
    const std::size_t window = budget + 1;
    const long got = ReadUpTo(fd, scratch, window, static_cast<off_t>(fileSize - window));
    if (got < 0) return false;
    const std::size_t start = FirstReportStart(scratch, static_cast<std::size_t>(got));
    kept = std::string_view(scratch + start, static_cast<std::size_t>(got) - start);
    return true;
}

bool MakeParentFolders(const char* path) noexcept {
    char folder[kMaxPath];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) return true;
    const auto folderLength = static_cast<std::size_t>(slash - path);
    if (folderLength >= sizeof folder) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    return MakeFolders(folder);
}

}  // namespace

bool AppendReportFile(const char* path, std::string_view report, std::size_t limit, char* scratch,
                      std::size_t scratchSize) noexcept {
    if (scratchSize < limit + 1) {
        errno = EINVAL;
        return false;
    }
    if (!MakeParentFolders(path)) return false;

    if (report.size() > limit) report = report.substr(0, limit);
    const std::size_t budget = limit - report.size();

    std::string_view kept;
    const int existing = OpenExistingReport(path);
    if (existing == -1) return false;
    if (existing >= 0) {
        const bool readOk = ReadKeptTail(existing, budget, scratch, kept);
        const int failure = errno;
        close(existing);
        if (!readOk) {
            errno = failure;
            return false;
        }
    }
    return ReplacePrivateFile(path, {kept, report});
}

std::filesystem::path StateFolder() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (stateHome != nullptr && stateHome[0] == '/') return std::filesystem::path(stateHome) / "corvane";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') throw Error("Cannot find the home folder to save the bug report in.");
    return std::filesystem::path(home) / ".local" / "state" / "corvane";
}

std::filesystem::path ReportFilePath() { return StateFolder() / kReportFileName; }

void AppendReport(const std::filesystem::path& file, std::string_view report, std::size_t limit) {
    const std::string path = file.string();
    std::vector<char> scratch(limit + 1);
    if (!AppendReportFile(path.c_str(), report, limit, scratch.data(), scratch.size())) {
        throw Error("Cannot save the bug report to \"" + path + "\". " + std::strerror(errno));
    }
}

}  // namespace corvane::reporter
