/*
 * Formats text into a fixed buffer owned by the caller, with no allocation or locale. Every method
 * ends in Add, which alone writes text, keeps the buffer terminated and handles overflow. The
 * first text that does not fit is cut and marked, and later additions are ignored, so a chain of
 * calls needs no checks in between.
 */
#include "reporter/safe_text.h"

#include <cstring>

namespace corvane::reporter {
namespace {

constexpr std::string_view kCutMark = "\n[... cut ...]\n";

// Howard Hinnant's days-to-civil conversion; pure arithmetic, so signal-safe.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    // Rounds down for negative days too: -1 gives era -1 and day 146096 of it, where plain
    // division would give era 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Years are counted from March, so a leap day falls at the end. Day 0 gives dayOfYear 306,
    // shiftedMonth 10 and day 1; 10 becomes January, which belongs to the next year, hence 1970.
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

SafeText::SafeText(char* buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
}

SafeText& SafeText::Add(std::string_view text) noexcept {
    if (truncated_ || capacity_ == 0 || text.empty()) return *this;
    // One byte is reserved for the terminator.
    const std::size_t room = capacity_ - 1 - length_;
    if (text.size() <= room) {
        std::memcpy(buffer_ + length_, text.data(), text.size());
        length_ += text.size();
    } else {
        truncated_ = true;
        // The mark takes 15 characters. With room for 29, 14 of the text are kept and the mark
        // fills the rest; with room for 10, no text is kept and the mark itself is shortened.
        const std::size_t keep = room > kCutMark.size() ? room - kCutMark.size() : 0;
        std::memcpy(buffer_ + length_, text.data(), keep);
        length_ += keep;
        const std::size_t mark = room - keep < kCutMark.size() ? room - keep : kCutMark.size();
        std::memcpy(buffer_ + length_, kCutMark.data(), mark);
        length_ += mark;
    }
    buffer_[length_] = '\0';
    return *this;
}

SafeText& SafeText::Add(char c) noexcept { return Add(std::string_view(&c, 1)); }

SafeText& SafeText::AddDecimal(std::uint64_t value) noexcept {
    char digits[24];
    int count = 0;
    // Digits are filled in from the right. The loop runs at least once, so 0 gives "0"; the
    // largest value needs 20 of the 24 places.
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return Add(std::string_view(digits + sizeof digits - count, static_cast<std::size_t>(count)));
}

SafeText& SafeText::AddSigned(std::int64_t value) noexcept {
    if (value < 0) {
        Add('-');
        // Negating the lowest int64 value directly would overflow. For -5 this computes 4, then 5.
        return AddDecimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
    }
    return AddDecimal(static_cast<std::uint64_t>(value));
}

// minDigits pads with zeros and never shortens: 0x1f with 4 gives "001f". No more than 16 digits
// are written.
SafeText& SafeText::AddHex(std::uint64_t value, int minDigits) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[16];
    int count = 0;
    do {
        digits[sizeof digits - 1 - count++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0 && count < 16);
    while (count < minDigits && count < 16) digits[sizeof digits - 1 - count++] = '0';
    return Add(std::string_view(digits + sizeof digits - count, static_cast<std::size_t>(count)));
}

SafeText& SafeText::AddAddress(const void* address) noexcept {
    Add("0x");
    return AddHex(reinterpret_cast<std::uintptr_t>(address), static_cast<int>(2 * sizeof(void*)));
}

// Text longer than width is added whole, without padding.
SafeText& SafeText::AddPadded(std::string_view text, std::size_t width) noexcept {
    Add(text);
    for (std::size_t i = text.size(); i < width; ++i) Add(' ');
    return *this;
}

SafeText& SafeText::AddUtcTime(std::time_t seconds) noexcept {
    const std::int64_t total = seconds;
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
    // Division rounds towards zero, so a time before 1970 is moved into the previous day: -1
    // becomes day -1 with 86399 seconds, 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    auto two = [this](std::uint64_t v) {
        if (v < 10) Add('0');
        AddDecimal(v);
    };
    AddSigned(year).Add('-');
    two(month);
    Add('-');
    two(day);
    Add(' ');
    two(static_cast<std::uint64_t>(rest / 3600));
    Add(':');
    two(static_cast<std::uint64_t>(rest / 60 % 60));
    Add(':');
    two(static_cast<std::uint64_t>(rest % 60));
    return Add(" UTC");
}

}  // namespace corvane::reporter
