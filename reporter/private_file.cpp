/*
 * Writes the content to a temporary file beside the target and renames it over the target only
 * after every step has succeeded.
 */
#include "reporter/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "reporter/report_file.h"

namespace corvane::reporter {

bool WritePrivateFile(const std::filesystem::path& path, std::string_view content) {
    if (!MakeFolders(path.parent_path().c_str())) return false;
    const std::string temp = path.string() + "." + std::to_string(getpid()) + ".tmp";
    // A leftover from an earlier process with the same id would make O_EXCL fail.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace corvane::reporter
