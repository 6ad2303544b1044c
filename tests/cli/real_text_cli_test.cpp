// The command-line tool on real translated text of every code page
// (tests/data/real_text): each operation gives the reference bytes, with one
// job and four, over a tree with --recursive, and --strict converts the clean
// files and skips the mixed ones with the reason and offset.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "engine/conversions.h"
#include "support/real_text.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using engine::ConvertBytes;
using engine::Operation;
using testing::FolderContents;
using testing::RealTextSlice;
using testing::TempFolder;
using testing::WriteFile;

// One row per operation, so that the tests below can run the same steps for all three. The file
// names refer to files within a slice and are read through GetParam().File.
struct OperationFiles {
    Operation operation;
    const char* option;
    // Also names the folders a test creates, which keeps the operations apart under one root_.
    const char* name;  // as in expected.txt
    const char* clean;
    const char* reference;  // what the clean file converts to
    const char* mixed;      // the file --strict must skip
};

// Decode and Encode use the same pair of files in opposite directions. For Encode the file to skip
// is the UTF-8 text itself, which is also its reference output: --strict refuses input that is
// already UTF-8.
const OperationFiles kOperations[] = {
    {Operation::Decode, "--decode", "decode", "utf8.txt", "ansi.txt", "mixed.utf8.txt"},
    {Operation::Encode, "--encode", "encode", "ansi.txt", "utf8.txt", "utf8.txt"},
    {Operation::Unicode2Ansi, "--unicode2ansi", "unicode2ansi", "utf16.txt", "ansi.txt", "mixed.utf16.txt"},
};

// "" when the folder holds exactly the expected files and bytes, else what
// differs first (whole slices would flood the log).
std::string Difference(const std::map<std::string, std::string>& actual,
                       const std::map<std::string, std::string>& expected) {
    // Goes through the names in sorted order and stops at the first missing or differing file;
    // surplus files are looked for only when all expected ones match.
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) return name + " is missing";
        if (found->second == bytes) continue;
        // Ends at the first unequal byte or at the end of the shorter text: "abXd" against "abcd"
        // gives 2, and so does "ab" against "abcd".
        std::size_t at = 0;
        while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) ++at;
        return name + " differs at byte " + std::to_string(at);
    }
    // Catches a file that should have been skipped, as well as leftovers of a run.
    for (const auto& [name, bytes] : actual) {
        if (expected.count(name) == 0) return name + " should not be there";
    }
    return "";
}

class RealTextCli : public ::testing::TestWithParam<RealTextSlice> {
protected:
    // The operation's two input files in a folder of their own, under their own names.
    std::string InputFolder(const OperationFiles& files, const std::string& name) {
        // The name may contain slashes, as in "decode/a/b"; create_directories makes the levels in
        // between.
        const std::string folder = root_ / name;
        fs::create_directories(folder);
        // The fixed names let all operations share the same keys in the maps of expected files.
        WriteFile(folder + "/clean.txt", GetParam().File(files.clean));
        WriteFile(folder + "/mixed.txt", GetParam().File(files.mixed));
        return folder;
    }

    Result Run(const OperationFiles& files, const std::string& input, const std::string& output,
               std::vector<std::string> options) {
        // The tool does not create a missing output folder but fails with exit code 1, so it has
        // to exist before the run.
        fs::create_directories(output);
        std::vector<std::string> arguments = {files.option, "--code-page", std::to_string(GetParam().codePage)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(input);
        arguments.push_back(output);
        // No working folder is passed, so the tool stays in the test's own and paths built from
        // root_ mean the same to both.
        return RunCli(Invocation(arguments));
    }

    // Used for the mixed files, which have no reference in the table. The clean files are compared
    // with stored bytes instead, so an error in the engine cannot hide on both sides there.
    std::string Expected(const OperationFiles& files, const std::string& file) const {
        return ConvertBytes(files.operation, GetParam().File(file), GetParam().codePage);
    }

    TempFolder root_;
};

TEST_P(RealTextCli, EveryOperationGivesTheReferenceBytesWithOneJobOrFour) {
    for (const OperationFiles& files : kOperations) {
        SCOPED_TRACE(files.name);
        const std::string input = InputFolder(files, files.name);
        const std::map<std::string, std::string> expected = {{"clean.txt", GetParam().File(files.reference)},
                                                             {"mixed.txt", Expected(files, files.mixed)}};
        for (const char* jobs : {"1", "4"}) {
            // Each job count gets its own folder; otherwise files from the run with one job could
            // make the run with four pass.
            const std::string output = root_ / (std::string(files.name) + "-out-" + jobs);
            const Result result = Run(files, input + "/*", output, {"--jobs", jobs});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(Difference(FolderContents(output), expected), "") << "--jobs " << jobs;
        }
    }
}

TEST_P(RealTextCli, RecursiveRunGivesTheSameBytesInEveryFolder) {
    for (const OperationFiles& files : kOperations) {
        SCOPED_TRACE(files.name);
        // Writes the deepest level first, which also creates the two folders above it; the copies
        // below then fill those, giving the same two files at three depths.
        const std::string input = InputFolder(files, std::string(files.name) + "/a/b");
        fs::copy(input, root_ / (std::string(files.name) + "/a"));
        fs::copy(input, root_ / files.name);
        const std::string output = root_ / (std::string(files.name) + "-tree");
        // The pattern applies to file names at each level: "a" and "b" do not match "*.txt" but
        // must still be entered. The output lies beside the input tree, not in it, so results are
        // not picked up as input.
        const Result result = Run(files, root_ / (std::string(files.name) + "/*.txt"), output, {"--recursive"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> expected;
        // The keys are relative to the output folder, for example "a/b/clean.txt", so the tree has
        // to be rebuilt there and not flattened.
        for (const char* folder : {"", "a/", "a/b/"}) {
            expected[std::string(folder) + "clean.txt"] = GetParam().File(files.reference);
            expected[std::string(folder) + "mixed.txt"] = Expected(files, files.mixed);
        }
        EXPECT_EQ(Difference(FolderContents(output), expected), "");
    }
}

TEST_P(RealTextCli, StrictConvertsTheCleanFileAndSkipsTheMixedOne) {
    const std::vector<testing::ExpectedSkip> skips = ExpectedSkips(GetParam());
    for (const OperationFiles& files : kOperations) {
        SCOPED_TRACE(files.name);
        // Looks up the skip listed for this operation and its mixed file; finding none means that
        // the file must be converted.
        const auto skip = std::find_if(skips.begin(), skips.end(), [&](const auto& s) {
            return s.operation == files.name && s.file == files.mixed;
        });
        const std::string input = InputFolder(files, files.name);
        const std::string output = root_ / (std::string(files.name) + "-strict");
        const Result result = Run(files, input + "/*", output, {"--strict", "--jobs", "2"});
        std::map<std::string, std::string> expected = {{"clean.txt", GetParam().File(files.reference)}};
        if (skip == skips.end()) {
            // Nothing to skip: UTF-8 as the code page has no "already UTF-8".
            expected["mixed.txt"] = Expected(files, files.mixed);
            EXPECT_EQ(result.exitCode, 0) << result.err;
        } else {
            // A skipped file makes the exit code 3 even though the clean file was converted.
            EXPECT_EQ(result.exitCode, 3);
            EXPECT_THAT(result.err, ::testing::HasSubstr("skipped \"" + input + "/mixed.txt\": " + skip->reason + "\n"))
                << result.err << "expected: " << skip->reason;
        }
        // In the skipping case the map has no "mixed.txt", so a file written in spite of the skip
        // is reported as one that should not be there.
        EXPECT_EQ(Difference(FolderContents(output), expected), "");
    }
}

// The number after the first "byte " of a message.
std::string FirstByteOffset(const std::string& text) {
    // In "bad byte 17 of" the match is at 4, the digits start at 9 and end before 11, which gives
    // "17". When the number ends the text, the length becomes huge and substr cuts it at the end.
    // Without "byte " the result is empty.
    const std::size_t at = text.find("byte ");
    if (at == std::string::npos) return "";
    const std::size_t digits = at + 5;
    return text.substr(digits, text.find_first_not_of("0123456789", digits) - digits);
}

// The report names the files --strict skips, no other, with the offset of
// the strict reason; a dry run reports the same; under --strict nothing
// converted lost anything.
TEST_P(RealTextCli, LossReportNamesWhatStrictSkips) {
    const std::vector<testing::ExpectedSkip> skips = ExpectedSkips(GetParam());
    for (const OperationFiles& files : kOperations) {
        SCOPED_TRACE(files.name);
        const auto skip = std::find_if(skips.begin(), skips.end(), [&](const auto& s) {
            return s.operation == files.name && s.file == files.mixed;
        });
        const std::string input = InputFolder(files, files.name);
        const Result real = Run(files, input + "/*", root_ / (std::string(files.name) + "-out"), {"-v", "--jobs", "4"});
        // Runs after the real one, into the same folder and without --jobs, so equal reports also
        // mean that neither existing output nor the requested four jobs change them.
        const Result dry = Run(files, input + "/*", root_ / (std::string(files.name) + "-out"), {"-v", "-n"});
        EXPECT_EQ(real.exitCode, 0);
        EXPECT_EQ(dry.err, real.err);
        if (skip == skips.end()) {
            EXPECT_EQ(real.err, "");
        } else {
            EXPECT_THAT(real.err, ::testing::StartsWith("lost \"" + input + "/mixed.txt\": ")) << real.err;
            // Only the first line is searched, and only the number is compared, since the report
            // and the strict reason may word the problem differently.
            EXPECT_EQ(FirstByteOffset(real.err.substr(0, real.err.find('\n'))), FirstByteOffset(skip->reason))
                << real.err << "expected: " << skip->reason;
            // The line break in front makes this a line of its own, and the space after "file"
            // rules out "files".
            EXPECT_THAT(real.err, ::testing::HasSubstr("\nLost: 1 file ")) << real.err;
            EXPECT_EQ(real.err.find("clean.txt"), std::string::npos) << real.err;
        }
        // Writes to a separate folder, so the files of the earlier run play no part.
        const Result strict = Run(files, input + "/*", root_ / (std::string(files.name) + "-strict"), {"--strict"});
        EXPECT_EQ(strict.err.find("Lost: "), std::string::npos) << strict.err;
    }
}

// Each test above runs once per slice. GoogleTest needs the generated names to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Slices, RealTextCli, ::testing::ValuesIn(testing::RealTextSlices()),
                         [](const auto& info) { return testing::SliceTestName(info.param); });

}  // namespace
}  // namespace corvane::cli
