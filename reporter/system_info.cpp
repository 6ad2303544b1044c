/*
 * Writes the report's system sections. The thread, process and module lists and AddModuleOffset
 * walk /proc with two callback helpers, ForEachLine and ForEachNumberedEntry, which read into
 * fixed stack buffers and put each result straight into the caller's SafeText. The text views
 * handed to the callbacks point into those buffers, so they must be used before the callback
 * returns. HardwareSection works with streams and strings instead, which allocate, so it belongs
 * to ordinary code only.
 */
#include "reporter/system_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "reporter/report_texts.h"
#include "reporter/safe_file.h"

namespace corvane::reporter {
namespace {

// Calls onLine for every line of a file, reading in fixed chunks. Lines longer
// than the chunk are cut.
template <typename OnLine>
void ForEachLine(const char* path, OnLine onLine) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    std::size_t held = 0;
    while (true) {
        // New bytes go behind the part of a line left over from the last round.
        const long got = ReadUpTo(fd, chunk + held, sizeof chunk - held);
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (chunk[i] != '\n') continue;
            onLine(std::string_view(chunk + start, i - start));
            start = i + 1;
        }
        // A full chunk without a line end is handed on as it is. Otherwise the next read would
        // have no room, return 0 and end the loop early. The rest of such a line arrives as
        // further calls of onLine.
        if (start == 0 && held == sizeof chunk) {
            onLine(std::string_view(chunk, held));
            start = held;
        }
        // Moves the unfinished line to the front. With 4096 bytes held and the last line end at
        // 3999, 96 bytes move and the next read asks for 4000.
        for (std::size_t i = start; i < held; ++i) chunk[i - start] = chunk[i];
        held -= start;
    }
    // The last line of a file may lack a line end.
    if (held > 0) onLine(std::string_view(chunk, held));
    close(fd);
}

// Calls onNumber for every entry of a folder whose name is a decimal number.
template <typename OnNumber>
void ForEachNumberedEntry(const char* folder, OnNumber onNumber) noexcept {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The kernel writes whole records here and they are read in place, so the buffer needs the
    // alignment of dirent64.
    alignas(dirent64) char entries[8192];
    while (true) {
        const ssize_t got = getdents64(fd, entries, sizeof entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            // Steps on before the name is checked, so that skipping an entry cannot stall the
            // loop.
            at += entry->d_reclen;
            std::uint64_t number = 0;
            const char* name = entry->d_name;
            if (*name == '\0') continue;
            // Only a name that is digits to its end counts: "1234" gives 1234, while "self" stops
            // at once and is passed over.
            for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + static_cast<unsigned>(*name - '0');
            if (*name == '\0') onNumber(number);
        }
    }
    close(fd);
}

// Reads lower-case hex digits up to the first other character: "1a-" gives 26, and an empty text
// gives 0.
std::uint64_t ParseHex(std::string_view text) noexcept {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

// One line of /proc/<pid>/maps: "start-end perms offset dev inode   path".
struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    // Points into the parsed line and is valid only as long as that line.
    std::string_view path;
};

// Splits off five fields at runs of spaces and takes all that follows as the path, so a path with
// spaces stays whole. Only the dash in the address range is checked; mapping is left untouched
// when it is missing.
bool ParseMapping(std::string_view line, Mapping& mapping) noexcept {
    std::string_view fields[5];
    std::size_t at = 0;
    for (auto& field : fields) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ') ++at;
        field = line.substr(begin, at - begin);
    }
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t dash = fields[0].find('-');
    if (dash == std::string_view::npos) return false;
    mapping.start = ParseHex(fields[0].substr(0, dash));
    mapping.end = ParseHex(fields[0].substr(dash + 1));
    mapping.offset = ParseHex(fields[2]);
    // Empty for anonymous memory, where at has reached the end of the line.
    mapping.path = line.substr(at);
    return true;
}

// The first line of a small /proc file without its line end.
std::string_view FirstLine(const char* path, char* buffer, std::size_t size) noexcept {
    const long length = ReadSmallFile(path, buffer, size);
    // A process can end between the listing and this read; its line then shows the number without
    // a name.
    if (length <= 0) return {};
    std::string_view text(buffer, static_cast<std::size_t>(length));
    return text.substr(0, text.find('\n'));
}

void AddNamedIds(SafeText& out, const char* folder, std::string_view idLabel, std::uint64_t markId,
                 std::string_view markText) noexcept {
    int listed = 0;
    ForEachNumberedEntry(folder, [&](std::uint64_t id) {
        // The first 400 entries are written, the 401st writes the dots once, and later ones only
        // count.
        if (listed++ == kMostListed) out.Add("  ...\n");
        if (listed > kMostListed) return;
        char pathBuffer[128];
        SafeText path(pathBuffer, sizeof pathBuffer);
        path.Add(folder).Add('/').AddDecimal(id).Add("/comm");
        char name[64];
        out.Add("  ").Add(idLabel).Add(' ').AddDecimal(id).Add("  ").Add(FirstLine(path.CStr(), name, sizeof name));
        if (id == markId) out.Add(markText);
        out.Add('\n');
    });
}

std::string ValueAfterColon(const std::string& line) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return {};
    // "MemTotal:       16300000 kB" gives "16300000 kB"; a line with nothing after the colon gives
    // an empty text.
    const auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
}

// Takes the first line that starts with key. A file that cannot be opened and a key that is not
// there both give an empty text.
std::string FindField(const char* path, std::string_view key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return ValueAfterColon(line);
    }
    return {};
}

std::string OperatingSystemName() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=". The size check below keeps a lone quote from being
        // taken as both the opening and the closing one.
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return "unknown";
}

}  // namespace

void AddThreads(SafeText& out) noexcept {
    out.Add("threads:\n");
    AddNamedIds(out, "/proc/self/task", "thread", static_cast<std::uint64_t>(gettid()), "  (this thread)");
}

void AddProcesses(SafeText& out) noexcept {
    out.Add("processes:\n");
    AddNamedIds(out, "/proc", "process", static_cast<std::uint64_t>(getpid()), "  (this process)");
}

void AddModules(SafeText& out) noexcept {
    out.Add("modules:\n");
    int listed = 0;
    ForEachLine("/proc/self/maps", [&](std::string_view line) {
        Mapping mapping;
        // A file is usually mapped in several pieces. Only the piece at offset 0 is listed, as its
        // start is the module's load address. Entries such as [stack] have no leading slash and
        // drop out.
        if (!ParseMapping(line, mapping) || mapping.offset != 0 || !mapping.path.starts_with('/')) return;
        if (listed++ >= kMostListed) return;
        out.Add("  ").AddAddress(reinterpret_cast<const void*>(mapping.start)).Add("  ").Add(mapping.path).Add('\n');
    });
}

void AddModuleOffset(SafeText& out, const void* address) noexcept {
    const auto target = reinterpret_cast<std::uint64_t>(address);
    bool found = false;
    ForEachLine("/proc/self/maps", [&](std::string_view line) {
        Mapping mapping;
        // ForEachLine cannot be stopped early, so found makes the remaining lines pass without
        // effect. The end address is not part of the mapping.
        if (found || !ParseMapping(line, mapping) || target < mapping.start || target >= mapping.end) return;
        found = true;
        // The offset counts from the start of the file, so it does not depend on where the module
        // was loaded. Address 0x7f0000021a30 in a mapping that starts at 0x7f0000021000 with
        // offset 0x21000 gives +0x21a30.
        out.Add(mapping.path.empty() ? std::string_view("[anonymous]") : mapping.path)
            .Add("+0x")
            .AddHex(target - mapping.start + mapping.offset);
    });
    if (!found) out.Add("[unmapped]");
}

std::string HardwareSection() {
    std::ostringstream out;
    std::string processor = FindField("/proc/cpuinfo", "model name");
    // Some ARM kernels give no "model name" but a "Hardware" line.
    if (processor.empty()) processor = FindField("/proc/cpuinfo", "Hardware");
    out << "hardware:\n";
    out << "  processor        : " << (processor.empty() ? "unknown" : processor) << '\n';
    out << "  logical cores    : " << std::thread::hardware_concurrency() << '\n';
    out << "  physical memory  : " << FindField("/proc/meminfo", "MemTotal") << '\n';
    out << "  free memory      : " << FindField("/proc/meminfo", "MemAvailable") << '\n';
    // Zeroed first, so that the fields are empty texts should uname fail.
    utsname system{};
    uname(&system);
    out << "  operating system : " << OperatingSystemName() << ", " << system.sysname << ' ' << system.release << ' '
        << system.machine << '\n';
    return out.str();
}

}  // namespace corvane::reporter
