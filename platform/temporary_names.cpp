/*
 * Makes random names for temporary files and later recognises them by shape alone, both from the
 * same prefix, suffix and digit count.
 */
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/file_io_internal.h"

// The names of OutputFile's temporary files, the same on every system.
namespace corvane::platform {
namespace {

constexpr std::string_view kTemporaryPrefix = ".corvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// A 64-bit value in hexadecimal; must agree with the width in NewTemporaryName's format.
constexpr std::size_t kTemporaryDigits = 16;

unsigned long ProcessId() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
    // The exact length, 9 + 16 + 4 = 29, leaves just the digits between prefix and suffix for the
    // test below.
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    return std::all_of(name.begin() + kTemporaryPrefix.size(), name.end() - kTemporarySuffix.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace internal {

// Nothing here checks that the name is free, so the caller must create it exclusively and retry.
std::string NewTemporaryName() {
    // The process ID goes into the seed where random_device gives little.
    thread_local std::mt19937_64 generator(std::random_device{}() ^ ProcessId());
    char digits[kTemporaryDigits + 1];
    // Zero padding matters: 255 gives fourteen zeros and "ff", where a bare "ff" would fail
    // IsTemporaryName.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return std::string(kTemporaryPrefix) + digits + std::string(kTemporarySuffix);
}

}  // namespace internal
}  // namespace corvane::platform
