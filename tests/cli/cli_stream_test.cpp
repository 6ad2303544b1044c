#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "codepage/code_page.h"
#include "engine/conversions.h"
#include "support/temp_folder.h"
#include "support/test_data.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using engine::ConvertBytes;
using engine::Operation;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

constexpr std::size_t kMoreThanOnePiece = 300 * 1024;  // the tool reads 256 KiB at a time

std::string OperationOption(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return "--decode";
        case Operation::Encode:
            return "--encode";
        case Operation::Unicode2Ansi:
            return "--unicode2ansi";
    }
    return {};
}

std::string Utf8ToUtf16Le(const std::string& utf8) {
    return testing::Utf16Le(codepage::MultiByteToWideChar(codepage::kUtf8CodePage, utf8));
}

// What a run of the tool on one file decided and wrote.
struct Outcome {
    int exitCode = -1;
    std::string bytes;   // written
    std::string reason;  // of a skip
    std::string lost;    // the loss report, as it reads for standard input
};

// The loss report of a run over one file as a run over standard input gives it.
std::string AsStandardInput(std::string report) {
    for (const std::string file : {"1 file had", "1 file was"}) {
        for (std::size_t at = report.find(file); at != std::string::npos; at = report.find(file))
            report.replace(at, 6, "Standard input");
    }
    return report;
}

class CliStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(root_ / "in");
        std::filesystem::create_directory(root_ / "out");
    }

    std::vector<std::string> Arguments(Operation operation, unsigned codePage, bool strict, const std::string& input,
                                       const std::string& output) const {
        std::vector<std::string> arguments = {OperationOption(operation), "--code-page=" + std::to_string(codePage)};
        if (strict) arguments.push_back("--strict");
        arguments.insert(arguments.end(), {input, output});
        return arguments;
    }

    Outcome FileRun(Operation operation, unsigned codePage, bool strict, const std::string& bytes) {
        std::filesystem::remove(root_ / "out/x.txt");
        WriteFile(root_ / "in/x.txt", bytes);
        const Result result =
            RunCli(Invocation(Arguments(operation, codePage, strict, "in/x.txt", "out"), root_.Path()));
        Outcome outcome{result.exitCode, {}, {}, {}};
        if (std::filesystem::exists(root_ / "out/x.txt")) outcome.bytes = ReadFile(root_ / "out/x.txt");
        const std::string prefix = "skipped \"in/x.txt\": ";
        if (result.err.starts_with(prefix))
            outcome.reason = result.err.substr(prefix.size(), result.err.find('\n') - prefix.size());
        if (result.err.starts_with("Lost: ")) outcome.lost = AsStandardInput(result.err);
        return outcome;
    }

    Result PipeRun(Operation operation, unsigned codePage, bool strict, const std::string& bytes) {
        Invocation invocation(Arguments(operation, codePage, strict, "-", "-"), root_.Path());
        invocation.standardInput = bytes;
        return RunCli(invocation);
    }

    TempFolder root_;
};

// The same decisions and the same bytes as converting a file, for every
// operation and code page, with and without --strict, on inputs longer than
// one piece (so characters straddle the pieces' edges), lossy inputs and none.
TEST_F(CliStreamTest, PipeGivesWhatTheFileConversionGives) {
    std::mt19937 random(20);
    const std::string ansi = testing::MostlyAsciiBytes(random, kMoreThanOnePiece, 6);
    for (const unsigned codePage : codepage::SupportedCodePages()) {
        const std::string utf8 = ConvertBytes(Operation::Encode, ansi, codePage);
        const std::string exactUtf8 =
            ConvertBytes(Operation::Encode, ConvertBytes(Operation::Decode, utf8, codePage), codePage);
        const std::vector<std::pair<Operation, std::string>> inputs = {
            {Operation::Encode, ansi},
            {Operation::Encode, "caf\xC3\xA9 already UTF-8"},
            {Operation::Encode, ""},
            {Operation::Decode, utf8},
            {Operation::Decode, exactUtf8},
            {Operation::Decode, "\xC4\x80 \xE4\xB8\x80 \xF0\x9F\x98\x80"},
            {Operation::Decode, "cut \xE2\x82"},
            {Operation::Unicode2Ansi, Utf8ToUtf16Le(exactUtf8)},
            {Operation::Unicode2Ansi, Utf8ToUtf16Le(exactUtf8) + "x"},  // an odd last byte
            {Operation::Unicode2Ansi, testing::Utf16Le(u"\x0100\xD800 lone")},
        };
        for (const auto& [operation, bytes] : inputs) {
            for (const bool strict : {false, true}) {
                const std::string what = OperationOption(operation) + (strict ? " --strict" : "") + " under " +
                                         std::to_string(codePage) + ", " + std::to_string(bytes.size()) + " bytes";
                const Outcome file = FileRun(operation, codePage, strict, bytes);
                const Result pipe = PipeRun(operation, codePage, strict, bytes);
                ASSERT_TRUE(file.exitCode == 0 || file.exitCode == 3) << what;
                EXPECT_EQ(pipe.exitCode, file.exitCode) << what << ": " << pipe.err;
                EXPECT_TRUE(pipe.out == file.bytes) << what << ": other bytes than the file conversion";
                if (!strict) {
                    EXPECT_TRUE(pipe.out == ConvertBytes(operation, bytes, codePage)) << what;
                }
                const std::string skipped =
                    file.exitCode == 3 ? "skipped \"-\" (standard input): " + file.reason + "\n" : "";
                // What the file lost, the pipe reports alike; under --strict nothing converted lost anything.
                EXPECT_EQ(pipe.err, skipped + file.lost) << what;
                if (strict) {
                    EXPECT_EQ(file.lost, "") << what;
                }
            }
        }
    }
}

// --strict checks everything before writing anything: a problem in the last
// byte of a long input leaves standard output empty. The input is held in a
// private file in TMPDIR that is gone afterwards.
TEST_F(CliStreamTest, StrictWritesNothingWhenTheEndIsBad) {
    std::filesystem::create_directory(root_ / "tmp");
    std::mt19937 random(7);
    const std::string good = testing::RandomLatinUtf8(random, 3 * kMoreThanOnePiece);
    const std::string clean = ConvertBytes(Operation::Encode, ConvertBytes(Operation::Decode, good, 1252), 1252);
    struct Case {
        std::string input;
        int exitCode;
    };
    for (const Case& c : {Case{clean, 0}, Case{clean + "\xC4\x80", 3}, Case{clean + "\xFF", 3}}) {
        Invocation invocation({"--decode", "--code-page=1252", "--strict", "-", "-"}, root_.Path());
        invocation.standardInput = c.input;
        invocation.environment = {{"TMPDIR", root_ / "tmp"}};
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE(result.out == (c.exitCode == 0 ? ConvertBytes(Operation::Decode, c.input, 1252) : ""));
        EXPECT_TRUE(FolderNames(root_ / "tmp").empty());
    }
}

// Without --strict the output follows the input as it arrives: the first
// pieces are out while standard input is still open.
TEST_F(CliStreamTest, ConvertsAsTheInputArrives) {
    Invocation invocation({"--encode", "--code-page=1252", "-", "-"}, root_.Path());
    invocation.standardInput = std::string(kMoreThanOnePiece, 'a');
    invocation.keepStandardInputOpen = true;
    RunningCli running(invocation);
    std::string soFar;
    for (int i = 0; i < 500 && soFar.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        soFar = running.OutputSoFar();
    }
    EXPECT_FALSE(soFar.empty()) << "nothing written while standard input is open";
    running.CloseStandardInput();
    const Result result = running.Finish();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.size(), kMoreThanOnePiece);
}

// --strip-bom drops a leading mark of the input's encoding and nothing else;
// --add-bom puts EF BB BF before Encode's output; by default a mark is
// converted as Windows converts it.
TEST_F(CliStreamTest, ByteOrderMarksByChoice) {
    const std::string utf8Mark = "\xEF\xBB\xBF";
    const std::string utf16Mark = "\xFF\xFE";
    const std::string wide = testing::Utf16Le(u"caf\u00E9");
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string expected;  // in code page 1252
        int exitCode = 0;
    };
    const std::vector<Case> cases = {
        {{"--decode"}, utf8Mark + "caf\xC3\xA9", "?caf\xE9"},
        {{"--decode", "--strip-bom"}, utf8Mark + "caf\xC3\xA9", "caf\xE9"},
        {{"--decode", "--strip-bom"}, utf8Mark + utf8Mark + "x", "?x"},
        {{"--decode", "--strip-bom"}, "caf\xC3\xA9" + utf8Mark, "caf\xE9?"},
        {{"--decode", "--strip-bom"}, utf8Mark, ""},
        {{"--decode", "--strip-bom"}, "\xEF\xBB", ConvertBytes(Operation::Decode, "\xEF\xBB", 1252)},
        {{"--decode", "--strip-bom", "--strict"}, utf8Mark + "caf\xC3\xA9", "caf\xE9"},
        {{"--unicode2ansi"}, utf16Mark + wide, "?caf\xE9"},
        {{"--unicode2ansi", "--strip-bom"}, utf16Mark + wide, "caf\xE9"},
        {{"--unicode2ansi", "--strip-bom"},
         "\xFE\xFF" + wide,
         ConvertBytes(Operation::Unicode2Ansi, "\xFE\xFF" + wide, 1252)},
        {{"--unicode2ansi", "--strip-bom", "--strict"}, utf16Mark + wide, "caf\xE9"},
        {{"--encode", "--add-bom"}, "caf\xE9", utf8Mark + "caf\xC3\xA9"},
        {{"--encode", "--add-bom"}, "", utf8Mark},
        {{"--encode", "--add-bom", "--strict"}, "caf\xE9", utf8Mark + "caf\xC3\xA9"},
        {{"--encode", "--add-bom", "--strict"}, "caf\xC3\xA9", "", 3},  // skipped: no mark either
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& option : c.options) shown += " " + option;
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--code-page=1252", "-", "-"});
        Invocation invocation(arguments, root_.Path());
        invocation.standardInput = c.input;
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
        EXPECT_EQ(result.out, c.expected) << shown;

        // The same choice on a file: the same bytes, nothing written when skipped.
        fs::remove(root_ / "out/x.txt");
        WriteFile(root_ / "in/x.txt", c.input);
        arguments.resize(arguments.size() - 2);
        arguments.insert(arguments.end(), {"in/x.txt", "out"});
        const Result file = RunCli(Invocation(arguments, root_.Path()));
        EXPECT_EQ(file.exitCode, c.exitCode) << shown << " on a file: " << file.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadFile(root_ / "out/x.txt"), c.expected) << shown << " on a file";
        } else {
            EXPECT_FALSE(fs::exists(root_ / "out/x.txt")) << shown << " on a file";
        }
    }
}

// Under --strict --strip-bom a problem's offset counts the mark's bytes too,
// on a pipe and on a file.
TEST_F(CliStreamTest, StrictOffsetsCountTheStrippedMark) {
    Invocation invocation({"--decode", "--code-page=1252", "--strict", "--strip-bom", "-", "-"}, root_.Path());
    invocation.standardInput =
        "\xEF\xBB\xBF"
        "ab\xC4\x80";
    const Result result = RunCli(invocation);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_THAT(result.err, ::testing::HasSubstr("at byte 5")) << result.err;
    EXPECT_EQ(result.out, "");

    WriteFile(root_ / "in/x.txt", *invocation.standardInput);  // the same on a file
    const Result file = RunCli(
        Invocation({"--decode", "--code-page=1252", "--strict", "--strip-bom", "in/x.txt", "out"}, root_.Path()));
    EXPECT_EQ(file.exitCode, 3);
    EXPECT_THAT(file.err, ::testing::HasSubstr("at byte 5")) << file.err;
}

TEST_F(CliStreamTest, FailuresAreErrorsAndWriteNothing) {
    {
        // No folder for the private copy: an error before anything is read.
        Invocation invocation({"--encode", "--strict", "-", "-"}, root_.Path());
        invocation.standardInput = "text";
        invocation.environment = {{"TMPDIR", root_ / "missing"}};
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(
            result.err.starts_with("corvane-cli: Cannot create a temporary file in \"" + (root_ / "missing") + "\". "))
            << result.err;
        EXPECT_EQ(result.out, "");
    }
    {
        // Standard output that cannot be written.
        Invocation invocation({"--encode", "-", "-"}, root_.Path());
        invocation.standardInput = "text";
        invocation.stdoutKind = StdoutKind::Full;
        const Result result = RunCli(invocation);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.starts_with("corvane-cli: Cannot write standard output. ")) << result.err;
    }
}

// Standard input and output that are one file are refused before anything
// is read: converting it would read what it writes, and grow it until the
// disk is full. Other files, and the same terminal or device, are no such
// case.
TEST_F(CliStreamTest, StandardInputThatIsStandardOutputIsRefused) {
    const std::string refused = "corvane-cli: standard input and standard output are the same file\n";
    struct Case {
        const char* redirections;
        int exitCode;
        std::string err;
        std::string f;  // what f holds afterwards
    };
    const std::vector<Case> cases = {
        {"<f >>f", 1, refused, "caf\xE9"},
        {"<f 1<>f", 1, refused, "caf\xE9"},
        {"<f >>alias", 1, refused, "caf\xE9"},  // a second name of the file
        {"<f >g", 0, "", "caf\xE9"},
        {"<f >>g", 0, "", "caf\xE9"},
        {"</dev/null >/dev/null", 0, "", "caf\xE9"},
    };
    for (const bool strict : {false, true}) {
        for (const Case& c : cases) {
            fs::remove(root_ / "f");
            fs::remove(root_ / "g");
            fs::remove(root_ / "alias");
            WriteFile(root_ / "f", "caf\xE9");
            fs::create_hard_link(root_ / "f", root_ / "alias");
            std::string command = "exec \"$0\" --encode --code-page=1252 ";
            command += strict ? "--strict - - " : "- - ";
            Invocation invocation({"-c", command + c.redirections, CORVANE_CLI_PATH}, root_.Path());
            invocation.program = "/bin/sh";
            const Result result = RunCli(invocation);
            const std::string shown = std::string(c.redirections) + (strict ? " --strict" : "");
            EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
            EXPECT_EQ(result.err, c.err) << shown;
            EXPECT_EQ(ReadFile(root_ / "f"), c.f) << shown;
            if (c.exitCode == 0 && std::string(c.redirections).ends_with("g")) {
                EXPECT_EQ(ReadFile(root_ / "g"), "caf\xC3\xA9") << shown;
            }
        }
    }
}

}  // namespace
}  // namespace corvane::cli
