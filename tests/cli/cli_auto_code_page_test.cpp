// --code-page=auto: a folder of files in several code pages, UTF-8 and things
// that are no text, converted each from its own page, through real folders
// and pipes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "engine/code_page_detection.h"
#include "engine/conversions.h"
#include "support/real_text.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using engine::ConvertBytes;
using engine::Operation;
using testing::FolderContents;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Reads one file of a named sample. The tests use ansi.txt for the text in its legacy page, and
// utf8.txt and utf16.txt for its Unicode forms.
std::string Slice(const std::string& name, const std::string& file) {
    return ReadFile(testing::RealTextFolder() + "/" + name + "/" + file);
}

// As a set, the lines compare without regard to their order, and a repeated line counts once. Line
// ends are dropped.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// Legacy files of five code pages by name, with the page each is in.
const std::map<std::string, unsigned> kLegacy = {
    {"ru.txt", 1251}, {"zh.txt", 936}, {"de.txt", 1252}, {"ja.txt", 932}, {"ko.txt", 949}};
// The keys must match those of kLegacy, since Expected looks up each name there with at(), which
// throws for a missing one.
const std::map<std::string, std::string> kSliceOf = {
    {"ru.txt", "ru-1251"}, {"zh.txt", "zh-936"}, {"de.txt", "de-1252"}, {"ja.txt", "ja-932"}, {"ko.txt", "ko-949"}};

class AutoCodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a build without detection
        // reports these tests as skipped, not failed.
        if (!engine::CodePageDetectionAvailable()) GTEST_SKIP() << "no code-page detection in this build";
        fs::create_directory(root_ / "in");
        fs::create_directory(root_ / "out");
    }

    // The legacy files, a UTF-8 file, plain ASCII and an empty file (all
    // needing nothing), and three that must be skipped.
    void FillMixedFolder(const std::string& folder) const {
        // Writes eleven files: five legacy ones, three that need no conversion and three to be
        // skipped.
        for (const auto& [name, slice] : kSliceOf) WriteFile(folder + "/" + name, Slice(slice, "ansi.txt"));
        WriteFile(folder + "/el-utf8.txt", Slice("el-1253", "utf8.txt"));
        WriteFile(folder + "/ok.txt", "OK\n");
        WriteFile(folder + "/empty.txt", "");
        // The two bytes in front are the byte order mark of little-endian UTF-16.
        WriteFile(folder + "/utf16.txt", "\xFF\xFE" + Slice("ru-1251", "utf16.txt"));
        // The literal is split because "\x7FE" would be read as one longer hex escape. The length
        // of 12 is given since the zero bytes would otherwise end the string early.
        WriteFile(folder + "/binary.dat", std::string("\x7F"
                                                      "ELF\x02\x01\x01\0\0\0\x88\x99",
                                                      12));
        // A single byte outside ASCII, which is too little evidence for a code page.
        WriteFile(folder + "/word.txt", "caf\xE9\n");
    }

    // What OUTPUT must hold for FillMixedFolder's files.
    static std::map<std::string, std::string> Expected(const std::string& prefix = "") {
        // The expected text is made with the page known for each name, not with a detected one, so
        // a wrong guess that changes the text shows up. Skipped files get no entry, which means
        // that an output file for one of them also fails the comparison.
        std::map<std::string, std::string> expected;
        for (const auto& [name, slice] : kSliceOf)
            expected[prefix + name] = ConvertBytes(Operation::Encode, Slice(slice, "ansi.txt"), kLegacy.at(name));
        expected[prefix + "el-utf8.txt"] = Slice("el-1253", "utf8.txt");
        expected[prefix + "ok.txt"] = "OK\n";
        expected[prefix + "empty.txt"] = "";
        return expected;
    }

    // The folder is the path as given on the command line, because the messages quote it that way.
    // The last line is the total that follows the three single messages.
    static std::set<std::string> SkipLines(const std::string& folder) {
        return {"skipped \"" + folder + "/utf16.txt\": found UTF-16, not one of the code pages here",
                "skipped \"" + folder + "/binary.dat\": cannot tell its code page (it holds zero bytes)",
                "skipped \"" + folder + "/word.txt\": cannot tell its code page (too few bytes outside ASCII)",
                "Skipped 3 files."};
    }

    // The counts add up to the eight processed files: five legacy pages with one file each, and
    // three files kept as they are. It ends with a line break, which tests comparing single lines
    // cut off.
    static constexpr const char* kTally =
        "Code pages found: 932: 1 file, 936: 1 file, 949: 1 file, 1251: 1 file, 1252: 1 file, UTF-8 or ASCII: 3 "
        "files.\n";

    std::string In(const std::string& name) const { return root_ / ("in/" + name); }
    Result Run(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) const {
        Invocation invocation(std::move(arguments), root_.Path());
        invocation.standardInput = std::move(input);
        return RunCli(invocation);
    }

    // GoogleTest builds a new fixture for each test, so files of one test are not seen by another.
    TempFolder root_;
};

TEST_F(AutoCodePageTest, AMixedFolderIsConvertedEachFileFromItsOwnPage) {
    FillMixedFolder(root_ / "in");
    const Result result = Run({"--encode", "--code-page=auto", "in/*", "out"});
    // Skipped files turn the exit code into 3 even though the other eight were converted.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, std::string("Processed 8 files.\n") + kTally);
    EXPECT_EQ(Lines(result.err), SkipLines("in"));
    EXPECT_EQ(FolderContents(root_ / "out"), Expected());
}

// In place, UTF-8 and ASCII files are not even rewritten.
TEST_F(AutoCodePageTest, InPlaceTheUtf8FilesAreLeftUntouched) {
    FillMixedFolder(root_ / "in");
    struct stat before {};
    ASSERT_EQ(stat(In("el-utf8.txt").c_str(), &before), 0);
    const Result result = Run({"--encode", "--code-page=auto", "--jobs=1", "in/*", "in"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    struct stat after {};
    ASSERT_EQ(stat(In("el-utf8.txt").c_str(), &after), 0);
    // Replacing the file by a new one would change the inode; writing into the existing one would
    // change the modification time. Both are compared, since equal contents alone would not reveal
    // a rewrite.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Input and output are the same folder here, so the three skipped files are found beside the
    // eight processed ones, eleven entries in all.
    std::map<std::string, std::string> expected = Expected();
    expected["utf16.txt"] = ReadFile(In("utf16.txt"));
    expected["binary.dat"] = ReadFile(In("binary.dat"));
    expected["word.txt"] = "caf\xE9\n";
    EXPECT_EQ(FolderContents(root_ / "in"), expected);
}

TEST_F(AutoCodePageTest, TheDryRunAndVerboseSayThePageOfEachFile) {
    FillMixedFolder(root_ / "in");
    const Result dry = Run({"--encode", "--code-page=auto", "--dry-run", "in/*", "out"});
    EXPECT_EQ(dry.exitCode, 3) << dry.err;
    // A dry run reports its decisions on standard output, the skipped files included, and says
    // "skip" where a real run says "skipped" on standard error. Eleven files and the tally make
    // twelve lines.
    std::set<std::string> lines = {"convert \"in/ru.txt\" from 1251",
                                   "convert \"in/zh.txt\" from 936",
                                   "convert \"in/de.txt\" from 1252",
                                   "convert \"in/ja.txt\" from 932",
                                   "convert \"in/ko.txt\" from 949",
                                   "keep \"in/el-utf8.txt\": already UTF-8 or ASCII",
                                   "keep \"in/ok.txt\": already UTF-8 or ASCII",
                                   "keep \"in/empty.txt\": already UTF-8 or ASCII",
                                   "skip \"in/utf16.txt\": found UTF-16, not one of the code pages here",
                                   "skip \"in/binary.dat\": cannot tell its code page (it holds zero bytes)",
                                   "skip \"in/word.txt\": cannot tell its code page (too few bytes outside ASCII)",
                                   std::string(kTally, std::string(kTally).size() - 1)};
    EXPECT_EQ(Lines(dry.out), lines);
    // Shows that the dry run wrote nothing, and leaves the folder empty for the verbose run that
    // follows.
    EXPECT_TRUE(FolderContents(root_ / "out").empty());

    const Result verbose = Run({"--encode", "--code-page=auto", "-v", "in/*", "out"});
    EXPECT_EQ(verbose.exitCode, 3) << verbose.err;
    // Verbose lines name the output file rather than the input, and the skipped files are not
    // among them: eight files, the total and the tally.
    EXPECT_EQ(
        Lines(verbose.out),
        (std::set<std::string>{"out/ru.txt from 1251", "out/zh.txt from 936", "out/de.txt from 1252",
                               "out/ja.txt from 932", "out/ko.txt from 949", "out/el-utf8.txt (already UTF-8 or ASCII)",
                               "out/ok.txt (already UTF-8 or ASCII)", "out/empty.txt (already UTF-8 or ASCII)",
                               "Processed 8 files.", std::string(kTally, std::string(kTally).size() - 1)}));
}

// Sub-folders and several jobs: the same files, the same count per page.
TEST_F(AutoCodePageTest, RecursiveWithOneJobOrFourGivesTheSameOutput) {
    FillMixedFolder(root_ / "in");
    fs::create_directories(root_ / "in/sub/deep");
    // The same eleven files again two levels down, so every count doubles: 2 * 8 = 16 processed, 2
    // * 3 = 6 kept.
    FillMixedFolder(root_ / "in/sub/deep");
    fs::create_directory(root_ / "out1");
    fs::create_directory(root_ / "out4");
    const Result one = Run({"--encode", "--code-page=auto", "-r", "-j", "1", "in/*", "out1"});
    const Result four = Run({"--encode", "--code-page=auto", "-r", "-j", "4", "in/*", "out4"});
    for (const Result* result : {&one, &four}) {
        EXPECT_EQ(result->exitCode, 3) << result->err;
        // Compared as one exact string, so the order of the pages in the tally must not depend on
        // the number of jobs.
        EXPECT_EQ(result->out,
                  "Processed 16 files.\nCode pages found: 932: 2 files, 936: 2 files, 949: 2 files, 1251: 2 files, "
                  "1252: 2 files, UTF-8 or ASCII: 6 files.\n");
    }
    std::map<std::string, std::string> expected = Expected();
    // The prefix keeps the keys apart. Without it merge would leave out the second set, whose
    // names would already be present.
    expected.merge(Expected("sub/deep/"));
    EXPECT_EQ(FolderContents(root_ / "out1"), expected);
    EXPECT_EQ(FolderContents(root_ / "out4"), expected);
}

// Detection reads the first 64 KiB; --strict then checks all of the file with
// the page found.
TEST_F(AutoCodePageTest, StrictChecksTheWholeFileWithThePageFound) {
    // Grows until it is longer than the prefix that detection reads, so the zero byte appended to
    // the first file lies outside it.
    std::string text;
    while (text.size() <= engine::kDetectionPrefixSize) text += Slice("ru-1251", "ansi.txt");
    WriteFile(In("late-nul.txt"), text + std::string(1, '\0'));
    WriteFile(In("ru.txt"), text);
    // Without --strict the late zero byte goes unnoticed and both files are converted.
    const Result loose = Run({"--encode", "--code-page=auto", "in/*", "out"});
    EXPECT_EQ(loose.exitCode, 0) << loose.err;
    EXPECT_EQ(loose.out, "Processed 2 files.\nCode pages found: 1251: 2 files.\n");
    // The first run has written late-nul.txt here. It has to go, or the final comparison would
    // find it and fail although the strict run skipped the file.
    fs::remove_all(root_ / "out");
    fs::create_directory(root_ / "out");
    const Result strict = Run({"--encode", "--code-page=auto", "--strict", "in/*", "out"});
    EXPECT_EQ(strict.exitCode, 3);
    EXPECT_EQ(Lines(strict.err), (std::set<std::string>{"skipped \"in/late-nul.txt\": holds NUL bytes: not text in "
                                                        "this encoding",
                                                        "Skipped 1 files."}));
    EXPECT_EQ(FolderContents(root_ / "out"),
              (std::map<std::string, std::string>{{"ru.txt", ConvertBytes(Operation::Encode, text, 1251)}}));
}

// A huge file: the dry run decides from the first bytes alone (what follows
// them is zero bytes, which would make it unsure).
TEST_F(AutoCodePageTest, AHugeFileIsDecidedFromItsFirstBytes) {
    std::string text;
    while (text.size() <= engine::kDetectionPrefixSize) text += Slice("ru-1251", "ansi.txt");
    WriteFile(In("huge.txt"), text);
    // Extends the file to 1 GiB (2 to the power of 30 bytes). The added part reads as zero bytes,
    // and file systems with sparse files need hardly any space for it.
    ASSERT_EQ(truncate(In("huge.txt").c_str(), 1LL << 30), 0);
    const Result result = Run({"--encode", "--code-page=auto", "-n", "in/*", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "convert \"in/huge.txt\" from 1251\nCode pages found: 1251: 1 file.\n");
}

TEST_F(AutoCodePageTest, APipeIsConvertedFromThePageOfItsFirstBytes) {
    std::string large;  // longer than the held prefix: the rest streams on
    while (large.size() < 3 * engine::kDetectionPrefixSize) large += Slice("de-1252", "ansi.txt");
    const std::string utf8 = Slice("ja-932", "utf8.txt");
    struct Case {
        std::string label;
        std::vector<std::string> options;
        std::string input;
        int exitCode;
        std::string out;
        std::string err;
    };
    // Standard output carries the converted bytes alone: there is no tally and no "Processed" line
    // to mix with them. The binary case gives its length because of the zero byte inside, and
    // expects empty output with exit code 3.
    const std::vector<Case> cases = {
        {"1251", {}, Slice("ru-1251", "ansi.txt"), 0, Slice("ru-1251", "utf8.txt"), ""},
        {"1252, long", {}, large, 0, ConvertBytes(Operation::Encode, large, 1252), ""},
        {"1252, long, strict", {"--strict"}, large, 0, ConvertBytes(Operation::Encode, large, 1252), ""},
        {"UTF-8", {}, utf8, 0, utf8, ""},
        {"empty", {}, "", 0, "", ""},
        {"binary",
         {},
         std::string("\x01\x02\0\x03", 4),
         3,
         "",
         "skipped \"-\" (standard input): cannot tell its code page (it holds zero bytes)\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        std::vector<std::string> arguments = {"--encode", "--code-page=auto"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        // The first "-" stands for standard input, the second for standard output. The options
        // have to be in place before them.
        arguments.insert(arguments.end(), {"-", "-"});
        const Result result = Run(arguments, test.input);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        // Not EXPECT_EQ, which would print both texts in full on a failure; the long cases hold at
        // least three prefixes' worth of text.
        EXPECT_TRUE(result.out == test.out) << "output differs";
        EXPECT_EQ(result.err, test.err);
    }
}

// The input folder is empty, yet the answer is the usage error with exit code 2. AUTO in capitals
// is recognised like auto, as the message shows.
TEST_F(AutoCodePageTest, AutoGoesWithEncodeOnly) {
    for (const char* operation : {"--decode", "--unicode2ansi"}) {
        const Result result = Run({operation, "--code-page=AUTO", "in/*", "out"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err,
                  "corvane-cli: --code-page=auto goes with --encode\nTry 'corvane-cli --help' for more information.\n");
    }
}

}  // namespace
}  // namespace corvane::cli
