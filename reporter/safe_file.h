#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace corvane::reporter {

// The reporter's file calls. All but WritePrivateFile are async-signal-safe
// (no allocation, no locks), so the fatal-signal handler uses them too.

// Writes all of data to fd, retrying after interruptions.
bool WriteAll(int fd, std::string_view data) noexcept;

// Reads from fd until size bytes are in buffer or the file ends, retrying after
// interruptions; reads at offset (pread) when offset is not negative. Returns
// the number of bytes read, or -1 on failure.
long ReadUpTo(int fd, char* buffer, std::size_t size, off_t offset = -1) noexcept;

// Reads at most size-1 bytes of a small file (such as one under /proc) into
// buffer and terminates it; returns the length, or -1 when it cannot be read.
long ReadSmallFile(const char* path, char* buffer, std::size_t size) noexcept;

// Creates every missing folder of path (mode 0700).
bool MakeFolders(const char* path) noexcept;

// Replaces the file at path with the pieces, one after another, readable by the
// user only (0600). They are written to "<path>.<pid>.tmp", synced and renamed
// over path, so the file is never half-written, and whatever is at path (a
// symbolic link, a FIFO, another user's file) is replaced, never written
// through. False with errno set on failure; the temporary file is removed then.
bool ReplacePrivateFile(const char* path, std::initializer_list<std::string_view> pieces) noexcept;

// ReplacePrivateFile for ordinary code, creating the file's folder first.
bool WritePrivateFile(const std::filesystem::path& path, std::string_view content);

}  // namespace corvane::reporter
