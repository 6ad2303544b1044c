/*
 * Checks the comparison of two text dumps of code page conversions, read in step line by line.
 * Compare runs it on in-memory strings and returns the counts together with the report text, which
 * the tests search for fragments. Differing outputs are counted and reported, whereas dumps that
 * do not line up or cannot be parsed end in an exception.
 */
#include "tools/reference/dump_compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane::reference {
namespace {

struct Outcome {
    DumpComparison result;
    std::string report;
};

// The default limit of 5 exceeds the differences in the tests that rely on it, so none of theirs
// is cut from the report. Exceptions pass through to the caller, which UncomparableDumps depends
// on.
Outcome Compare(const std::string& windows, const std::string& ours, std::size_t shown = 5) {
    std::istringstream windowsIn(windows), oursIn(ours);
    std::ostringstream report;
    const DumpComparison result = CompareDumps(windowsIn, oursIn, report, shown);
    return {result, report.str()};
}

// Fields are case kind, code page, direction, input and output. "mb" turns bytes into text and
// "wc" text into bytes; bytes take two hex digits and text units four. So "pair 932 mb 817f 30fb"
// says that bytes 81 7F give U+30FB. Tests quote line numbers, so the order matters.
const std::string kDump =
    "byte 1252 mb 41 0041\n"
    "pair 932 mb 817f 30fb\n"
    "unit 1252 wc 0100 41\n";

TEST(CompareDumps, IdenticalDumpsAgree) {
    const Outcome outcome = Compare(kDump, kDump);
    EXPECT_EQ(outcome.result.cases, 3u);
    EXPECT_EQ(outcome.result.differences, 0u);
}

TEST(CompareDumps, ReportsCodePageInputExpectedAndGot) {
    const Outcome outcome = Compare(kDump,
                                    "byte 1252 mb 41 0041\n"
                                    "pair 932 mb 817f fffd007f\n"
                                    "unit 1252 wc 0100 3f\n");
    EXPECT_EQ(outcome.result.differences, 2u);
    // The direction decides how each side is printed: fffd007f is output text here, hence two
    // units, while in the next check 3f is a byte.
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("code page 932, MultiByteToWideChar, pair case (line 2)\n"
                                                     "  input:    bytes 81 7F\n"
                                                     "  expected: U+30FB\n"
                                                     "  got:      U+FFFD U+007F\n"))
        << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("code page 1252, WideCharToMultiByte, unit case (line 3)\n"
                                                     "  input:    text U+0100\n"
                                                     "  expected: 41\n"
                                                     "  got:      3F\n"))
        << outcome.report;
    // The summary counts by code page, direction and kind, so the difference in 1252 is not
    // included in this 1.
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("code page 932 bytes to text, pair: 1")) << outcome.report;
}

// In the output field "-" stands for an empty result, and a leading "!" marks a failure whose
// reason is the rest of the field.
TEST(CompareDumps, EmptyOutputAndFailureAreSpelledOut) {
    const Outcome outcome = Compare("random 65001 mb 80 fffd\nrandom 65001 wc d800 efbfbd\n",
                                    "random 65001 mb 80 -\nrandom 65001 wc d800 !threw-bad_unit\n");
    EXPECT_EQ(outcome.result.differences, 2u);
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("got:      (nothing)")) << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("got:      failed: threw-bad_unit")) << outcome.report;
}

TEST(CompareDumps, LongOutputIsShownAroundTheFirstDifference) {
    std::string expected, got;
    for (int i = 0; i < 100; ++i) {
        expected += "0041";
        // Only unit 80 of 100 differs, far enough in that the report has to skip the start, marked
        // by "...", and still show some equal units before U+0042.
        got += i == 80 ? "0042" : "0041";
    }
    const Outcome outcome = Compare("random 1252 mb 00 " + expected + "\n", "random 1252 mb 00 " + got + "\n");
    ASSERT_EQ(outcome.result.differences, 1u);
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("got:      ... U+0041")) << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("U+0042")) << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("(100 in all)")) << outcome.report;
}

TEST(CompareDumps, ShowsOnlyTheFirstDifferencesButCountsAll) {
    std::string windows, ours;
    for (int i = 0; i < 10; ++i) {
        // Counting from 10 gives inputs 0110 to 0119, which keeps each at four digits; from 0 the
        // first would be just "010".
        windows += "unit 1250 wc 01" + std::to_string(10 + i) + " 3f\n";
        ours += "unit 1250 wc 01" + std::to_string(10 + i) + " 41\n";
    }
    const Outcome outcome = Compare(windows, ours, 3);
    EXPECT_EQ(outcome.result.differences, 10u);
    std::size_t shown = 0;
    // Each difference shown in detail has one "expected:", so counting them counts the details.
    // Searching on from at + 1 steps past the last hit.
    for (std::size_t at = outcome.report.find("expected:"); at != std::string::npos;
         at = outcome.report.find("expected:", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 3u);
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("code page 1250 text to bytes, unit: 10")) << outcome.report;
}

// The name becomes part of the test name, so it must be unique and made of letters and digits
// only.
struct UncomparableCase {
    const char* name;
    std::string windows;
    std::string ours;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const UncomparableCase& c, std::ostream* out) { *out << c.name; }

class UncomparableDumps : public testing::TestWithParam<UncomparableCase> {};

TEST_P(UncomparableDumps, ThrowWithTheLine) {
    try {
        Compare(GetParam().windows, GetParam().ours);
        // Reached only if nothing was thrown. An exception not derived from std::runtime_error
        // misses the handler below and fails the test as well.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(std::string(error.what()), ::testing::HasSubstr(GetParam().message)) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    CompareDumps, UncomparableDumps,
    testing::Values(
        UncomparableCase{"OursEndsEarly", kDump, "byte 1252 mb 41 0041\n", "our dump ends early, at line 2"},
        UncomparableCase{"WindowsEndsEarly", "", kDump, "the Windows dump ends early, at line 1"},
        UncomparableCase{"DifferentInputs", kDump, "byte 1252 mb 42 0042\n", "different inputs at line 1"},
        UncomparableCase{"DifferentCodePages", kDump, "byte 1250 mb 41 0041\n", "different inputs at line 1"},
        UncomparableCase{"MissingField", "byte 1252 mb 41\n", "byte 1252 mb 41 0041\n",
                         "line 1 of the Windows dump is malformed"},
        UncomparableCase{"ExtraField", kDump, "byte 1252 mb 41 0041 x\n", "line 1 of our dump is malformed"}),
    [](const testing::TestParamInfo<UncomparableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::reference
