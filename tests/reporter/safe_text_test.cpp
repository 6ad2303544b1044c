// The allocation-free text builder the fatal-signal report is written with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "reporter/safe_text.h"

namespace corvane::reporter {
namespace {

struct TimeCase {
    std::time_t seconds;
    const char* expected;
};

// Found by googletest through the namespace of TimeCase, so a failing case shows its date instead
// of raw bytes.
void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.expected; }

class UtcTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTest, FormatsCalendarDates) {
    char buffer[64];
    SafeText text(buffer, sizeof buffer);
    text.AddUtcTime(GetParam().seconds);
    EXPECT_EQ(text.View(), GetParam().expected);
}

// Covers the epoch, a second before it, the leap day of a century year divisible by 400, a year's
// last second, and 2100, which has no leap day: 4107585600 is 47541 days and 43200 seconds, and
// day 59 of 2100, counted from 0, is March 1.
INSTANTIATE_TEST_SUITE_P(Dates, UtcTimeTest,
                         ::testing::Values(TimeCase{0, "1970-01-01 00:00:00 UTC"},
                                           TimeCase{-1, "1969-12-31 23:59:59 UTC"},
                                           TimeCase{951782400, "2000-02-29 00:00:00 UTC"},
                                           TimeCase{1767225599, "2025-12-31 23:59:59 UTC"},
                                           TimeCase{4107585600, "2100-03-01 12:00:00 UTC"}));

TEST(SafeTextTest, WritesNumbersInDecimalAndHex) {
    char buffer[128];
    SafeText text(buffer, sizeof buffer);
    // The minimum has no positive counterpart in int64_t, so negating it in that type would
    // overflow.
    text.AddDecimal(0).Add(' ').AddSigned(std::numeric_limits<std::int64_t>::min()).Add(' ');
    text.AddHex(0xAB, 4).Add(' ').AddHex(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(text.View(), "0 -9223372036854775808 00ab ffffffffffffffff");
}

TEST(SafeTextTest, CutsTextThatDoesNotFitAndStaysTerminated) {
    char buffer[40];
    SafeText text(buffer, sizeof buffer);
    text.Add("0123456789").Add(std::string(100, 'x')).Add("after the cut");
    EXPECT_TRUE(text.Truncated());
    // 39 of the 40 bytes hold text; the last is kept for the terminator.
    EXPECT_EQ(text.Size(), sizeof buffer - 1);
    EXPECT_EQ(std::string_view(text.CStr()).size(), text.Size());
    EXPECT_TRUE(text.View().starts_with("0123456789xxx"));
    EXPECT_THAT(text.View(), ::testing::HasSubstr("cut"));
    // The third Add contains "cut" itself, so this check shows that the match above comes from the
    // builder's own truncation mark.
    EXPECT_THAT(text.View(), ::testing::Not(::testing::HasSubstr("after")));
}

}  // namespace
}  // namespace corvane::reporter
