/*
 * Reads and writes the standard streams and a scratch file through POSIX descriptors. Both kinds
 * share one read helper and one write loop, so interrupted calls are retried and failures become
 * an Error with the stream's text and the system's message. The scratch file has a single offset
 * for reading and writing, so its content is written first, then Rewind is called, then it is
 * read.
 */
#include "cli/byte_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "platform/file_io.h"

namespace corvane::cli::streams {
namespace {

[[noreturn]] void Fail(const std::string& what, int errorNumber) {
    throw Error(what + ". " + platform::SystemMessage(errorNumber));
}

// Returns after the first successful read, which may give fewer bytes than asked; 0 means the end
// for a nonzero size.
std::size_t ReadSome(int fd, char* buffer, std::size_t size, const char* what) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) Fail(what, errno);
    }
}

void WriteAll(int fd, std::string_view bytes, const char* what) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so EIO is reported; retrying it could loop forever.
        if (put <= 0) Fail(what, put < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty or relative TMPDIR is ignored in favour of /tmp.
    return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

// A file without a name where the file system allows it; otherwise a name
// only its owner may open, removed at once.
int OpenPrivateFile() {
    const std::string folder = TemporaryFolder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Any failure here, not just a missing O_TMPFILE feature, leads to the named file, and its
    // error is the one reported.
    if (fd >= 0) return fd;
    std::string name = folder + "/corvane-stdin-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Fail("Cannot create a temporary file in \"" + folder + "\"", errno);
    // The open descriptor keeps the data alive without the name; closing it releases the space.
    unlink(name.c_str());
    return fd;
}

int Descriptor(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

std::size_t ReadStandardInput(char* buffer, std::size_t size) {
    return ReadSome(STDIN_FILENO, buffer, size, "Cannot read standard input");
}

bool StandardInputIsStandardOutput() {
    struct stat input {};
    struct stat output {};
    // Checking the type of the input is enough, since equal device and inode make the output the
    // same file. If either fstat fails, the answer is false.
    return fstat(STDIN_FILENO, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(input.st_mode) &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

void WriteStandardOutput(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes, "Cannot write standard output"); }

PrivateTemporaryFile::PrivateTemporaryFile()
    : handle_(reinterpret_cast<void*>(static_cast<std::intptr_t>(OpenPrivateFile()))) {}

PrivateTemporaryFile::~PrivateTemporaryFile() { close(Descriptor(handle_)); }

void PrivateTemporaryFile::Write(std::string_view bytes) {
    WriteAll(Descriptor(handle_), bytes, "Cannot write the temporary copy of standard input");
}

void PrivateTemporaryFile::Rewind() {
    if (lseek(Descriptor(handle_), 0, SEEK_SET) != 0) Fail("Cannot read the temporary copy of standard input", errno);
}

std::size_t PrivateTemporaryFile::Read(char* buffer, std::size_t size) {
    return ReadSome(Descriptor(handle_), buffer, size, "Cannot read the temporary copy of standard input");
}

}  // namespace corvane::cli::streams
