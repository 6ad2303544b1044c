#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace corvane::reporter {

// Builds text in a caller-supplied buffer without allocating, so the same code
// can compose a report inside a fatal-signal handler. Text that does not fit is
// cut off and the cut is marked.
class SafeText {
public:
    SafeText(char* buffer, std::size_t capacity) noexcept;

    SafeText& Add(std::string_view text) noexcept;
    SafeText& Add(char c) noexcept;
    SafeText& AddDecimal(std::uint64_t value) noexcept;
    SafeText& AddSigned(std::int64_t value) noexcept;
    SafeText& AddHex(std::uint64_t value, int minDigits = 1) noexcept;
    SafeText& AddAddress(const void* address) noexcept;
    SafeText& AddPadded(std::string_view text, std::size_t width) noexcept;
    // "YYYY-MM-DD hh:mm:ss UTC", computed without the C library's time zone code.
    SafeText& AddUtcTime(std::time_t seconds) noexcept;

    std::string_view View() const noexcept { return {buffer_, length_}; }
    std::size_t Size() const noexcept { return length_; }
    bool Truncated() const noexcept { return truncated_; }
    // The C string of the content; always terminated.
    const char* CStr() const noexcept { return buffer_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool truncated_ = false;
};

}  // namespace corvane::reporter
