// The Windows crash reporter's report file: appending keeps it within its
// size limit by dropping the oldest whole reports.
#include <string>

#include <gtest/gtest.h>

#include "reporter/windows/report_log.h"

namespace corvane::reporter {
namespace {

// Serves both as the head of every report built by Report() and as the marker passed to
// AppendWithinLimit, so the two must stay the same text. It is 13 bytes, newline included.
constexpr char kStart[] = "== report ==\n";

std::string Report(const std::string& body) { return kStart + body + "\n"; }

struct AppendCase {
    const char* name;
    std::string existing;
    std::string report;
    std::size_t limit;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in AppendCase's namespace; a
// failure then shows the case name.
void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

class AppendTable : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTable, KeepsTheNewestWholeReportsWithinTheLimit) {
    const AppendCase& c = GetParam();
    const std::string content = AppendWithinLimit(c.existing, c.report, kStart, c.limit);
    EXPECT_EQ(content, c.expected);
    // Checked on its own, so a row whose expected text exceeds its limit fails too.
    EXPECT_LE(content.size(), c.limit);
}

const std::string kA = Report("first");   // 19 bytes
const std::string kB = Report("second");  // 20 bytes
const std::string kC = Report("third");   // 19 bytes
// A message that quotes the start line mid-line is not a report's start.
const std::string kQuoting = Report("says " + std::string(kStart));

// kA + kB + kC is 58 bytes: a limit of 58 keeps all three, while 57 drops kA whole and leaves 39.
// With kQuoting, 32 + 19 + 19 = 70 bytes exceed 60; if the quoted start line counted as a
// boundary, its 14-byte tail would fit (52 bytes) and stay in the result.
INSTANTIATE_TEST_SUITE_P(
    ReportFile, AppendTable,
    ::testing::Values(AppendCase{"NoFileYet", "", kA, 100, kA},
                      AppendCase{"RoomForAll", kA + kB, kC, 100, kA + kB + kC},
                      AppendCase{"ExactlyAtTheLimit", kA + kB, kC, 58, kA + kB + kC},
                      AppendCase{"OldestDropped", kA + kB, kC, 57, kB + kC},
                      AppendCase{"SeveralDropped", kA + kB + kA, kC, 40, kA + kC},
                      AppendCase{"EverythingOlderDropped", kA + kB, kC, 25, kC},
                      AppendCase{"TextBeforeTheFirstReportIsNotKept", "stray text\n" + kA, kC, 100, kA + kC},
                      AppendCase{"AForeignFileIsNotCopied", "someone else's text\n", kC, 100, kC},
                      AppendCase{"StartLineQuotedMidLineIsNoBoundary", kQuoting + kA, kC, 60, kA + kC},
                      AppendCase{"ReportLongerThanTheLimitIsCut", kA, kB, 10, kB.substr(0, 10)}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::reporter
