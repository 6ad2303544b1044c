// The command-line tool's own features, through real folders: --strict,
// --jobs, --recursive, --verbose/--quiet, the exit statuses and the refusals
// that keep scripts safe.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "engine/conversions.h"
#include "platform/file_io.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_data.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using engine::ConvertBytes;
using engine::Operation;
using testing::FolderContents;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The report of a run that lost one character under 1252.
constexpr const char* kOneLostCharacter =
    "Lost: 1 file had characters with no exact equivalent in code page 1252 (1 character, written as a similar "
    "letter or the default character); --strict skips such files.\n";

// A set forgets order and repeats. That suits output written by several jobs, whose lines may come
// in a different order from run to run; where order counts, the tests compare the text itself.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// Gives each test an empty in/ and out/ in a folder of its own. In and Out build full paths for
// the test's own reading and writing, while the tool is given the short relative names that its
// messages repeat.
class CliFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root_ / "in");
        fs::create_directory(root_ / "out");
    }
    std::string In(const std::string& name) const { return root_ / ("in/" + name); }
    std::string Out(const std::string& name) const { return root_ / ("out/" + name); }
    Result Run(std::vector<std::string> arguments) const {
        return RunCli(Invocation(std::move(arguments), root_.Path()));
    }

    TempFolder root_;
};

// --strict: each reason with its message and offset; the files that pass are
// converted exactly as without --strict; a skipped file's output name is not
// touched.
TEST_F(CliFeatureTest, StrictSkipsWhatWouldLoseAndSaysWhy) {
    // The operation and code page are passed to the tool as they stand, and the reason is the text
    // expected after the file's name.
    struct Case {
        std::string operation;
        std::string codePage;
        std::string bytes;
        std::string reason;  // "" for a file that passes
    };
    // Offsets count bytes from 0: after "long", the two bytes C4 81 (U+0101) start at byte 4.
    // UTF-16 is little-endian, so 42 30 is U+3042 and 01 0E is U+0E01. Texts with NUL bytes pass
    // their length, or they would end at the first one. Literals are split after \xFE and \xBF
    // because the letter that follows is also a hex digit and would be drawn into the escape.
    const std::vector<Case> cases = {
        {"--decode", "1252", "caf\xC3\xA9", ""},
        {"--decode", "1252", "long\xC4\x81", "U+0101 at byte 4 has no exact equivalent in code page 1252"},
        {"--decode", "1252", "ab\xFF", "ill-formed UTF-8 at byte 2"},
        {"--decode", "932", "\xE3\x81\x82", ""},  // written whole: 82 A0
        {"--decode", "932", "ab\xEB\x80\x80", "U+B000 at byte 2 has no exact equivalent in code page 932"},
        {"--decode", "1252",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {"--decode", "1252", std::string("ab\0c", 4), "holds NUL bytes: not text in this encoding"},
        {"--encode", "1252", "caf\xE9", ""},
        {"--encode", "1252", "caf\xC3\xA9", "already UTF-8 (a multi-byte sequence at byte 3)"},
        {"--encode", "874", "ok\xDB", "0xDB at byte 2 is not a character in code page 874"},
        {"--encode", "1252",
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "starts with a UTF-16 byte-order mark"},
        {"--encode", "1252", std::string("A\0B\0", 4), "holds NUL bytes: not text in this encoding"},
        {"--unicode2ansi", "1252", std::string("A\0\xE9\0", 4), ""},
        {"--unicode2ansi", "1252", std::string("A\0B", 3), "ill-formed UTF-16 at byte 2: a lone last byte"},
        {"--unicode2ansi", "1252", std::string("A\0\x00\xD8", 4),
         "ill-formed UTF-16 at byte 2: unpaired surrogate U+D800"},
        {"--unicode2ansi", "932", std::string("\x42\x30", 2), ""},  // written whole: 82 A0
        {"--unicode2ansi", "932", std::string("\x42\x30\x01\x0E\xE9\x00", 6),
         "U+0E01 at byte 2 has no exact equivalent in code page 932"},  // the first of two
        {"--unicode2ansi", "1252",
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
    };
    for (const Case& c : cases) {
        const std::string name = "file.txt";
        fs::remove_all(root_ / "in");
        fs::create_directory(root_ / "in");
        WriteFile(In(name), c.bytes);
        // Something must already be at the output name, so that a skipped file can be shown to
        // leave it alone and a converted one to replace it.
        WriteFile(Out(name), "earlier output");
        const Result result = Run({c.operation, "--strict", "--code-page", c.codePage, "in/*", "out"});
        const std::string shown = c.operation + " " + c.codePage + " \"" + c.reason + "\"";
        if (c.reason.empty()) {
            EXPECT_EQ(result.exitCode, 0) << shown << result.err;
            EXPECT_EQ(result.err, "") << shown;
            EXPECT_EQ(result.out, "Processed 1 files.\n") << shown;
            // Anything but the first two names is taken as Unicode2Ansi, so a row with a further
            // operation needs a branch here. The result is compared with the engine's own
            // conversion of the same bytes.
            const Operation operation = c.operation == "--decode"   ? Operation::Decode
                                        : c.operation == "--encode" ? Operation::Encode
                                                                    : Operation::Unicode2Ansi;
            EXPECT_EQ(ReadFile(Out(name)),
                      ConvertBytes(operation, c.bytes, static_cast<unsigned>(std::stoul(c.codePage))))
                << shown;
        } else {
            EXPECT_EQ(result.exitCode, 3) << shown;
            // A skip takes two lines on standard error, the file with its reason and the total,
            // while the count on standard output still appears with 0.
            EXPECT_EQ(result.err, "skipped \"in/file.txt\": " + c.reason + "\nSkipped 1 files.\n") << shown;
            EXPECT_EQ(result.out, "Processed 0 files.\n") << shown;
            EXPECT_EQ(ReadFile(Out(name)), "earlier output") << shown;
        }
        // Without --strict the report names the file exactly where --strict
        // skips it for a loss (NUL bytes and marks convert exactly).
        const Result lenient = Run({c.operation, "-v", "--code-page", c.codePage, "in/*", "out"});
        // The kind of reason is told by its wording, so a reworded message has to be matched here
        // as well. For NUL bytes and marks neither branch below applies, and just the exit status
        // is checked.
        const bool lossReason = !c.reason.empty() && c.reason.find("NUL") == std::string::npos &&
                                c.reason.find("byte-order mark") == std::string::npos;
        EXPECT_EQ(lenient.exitCode, 0) << shown;
        if (lossReason) {
            EXPECT_THAT(lenient.err, ::testing::StartsWith("lost \"in/file.txt\": ")) << shown;
            EXPECT_THAT(lenient.err, ::testing::HasSubstr("\nLost: 1 file ")) << shown;
        } else if (c.reason.empty()) {
            EXPECT_EQ(lenient.err, "") << shown;
        }
    }
}

// What the report says, as a table over a folder of Russian UTF-8 text, half
// UTF-8 and ASCII: the dry run and the real run alike, --quiet without it,
// --strict with skips instead, -v with each file's first loss.
TEST_F(CliFeatureTest, LossReportAfterTheCount) {
    // The text has 6 + 3 = 9 letters outside 1252, two bytes each, plus a comma and a space that
    // convert. The report counts characters, hence 9 and not 18.
    WriteFile(In("ru.txt"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80");  // Привет, мир
    // C3 B9 is good UTF-8 and the E9 at byte 7 is not. Decoding therefore reports ill-formed text
    // at byte 7, and encoding does not take the file for UTF-8, so in the --encode row ru.txt
    // alone is reported.
    WriteFile(In("half.txt"), "O\xC3\xB9 caf\xE9");
    WriteFile(In("ok.txt"), "plain");
    const std::string lostLetters =
        "Lost: 1 file had characters with no exact equivalent in code page 1252 (9 characters, written as a similar "
        "letter or the default character); --strict skips such files.\n";
    const std::string illFormed = "Lost: 1 file had ill-formed UTF-8; --strict skips such files.\n";
    struct Case {
        std::vector<std::string> options;
        std::set<std::string> errLines;
        int exitCode;
    };
    const auto lines = [](const std::string& text) { return Lines(text); };
    // Lines are compared as sets because the order of the two files may vary with the jobs. With
    // UTF-8 as the code page the Russian letters have an exact equivalent, which leaves the
    // ill-formed file as the one loss.
    const std::vector<Case> cases = {
        {{"--decode"}, lines(lostLetters + illFormed), 0},
        {{"--decode", "-n"}, lines(lostLetters + illFormed), 0},
        {{"--decode", "--jobs=1"}, lines(lostLetters + illFormed), 0},
        {{"--decode", "-q"}, {}, 0},
        {{"--decode", "-v"},
         lines("lost \"in/ru.txt\": 9 characters with no exact equivalent in code page 1252 (the first at byte 0)\n"
               "lost \"in/half.txt\": ill-formed UTF-8 at byte 7\n" +
               lostLetters + illFormed),
         0},
        {{"--decode", "--strict"},
         lines("skipped \"in/ru.txt\": U+041F at byte 0 has no exact equivalent in code page 1252\n"
               "skipped \"in/half.txt\": ill-formed UTF-8 at byte 7\nSkipped 2 files.\n"),
         3},
        {{"--decode", "--strip-bom", "-v"},
         lines("lost \"in/ru.txt\": 9 characters with no exact equivalent in code page 1252 (the first at byte 0)\n"
               "lost \"in/half.txt\": ill-formed UTF-8 at byte 7\n" +
               lostLetters + illFormed),
         0},
        {{"--encode", "-v"},
         lines("lost \"in/ru.txt\": already UTF-8 (a multi-byte sequence at byte 0), encoded again\n"
               "Lost: 1 file was already UTF-8, encoded again; --strict skips such files.\n"),
         0},
        {{"--encode", "--code-page=utf-8"}, lines(illFormed), 0},
        {{"--decode", "--code-page=utf-8"}, lines(illFormed), 0},
    };
    // out/ is not emptied between the rows: a run replaces what an earlier one wrote, and the
    // checks look at the status and standard error alone.
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--code-page=1252"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"in/*", "out"});
        const Result result = Run(arguments);
        std::string shown;
        for (const std::string& option : c.options) shown += option + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(Lines(result.err), c.errLines) << shown << result.err;
    }
}

// Many files at once: the counts are exact, however the files fall to the jobs.
TEST_F(CliFeatureTest, LossReportCountsExactlyWithSeveralJobs) {
    // Each of the 60 files holds two letters that 1252 lacks, which makes the 120 characters of
    // the report. The differing lengths make the files take different amounts of work.
    for (int i = 0; i < 60; ++i) {
        std::string text = "\xC4\x80-\xC5\x82 ";  // two letters outside the page, and a length of its own
        text.append(static_cast<std::size_t>(i), 'x');
        WriteFile(In(std::to_string(i) + "-lossy.txt"), text);
    }
    // FF can start no UTF-8 sequence. These 7 files are counted as files, and nothing from them
    // goes into the character count.
    for (int i = 0; i < 7; ++i) WriteFile(In(std::to_string(i) + "-broken.txt"), "x\xFF");
    for (const char* jobs : {"1", "4", "16"}) {
        // Standard error is compared as a whole, so the order of the two summary lines is fixed
        // too, whatever order the jobs finish in.
        const Result result = Run({"--decode", "--code-page=1252", "--jobs", jobs, "in/*", "out"});
        EXPECT_EQ(result.err,
                  "Lost: 60 files had characters with no exact equivalent in code page 1252 (120 characters, written "
                  "as a similar letter or the default character); --strict skips such files.\n"
                  "Lost: 7 files had ill-formed UTF-8; --strict skips such files.\n")
            << "--jobs " << jobs;
    }
}

// The pipe reports what it lost as a file run does, for standard input.
TEST_F(CliFeatureTest, LossReportOfThePipe) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string err;
    };
    // In the first row U+0100, U+0142 and the emoji are lost, but the euro sign has a place in
    // 1252, so the count is 3. In the second, the sequence C3 B9 starts at byte 1, after the O. In
    // the third, D800 is half of a surrogate pair without its partner.
    const std::vector<Case> cases = {
        {{"--decode"},
         "\xC4\x80 \xC5\x82 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "Lost: Standard input had characters with no exact equivalent in code page 1252 (3 characters, written as a "
         "similar letter or the default character); --strict skips such files.\n"},
        {{"--encode", "-v"},
         "O\xC3\xB9",
         "lost \"-\" (standard input): already UTF-8 (a multi-byte sequence at byte 1), encoded again\n"
         "Lost: Standard input was already UTF-8, encoded again; --strict skips such files.\n"},
        {{"--unicode2ansi"},
         std::string("a\0\x00\xD8", 4),
         "Lost: Standard input had ill-formed UTF-16; --strict skips such files.\n"},
        {{"--decode", "-q"}, "\xC4\x80", ""},
        {{"--decode"}, "caf\xC3\xA9", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--code-page=1252"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"-", "-"});
        // Built by hand instead of through Run because the input text has to be set before the
        // tool starts.
        Invocation invocation(arguments, root_.Path());
        invocation.standardInput = c.input;
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, 0) << c.options[0];
        EXPECT_EQ(result.err, c.err) << c.options[0];
    }
}

// One file passes and one holds U+0101, which 1252 lacks. With --strict the good file is still
// written and the status is 3. Without it both are written, and the lossy one must match the
// engine's result.
TEST_F(CliFeatureTest, StrictConvertsTheRestAndWithoutStrictNothingIsSkipped) {
    WriteFile(In("good.txt"), "caf\xC3\xA9");
    WriteFile(In("bad.txt"), "\xC4\x81");
    const Result strict = Run({"--decode", "--strict", "--code-page", "1252", "in/*", "out"});
    EXPECT_EQ(strict.exitCode, 3);
    EXPECT_EQ(strict.out, "Processed 1 files.\n");
    EXPECT_EQ(FolderNames(root_ / "out"), std::set<std::string>{"good.txt"});
    EXPECT_EQ(ReadFile(Out("good.txt")), "caf\xE9");

    const Result lenient = Run({"--decode", "--code-page", "1252", "in/*", "out"});
    EXPECT_EQ(lenient.exitCode, 0);
    EXPECT_EQ(lenient.err, kOneLostCharacter);
    EXPECT_EQ(ReadFile(Out("bad.txt")), ConvertBytes(Operation::Decode, "\xC4\x81", 1252));
}

// A folder of files of many shapes, some larger than one 256 KiB piece.
void FillMixedFolder(const std::string& folder, unsigned count) {
    // The fixed seed gives the same sequence of numbers in each run of the tests, so a failure can
    // be repeated.
    std::mt19937 random(7);
    for (unsigned i = 0; i < count; ++i) {
        // Files 0, 7, 14 and so on get 300,000 to 499,999 bytes, more than the 262,144 of one
        // piece. The others stay below 5,000 and may be empty.
        const std::size_t size = i % 7 == 0 ? 300000 + random() % 200000 : random() % 5000;
        // Even numbers get valid UTF-8 and odd ones arbitrary bytes, so both well-formed and
        // broken input pass through each operation.
        const std::string bytes =
            i % 2 == 0 ? testing::RandomLatinUtf8(random, size) : testing::RandomBytes(random, size);
        WriteFile(folder + "/f" + std::to_string(i) + ".txt", bytes);
    }
}

// Converts the same 40 files with one job and with four, each into a folder of its own, and
// compares the folders byte for byte. How the work is shared out must not show in the result.
TEST_F(CliFeatureTest, OneJobAndFourJobsWriteTheSameBytes) {
    FillMixedFolder(root_ / "in", 40);
    for (const std::string operation : {"--decode", "--encode", "--unicode2ansi"}) {
        for (const std::string jobs : {"1", "4"}) {
            // The name joins the job count and the operation, as in out1--decode, so the six runs
            // do not overwrite each other.
            const std::string out = "out" + jobs + operation;
            fs::create_directory(root_ / out);
            const Result result = Run({operation, "--code-page", "932", "--jobs", jobs, "in/*", out});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, "Processed 40 files.\n");
        }
        const auto one = FolderContents(root_ / ("out1" + operation));
        // Without this, two folders lacking the same files would compare equal.
        EXPECT_EQ(one.size(), 40u);
        EXPECT_EQ(one, FolderContents(root_ / ("out4" + operation))) << operation;
        const Operation op = operation == "--decode"   ? Operation::Decode
                             : operation == "--encode" ? Operation::Encode
                                                       : Operation::Unicode2Ansi;
        // Equal folders could still be equally wrong, so one file is checked against the engine.
        // Number 7 is a multiple of 7 and odd, so it is a large file of arbitrary bytes that spans
        // more than one piece.
        EXPECT_EQ(one.at("f7.txt"), ConvertBytes(op, ReadFile(In("f7.txt")), 932));
    }
}

// A name in the output folder that cannot be replaced (a folder) fails its
// file; the run stops, the count of the files converted before it comes
// first, the message names the file, and nothing is left half-written: every
// other output is a complete conversion.
TEST_F(CliFeatureTest, ErrorInAParallelRunNamesTheFileAndLeavesNothingHalfWritten) {
    FillMixedFolder(root_ / "in", 30);
    // A file cannot take the place of a folder. The file inside keeps the folder from being empty
    // and shows at the end that nothing in it was touched.
    fs::create_directory(Out("f12.txt"));
    WriteFile(Out("f12.txt/keep"), "x");
    const Result result = Run({"--encode", "--code-page", "1252", "--jobs", "4", "in/*", "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("corvane-cli: ")) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("\"out/f12.txt\"")) << result.err;
    // One of the names is the obstacle f12.txt itself. With 9 names in out/, 8 files were
    // converted and the count must say 8.
    const std::size_t converted = FolderNames(root_ / "out").size() - 1;
    // Which files come before the failure depends on the jobs, so the expected count is taken from
    // the folder. If there were none, no count line is printed at all.
    EXPECT_EQ(result.out, converted == 0 ? "" : "Processed " + std::to_string(converted) + " files.\n");
    for (const std::string& name : FolderNames(root_ / "out")) {
        if (name == "f12.txt") continue;
        // A temporary file left behind would fail here. It has to be an ASSERT, since the next
        // line looks up the input of the same name, which a stray file would not have.
        ASSERT_TRUE(name.starts_with("f") && name.ends_with(".txt")) << "left behind: " << name;
        EXPECT_EQ(ReadFile(Out(name)), ConvertBytes(Operation::Encode, ReadFile(In(name)), 1252)) << name;
    }
    EXPECT_EQ(FolderNames(Out("f12.txt")), std::set<std::string>{"keep"});
}

// Ctrl-C while several files are being written: the files in hand finish,
// no new one starts, the count says how many were written, exit 130.
TEST_F(CliFeatureTest, CtrlCDuringAParallelRunFinishesTheFilesInHand) {
    // Starts a long run, waits until a first output has its final name and then sends SIGINT. What
    // is left in out/ must be complete and must agree with the count.
    std::mt19937 random(3);
    constexpr int kFiles = 60;
    // 3 MiB for each of 60 files makes 180 MiB of work for three jobs, enough for the signal to
    // arrive while files remain.
    const std::string big = testing::RandomLatinUtf8(random, 3 << 20);
    for (int i = 0; i < kFiles; ++i) WriteFile(In("big" + std::to_string(i) + ".txt"), big);
    const std::string expected = ConvertBytes(Operation::Decode, big, 1252);

    Invocation invocation({"--decode", "--code-page", "1252", "--jobs", "3", "--verbose", "in/*", "out"}, root_.Path());
    RunningCli running(invocation);
    // Files being written have another name until they are finished, so a name that starts with
    // "big" means a completed output.
    const auto firstWritten = [&] {
        for (const std::string& name : FolderNames(root_ / "out")) {
            if (name.starts_with("big")) return true;  // a final name, not a temporary one
        }
        return false;
    };
    // Polls once a millisecond, up to 5,000 times. If nothing appears by then the signal is sent
    // anyway and the checks below report the failure.
    for (int i = 0; i < 5000 && !firstWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(running.Pid(), SIGINT);
    const Result result = running.Finish();

    EXPECT_EQ(result.exitCode, 130) << result.err;
    const std::set<std::string> names = FolderNames(root_ / "out");
    // At least one file proves that the signal came after work had begun, and fewer than 60 that
    // it cut the run short.
    EXPECT_GE(names.size(), 1u);
    EXPECT_LT(names.size(), static_cast<std::size_t>(kFiles)) << "the stop came too late to show anything";
    // The inputs are identical, so one expected text serves for each name. A half-written or
    // temporary file would differ from it.
    for (const std::string& name : names) EXPECT_EQ(ReadFile(Out(name)), expected) << name;
    EXPECT_TRUE(result.out.ends_with("Processed " + std::to_string(names.size()) + " files.\n")) << result.out;
    // With --verbose there is one line per written file plus the count. The paths differ from each
    // other, so the set loses none of them.
    EXPECT_EQ(Lines(result.out).size(), names.size() + 1);  // one path per file written, and the count
}

// in/ holds a.txt, sub/b.txt, sub/deep/c.txt, a folder named like a match,
// a non-matching file, and links that must not be followed (a loop back up
// and a link to a folder outside).

// A file of 64 MB or more shows on a terminal how far it got, after the
// count, at most ten times a second; smaller files and standard error that
// is not a terminal show nothing of it. Writes are slowed so that the 70 MB
// file takes over a second.
TEST_F(CliFeatureTest, LargeFileProgressOnATerminalOnly) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool terminal;
        bool shown;
    };
    // 70,000,000 bytes lie above 64 MB and 60,000,000 below it, whether a megabyte is taken as
    // 1,000,000 or 1,048,576 bytes. The middle row has the size but not the terminal, the last one
    // the terminal but not the size.
    const std::vector<Case> cases = {
        {"70 MB file on a terminal", 70'000'000, true, true},
        {"70 MB file, standard error a file", 70'000'000, false, false},
        {"60 MB file on a terminal", 60'000'000, true, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(Out(""));
        fs::create_directory(Out(""));
        WriteFile(In("big.txt"), "");
        // Growing an empty file fills it with zero bytes without the test having to hold 70 MB in
        // memory. A zero byte is encoded as one byte, so the output must have the input's size.
        fs::resize_file(In("big.txt"), c.size);
        Invocation invocation({"--encode", "--code-page=1252", "--jobs=2", "in/*", "out"}, root_.Path());
        // Runs the build of the tool whose writes can be slowed and asks for a delay of 5
        // milliseconds, so that the conversion lasts long enough for several updates.
        invocation.program = CORVANE_SLOW_CLI_PATH;
        invocation.environment = {{"CORVANE_TEST_WRITE_DELAY_MS", "5"}};
        invocation.stderrOnTerminal = c.terminal;
        // The clock takes in the start and the end of the program as well, so the measured time is
        // no shorter than the conversion and the limit on updates stays on the generous side.
        const auto started = std::chrono::steady_clock::now();
        const Result result = RunCli(invocation);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "Processed 1 files.\n") << c.name;
        EXPECT_EQ(fs::file_size(Out("big.txt")), c.size) << c.name;
        std::size_t updates = 0;
        // The spaces on both sides pick out the name as it stands on the progress line; a path
        // such as in/big.txt would not match.
        for (std::size_t at = result.err.find(" big.txt "); at != std::string::npos;
             at = result.err.find(" big.txt ", at + 1)) {
            ++updates;
        }
        if (!c.shown) {
            EXPECT_EQ(updates, 0U) << c.name << ": " << result.err;
            continue;
        }
        // The carriage return goes back to the start of the line, so an update overwrites the one
        // before. The count is still 0 because the one file is in progress.
        EXPECT_THAT(result.err, ::testing::HasSubstr("\rProcessed 0 files... big.txt ")) << result.err;
        // The sequence ESC [K erases to the end of the line, which removes what a longer earlier
        // text would leave there.
        EXPECT_THAT(result.err, ::testing::HasSubstr(" of 70 MB\033[K")) << result.err;
        EXPECT_GE(updates, 2U) << result.err;
        // Ten updates a second, plus one for the update at the very start: a run of 1.5 seconds
        // may show up to 16.
        EXPECT_LE(static_cast<double>(updates), seconds * 10 + 1) << result.err;
        // The last update drops the file's name and shows the final count, and then the line is
        // erased, so nothing of the progress stays on the terminal.
        EXPECT_TRUE(result.err.ends_with("\rProcessed 1 files...\033[K\r\033[K")) << result.err;
    }
}

// A large file's name on the progress line is quoted: its bytes cannot set
// the terminal's title or colours.
TEST_F(CliFeatureTest, LargeFileNameOnTheTerminalIsQuoted) {
    // To a terminal, ESC ]0; up to the byte 07 sets the window title and ESC [31m switches to red.
    const std::string name = "x\x1B]0;PWNED\x07\x1B[31mred.txt";
    WriteFile(In(name), "");
    fs::resize_file(In(name), 70'000'000);
    Invocation invocation({"--encode", "--code-page=1252", "in/*", "out"}, root_.Path());
    invocation.program = CORVANE_SLOW_CLI_PATH;
    invocation.environment = {{"CORVANE_TEST_WRITE_DELAY_MS", "5"}};
    invocation.stderrOnTerminal = true;
    const Result result = RunCli(invocation);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr(" \"x\\x1B]0;PWNED\\x07\\x1B[31mred.txt\" ")) << result.err;
    // The progress line has escape sequences of its own, such as ESC [K. The search is therefore
    // for the two sequences in the name and not for any ESC.
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("\x1B]"))) << result.err;
    EXPECT_EQ(result.err.find('\x07'), std::string::npos) << result.err;
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("\x1B[31m"))) << result.err;
}

// Adds a tree for --recursive: matching files on three levels, a folder whose name matches *.txt,
// a file that does not match, and two links to folders that must be left alone.
class RecursiveTest : public CliFeatureTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called; it makes out/, which
        // the tool requires to exist.
        CliFeatureTest::SetUp();
        fs::create_directories(root_ / "in/sub/deep");
        fs::create_directories(root_ / "in/folder.txt");
        fs::create_directories(root_ / "elsewhere");
        WriteFile(In("a.txt"), "\xE9t\xE9");
        WriteFile(In("sub/b.txt"), "b\xE9");
        WriteFile(In("sub/deep/c.txt"), "c\xE9");
        WriteFile(In("sub/skip.log"), "log");
        WriteFile(root_ / "elsewhere/x.txt", "x");
        // The link leads from in/sub back to in/. Following it would find a.txt again as
        // sub/loop/a.txt and so on without end.
        fs::create_directory_symlink("..", In("sub/loop"));
        fs::create_directory_symlink(root_ / "elsewhere", In("outside"));
    }

    // The results by path relative to the output folder. They are worked out from the bytes that
    // SetUp writes and not from the files, because a run in place has replaced those by the time
    // of the comparison. A change to those files in SetUp must be repeated here.
    std::map<std::string, std::string> Expected() const {
        const auto encode = [](const std::string& bytes) { return ConvertBytes(Operation::Encode, bytes, 1252); };
        return {{"a.txt", encode("\xE9t\xE9")}, {"sub/b.txt", encode("b\xE9")}, {"sub/deep/c.txt", encode("c\xE9")}};
    }
};

TEST_F(RecursiveTest, IntoAnotherFolderMirrorsTheTree) {
    const Result result = Run({"--encode", "--code-page", "1252", "-r", "in/*.txt", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Processed 3 files.\n");
    EXPECT_EQ(FolderContents(root_ / "out"), Expected());
    // A folder whose name fits the pattern is not a file to convert, and an output sub-folder is
    // made just for files that go into it.
    EXPECT_FALSE(fs::exists(Out("folder.txt")));  // no matching file inside, so not created
}

TEST_F(RecursiveTest, InPlaceConvertsEachFileOnce) {
    // Input and output are the same tree. If a file were picked up again after its conversion, E9
    // would first become C3 A9 and then C3 83 C2 A9, which the comparison below would catch.
    const Result result = Run({"--encode", "--code-page", "1252", "--recursive", "--jobs", "2", "in/*", "in"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Processed 4 files.\n");
    std::map<std::string, std::string> expected = Expected();
    expected["sub/skip.log"] = "log";
    EXPECT_EQ(FolderContents(root_ / "in"), expected);
    // The folder behind the link in/outside must not have been converted in place.
    EXPECT_EQ(ReadFile(root_ / "elsewhere/x.txt"), "x");
}

TEST_F(RecursiveTest, OutputFolderMustExist) {
    // With -r the tool creates sub-folders inside OUTPUT, but OUTPUT itself has to be there
    // already.
    const Result result = Run({"--encode", "--code-page", "1252", "-r", "in/*.txt", "missing"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "corvane-cli: Output folder \"missing\" does not exist.\n");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(CliFeatureTest, VerboseAndQuiet) {
    WriteFile(In("a.txt"), "a");
    WriteFile(In("b.txt"), "b");
    WriteFile(In("bad.txt"), "\xC4\x81");
    struct Case {
        std::vector<std::string> options;
        std::set<std::string> outLines;
        std::string err;
        int exitCode;
    };
    const std::string skipped = "skipped \"in/bad.txt\": U+0101 at byte 0 has no exact equivalent in code page 1252\n";
    // --quiet drops the count, the loss report and the total of skipped files, but the line for a
    // skipped file remains, since it says which output is absent. --verbose adds the paths written
    // and a line for each lossy file.
    const std::vector<Case> cases = {
        {{"--verbose"},
         {"out/a.txt", "out/b.txt", "out/bad.txt", "Processed 3 files."},
         "lost \"in/bad.txt\": 1 character with no exact equivalent in code page 1252 (the first at byte 0)\n" +
             std::string(kOneLostCharacter),
         0},
        {{"-v", "--strict"}, {"out/a.txt", "out/b.txt", "Processed 2 files."}, skipped + "Skipped 1 files.\n", 3},
        {{"--quiet"}, {}, "", 0},
        {{"-q", "--strict"}, {}, skipped, 3},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        std::vector<std::string> arguments = {"--decode", "--code-page", "1252"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"in/*", "out"});
        const Result result = Run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.options[0];
        EXPECT_EQ(Lines(result.out), c.outLines) << c.options[0];
        EXPECT_EQ(result.err, c.err) << c.options[0];
        // The comparison of sets above says nothing about order, so the place of the count is
        // checked here.
        if (c.options[0] == "--verbose") {
            EXPECT_TRUE(result.out.ends_with("Processed 3 files.\n"));  // the count comes last
        }
    }
    // An error is printed in spite of --quiet.
    const Result quietError = Run({"--decode", "--quiet", "in/a.txt", "missing"});
    EXPECT_EQ(quietError.exitCode, 1);
    EXPECT_EQ(quietError.out, "");
    EXPECT_EQ(quietError.err, "corvane-cli: Output folder \"missing\" does not exist.\n");
}

TEST_F(CliFeatureTest, EveryExitStatus) {
    WriteFile(In("a.txt"), "a");
    WriteFile(In("bad.txt"), "\xFF");
    struct Case {
        std::vector<std::string> arguments;
        int pendingSignal;
        int exitCode;
    };
    // The bad file holds FF, which is not UTF-8. Without --strict it is converted and the status
    // is 0; with it, 3. A missing OUTPUT folder gives 1 and a missing operand 2.
    const std::vector<Case> cases = {
        {{"--decode", "in/*", "out"}, 0, 0},
        {{"--decode", "in/*", "missing"}, 0, 1},
        {{"--decode", "in/*"}, 0, 2},
        {{"--decode", "--strict", "--code-page=1252", "in/*", "out"}, 0, 3},
        {{"--decode", "in/*", "out"}, SIGTERM, 130},
        {{"--decode", "--strict", "--code-page=1252", "in/*", "out"}, SIGINT, 130},  // stopped outranks skipped
    };
    for (const Case& c : cases) {
        Invocation invocation(c.arguments, root_.Path());
        invocation.pendingSignal = c.pendingSignal;
        EXPECT_EQ(RunCli(invocation).exitCode, c.exitCode)
            << c.arguments.size() << " arguments, signal " << c.pendingSignal;
    }
}

TEST_F(CliFeatureTest, MissingInputFolderIsAnError) {
    for (const std::string input : {"missing/*.txt", "in/a.txt/*"}) {
        WriteFile(In("a.txt"), "a");
        const std::string folder = input.substr(0, input.rfind('/'));
        const int error = input.starts_with("missing") ? ENOENT : ENOTDIR;
        const Result result = Run({"--encode", input, "out"});
        EXPECT_EQ(result.exitCode, 1) << input;
        EXPECT_EQ(result.err,
                  "corvane-cli: Cannot open folder \"" + folder + "\". " + platform::SystemMessage(error) + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// One conversion per output folder: a folder another run holds is refused at
// once, before anything is written; a second name of a file converted in
// place is not converted again.
TEST_F(CliFeatureTest, AFolderInUseIsRefusedAndAliasesConvertOnce) {
    WriteFile(In("a.txt"), "caf\xC3\xA9");
    {
        // The lock lives as long as this block, so the check that nothing was written is made
        // while the folder is still held.
        const platform::OutputFolderLock otherRun(platform::Folder::Open(root_ / "out/"));
        const Result result = Run({"--decode", "--code-page", "1252", "--jobs", "2", "in/*", "out"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "corvane-cli: Output folder \"" + fs::canonical(root_ / "out").string() +
                                  "\" is in use by another conversion.\n");
        EXPECT_TRUE(FolderNames(root_ / "out").empty());
    }
    fs::create_symlink("a.txt", In("alias.txt"));
    const Result result = Run({"--decode", "--code-page", "1252", "--jobs", "2", "in/*", "in"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(In("a.txt")), "caf\xE9");
    EXPECT_EQ(ReadFile(In("alias.txt")), "caf\xE9");
}

// Runs into one tree refuse each other, whichever started first: a -r run
// into out would write out/sub. Runs into folders side by side go ahead.
TEST_F(RecursiveTest, NestedRunsAreRefusedBothWaysSideBySideAreNot) {
    fs::create_directories(root_ / "out/sub");
    fs::create_directories(root_ / "out/side");
    struct Case {
        const char* otherRun;  // the folder another run holds
        const char* output;
        bool refused;
    };
    // The first row holds the parent of the output folder, the second a folder inside it, and the
    // third a sibling. Just the sibling may go ahead.
    const std::vector<Case> cases = {
        {"out", "out/sub", true},
        {"out/sub", "out", true},
        {"out/side", "out/sub", false},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.otherRun) + " held, into " + c.output;
        // Taken anew for each row, so that a refused run can be shown to have changed no file
        // anywhere below out/, including the folder the other run holds.
        const std::map<std::string, std::string> before = FolderContents(root_ / "out");
        const platform::OutputFolderLock otherRun(platform::Folder::Open(root_ / (c.otherRun + std::string("/"))));
        const Result result = Run({"--encode", "--code-page", "1252", "-r", "in/*.txt", c.output});
        if (c.refused) {
            EXPECT_EQ(result.exitCode, 1) << context;
            // The message names the folder this run asked for, by its full path, and not the one
            // that is held above or below it.
            EXPECT_EQ(result.err, "corvane-cli: Output folder \"" + fs::canonical(root_ / c.output).string() +
                                      "\" is in use by another conversion.\n")
                << context;
            EXPECT_EQ(FolderContents(root_ / "out"), before) << context;
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err << context;
            EXPECT_EQ(FolderContents(root_ / c.output), Expected()) << context;
        }
    }
}

// A closed or broken standard output does not kill the run: the files are
// converted, the lost final line is reported, exit status 1.
TEST_F(CliFeatureTest, UnwritableStandardOutput) {
    WriteFile(In("a.txt"), "\xE9");
    struct Case {
        StdoutKind kind;
        int error;
    };
    // Writing to a pipe that nobody reads gives EPIPE, and by default the signal SIGPIPE, which
    // would end the program before it could report. A closed descriptor gives EBADF and a full
    // device ENOSPC.
    for (const Case& c :
         {Case{StdoutKind::ClosedPipe, EPIPE}, Case{StdoutKind::Closed, EBADF}, Case{StdoutKind::Full, ENOSPC}}) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        Invocation invocation({"--encode", "--code-page", "1252", "in/*", "out"}, root_.Path());
        invocation.stdoutKind = c.kind;
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, 1) << c.error;
        EXPECT_EQ(result.err, "corvane-cli: write error: " + platform::SystemMessage(c.error) + "\n");
        EXPECT_EQ(FolderNames(root_ / "out"), std::set<std::string>{"a.txt"});
        // When descriptor 1 is closed, the next file opened gets that number, the lowest free one.
        // The exact content shows that the count line did not end up in the output file.
        EXPECT_EQ(ReadFile(Out("a.txt")), "\xC3\xA9");
    }
}

}  // namespace
}  // namespace corvane::cli

namespace corvane::cli {
namespace {

// A careless or hostile setup, run as a shell runs the tool (as an ordinary
// user where the case needs one): the exit status, what is printed, and
// nothing read or written outside the folders named.
TEST_F(CliFeatureTest, NoFailureReportedAsSuccessNorSuccessAsFailure) {
    // A row prepares the tree, runs one command and states its complete output on both streams.
    // Some rows must run as an ordinary user, because root may read folders whatever their
    // permission bits say.
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> setup;
        std::vector<std::string> arguments;
        bool asOrdinaryUser;
        std::vector<std::pair<int, rlim_t>> limits;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string encode[] = {"--encode", "--code-page", "1252"};
    // Puts the common options in front, so that a row lists just what is particular to it.
    const auto with = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::begin(encode), std::end(encode));
        return rest;
    };
    const auto mode = [](unsigned bits) {
        // Captures the bits by value, because the returned function is called long after mode has
        // returned.
        return [bits](const TempFolder& root) { chmod((root / "in").c_str(), bits); };
    };
    const std::string denied = "corvane-cli: Cannot open folder \"in\". " + platform::SystemMessage(EACCES) + "\n";
    // The 11 files are f0 to f9 and a.txt. In the first two rows one job keeps the order fixed:
    // those 11 are written before s/b.txt meets the obstacle. Mode 0311 lets a user open in/a.txt
    // by name but not list the folder, so the plain name works and the pattern is denied. In the
    // last row the process limit refuses new threads, and the files must still be converted.
    const std::vector<Case> cases = {
        {"a link in the way of an output sub-folder",
         [](const TempFolder& root) { fs::create_directory_symlink(root / "elsewhere", root / "out/s"); },
         with({"-r", "--jobs", "1", "in/*.txt", "out"}),
         false,
         {},
         1,
         "Processed 11 files.\n",
         "corvane-cli: Cannot create folder \"out/s\". " + platform::SystemMessage(ENOTDIR) + "\n"},
        {"a file in the way of an output sub-folder",
         [](const TempFolder& root) { WriteFile(root / "out/s", "x"); },
         with({"-r", "--jobs", "1", "in/*.txt", "out"}),
         false,
         {},
         1,
         "Processed 11 files.\n",
         "corvane-cli: Cannot create folder \"out/s\". " + platform::SystemMessage(ENOTDIR) + "\n"},
        {"an input folder that can be written but not read",
         mode(0300),
         with({"in/*.txt", "out"}),
         true,
         {},
         1,
         "",
         denied},
        {"an input folder without any rights", mode(0000), with({"in/*.txt", "out"}), true, {}, 1, "", denied},
        {"a plain name in a folder that may only be searched",
         mode(0311),
         with({"in/a.txt", "out"}),
         true,
         {},
         0,
         "Processed 1 files.\n",
         ""},
        {"a pattern in a folder that may only be searched",
         mode(0311),
         with({"in/*.txt", "out"}),
         true,
         {},
         1,
         "",
         denied},
        {"helper threads that cannot start",
         [](const TempFolder&) {},
         with({"--jobs", "4", "in/*.txt", "out"}),
         true,
         {{RLIMIT_NPROC, 1}},
         0,
         "Processed 11 files.\n",
         ""},
    };
    for (const Case& c : cases) {
        // Where the test cannot change users, the rows that depend on it are passed over.
        if (c.asOrdinaryUser && !testing::CanSwitchUsers()) continue;
        // The entries are gathered in a vector first, because deleting from a folder while an
        // iterator is still walking it gives no assured result.
        for (const auto& entry : std::vector<fs::path>(fs::directory_iterator(root_.Path()), {})) fs::remove_all(entry);
        for (const char* folder : {"in/s", "out", "elsewhere"}) fs::create_directories(root_ / folder);
        for (const char* name : {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"}) {
            WriteFile(In(std::string(name) + ".txt"), "caf\xE9");
        }
        WriteFile(In("a.txt"), "\xE9t\xE9");
        WriteFile(In("s/b.txt"), "b\xE9");
        // Comes after the files are in place, because it may take away rights on in/, and before
        // the change of owner, so that what it adds is handed over too.
        c.setup(root_);
        if (c.asOrdinaryUser) {
            // The other user has to be able to pass through the top folder to reach in/ and out/.
            chmod(root_.Path().c_str(), 0755);
            (void)!lchown(root_.Path().c_str(), testing::kVictimUser,
                          testing::kVictimUser);  // best effort: the test then shows what failed
            // Handing the tree over makes the owner's permission bits the ones that count for the
            // run, which is what the modes of the rows set. A folder that cannot be read is
            // stepped over instead of ending the walk with an exception.
            for (const auto& entry :
                 fs::recursive_directory_iterator(root_.Path(), fs::directory_options::skip_permission_denied)) {
                (void)!lchown(entry.path().c_str(), testing::kVictimUser,
                              testing::kVictimUser);  // best effort: the test then shows what failed
            }
            (void)!lchown(In("").c_str(), testing::kVictimUser,
                          testing::kVictimUser);  // best effort: the test then shows what failed
        }
        Invocation invocation(c.arguments, root_.Path());
        if (c.asOrdinaryUser) invocation.user = testing::kVictimUser;
        invocation.limits = c.limits;
        // A sanitizer's leak check at exit needs a thread of its own, which a process limit refuses.
        if (!c.limits.empty()) invocation.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        const Result result = RunCli(invocation);
        // Gives in/ its rights back, so that the inputs can be read for the comparison below and
        // the next row can delete them.
        chmod(In("").c_str(), 0755);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
        // A file here would mean that the run had written through the link out/s.
        EXPECT_TRUE(FolderNames(root_ / "elsewhere").empty()) << c.what;
        for (const auto& [name, content] : FolderContents(root_ / "out")) {
            // In one row out/s is the plain file that stood in the way, not a conversion, and its
            // counterpart in in/ is a folder.
            if (name == "s") continue;
            EXPECT_EQ(content, ConvertBytes(Operation::Encode, ReadFile(In(name)), 1252)) << name << "; " << c.what;
        }
    }
}

// Memory that runs out at any point, with one job or several, ends the run
// with a message and exit status 1, never an abort or a crash.
TEST_F(CliFeatureTest, ExhaustedMemoryIsAnErrorNeverAnAbort) {
    if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit leaves";
    // Each file is larger than one 256 KiB piece, and encoding doubles it, since E9 becomes C3 A9.
    for (int i = 0; i < 8; ++i) WriteFile(In("f" + std::to_string(i) + ".txt"), std::string(300 * 1024, '\xE9'));
    std::set<int> exitCodes;
    for (const char* jobs : {"1", "4"}) {
        // From 4 to 48 in steps of 2 gives 23 limits, so 46 runs for the two job counts.
        for (rlim_t megabytes = 4; megabytes <= 48; megabytes += 2) {
            fs::remove_all(root_ / "out");
            fs::create_directory(root_ / "out");
            Invocation invocation({"--encode", "--code-page", "1252", "--jobs", jobs, "in/*", "out"}, root_.Path());
            invocation.limits = {{RLIMIT_AS, megabytes << 20}};
            const Result result = RunCli(invocation);
            const std::string context = std::string(jobs) + " jobs, " + std::to_string(megabytes) + " MB";
            exitCodes.insert(result.exitCode);
            // 127 is the usual status of a program that could not be started or loaded, which may
            // happen at the lowest limits. An end by a signal is not among the accepted results.
            EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 127)
                << result.exitCode << " " << result.err << "; " << context;
            // Just status 1 must come with the message; a program that never got under way cannot
            // print it.
            if (result.exitCode == 1) {
                EXPECT_TRUE(result.err.find("Out of memory") != std::string::npos) << result.err << "; " << context;
            }
            // Files finished before memory ran out may stay, but they must be complete. A partial
            // or temporary file would fail the comparison.
            for (const auto& [name, content] : FolderContents(root_ / "out")) {
                EXPECT_EQ(content, ConvertBytes(Operation::Encode, ReadFile(In(name)), 1252))
                    << name << "; " << context;
            }
        }
    }
    // These two checks show that the range of limits did its work. Without them the loop would
    // also pass if no run had ever run short of memory, or none had got through.
    EXPECT_TRUE(exitCodes.contains(0)) << "no limit was high enough";
    EXPECT_TRUE(exitCodes.contains(1)) << "no limit was low enough to run out during the run";
}

}  // namespace
}  // namespace corvane::cli
