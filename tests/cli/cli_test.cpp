/*
 * Runs the built corvane-cli as a child process and checks what a caller sees: exit code, standard
 * output, standard error and the files in the output folder. A test describes the run in an
 * Invocation, passes it to RunCli and compares the Result, with relative operands resolved inside
 * the fixture's folder. The exit codes pinned here are 0 for success, 1 for a failed run, 2 for
 * mistaken arguments and 130 for a stop signal. Converted bytes are compared with what
 * ConvertBytes gives in the test process, so the tests cover the path from arguments to files, not
 * the correctness of the conversion itself.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "support/temp_folder.h"
#include "common/version.h"
#include "engine/conversions.h"
#include "codepage/code_page.h"
#include "platform/file_io.h"

namespace corvane::cli {
namespace {

using engine::ConvertBytes;
using engine::Operation;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// "in" holds two .txt files and a .log file; "out" is empty.
class CliTest : public ::testing::Test {
protected:
    // The folders come first because the files are written into them. GoogleTest builds a new
    // fixture object for each test, so files a test adds are not part of the next one's starting
    // state.
    void SetUp() override {
        std::filesystem::create_directory(root_ / "in");
        std::filesystem::create_directory(root_ / "out");
        // Mixes two encodings on purpose: C3 A9 is one UTF-8 character, while each lone E9 is not
        // valid UTF-8 but is a letter in a single-byte code page.
        WriteFile(In("a.txt"), "caf\xC3\xA9 \xE9t\xE9");
        // The explicit length 6 keeps the zero bytes; built from the pointer alone, the string
        // would stop after "A". The bytes are three little-endian UTF-16 units: 0041, 0042 and
        // 00E9.
        WriteFile(In("b.txt"), std::string("A\0B\0\xE9\0", 6));
        WriteFile(In("c.log"), "log");
    }

    // In and Out give paths for the test process itself. The tool is given "in/..." and "out"
    // instead, which work because RunCli starts it in root_.
    std::string In(const std::string& name) const { return root_ / ("in/" + name); }
    std::string Out(const std::string& name) const { return root_ / ("out/" + name); }

    TempFolder root_;
};

// Each usage error is its own line and a pointer to --help, nothing more.
TEST_F(CliTest, UsageErrorsPrintTwoLinesAndExitWithTwo) {
    // The message is only the variable part; the loop adds the program name in front and the
    // --help line behind.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "choose --decode, --encode or --unicode2ansi"},
        {{"--decode"}, "give INPUT and OUTPUT"},
        {{"--decode", "in/*"}, "give INPUT and OUTPUT"},
        // "-" is never one of several operands.
        {{"--decode", "in/a.txt", "-", "out"},
         "\"-\" (standard input and output) goes alone: INPUT \"-\" and OUTPUT \"-\"; write \"./-\" for a file "
         "of that name"},
        {{"--decode", "-", "-", "-"},
         "\"-\" (standard input and output) goes alone: INPUT \"-\" and OUTPUT \"-\"; write \"./-\" for a file "
         "of that name"},
        {{"--decode", "in/a.txt", "in/b.txt", "-"},
         "\"-\" (standard input and output) goes alone: INPUT \"-\" and OUTPUT \"-\"; write \"./-\" for a file "
         "of that name"},
        // Backups and times, as cp takes them.
        {{"--decode", "--backup=sideways", "in/*", "out"},
         "invalid backup type \"sideways\" in --backup (none, off; simple, never; existing, nil; numbered, t)"},
        {{"--decode", "--backup=n", "in/*", "out"},
         "ambiguous backup type \"n\" in --backup (none, off; simple, never; existing, nil; numbered, t)"},
        {{"--decode", "--backup=", "in/*", "out"},
         "invalid backup type \"\" in --backup (none, off; simple, never; existing, nil; numbered, t)"},
        {{"--decode", "-S", "", "in/*", "out"}, "--suffix needs a text without a folder separator, not \"\""},
        {{"--decode", "--suffix=.d/x", "in/*", "out"},
         "--suffix needs a text without a folder separator, not \".d/x\""},
        {{"--decode", "--preserve=mode", "in/*", "out"},
         "--preserve takes \"timestamps\", not \"mode\" (a replaced file's mode, owner and ACL are kept anyway)"},
        {{"--decode", "--preserve=timestamps,links", "in/*", "out"},
         "--preserve takes \"timestamps\", not \"links\" (a replaced file's mode, owner and ACL are kept anyway)"},
        {{"--decode", "in/*", "out", "--preserve"}, "option \"--preserve\" needs a value"},
        {{"--decode", "-p", "-", "-"}, "--preserve does not apply to standard input"},
        {{"--decode", "-b", "-", "-"}, "--backup and --suffix do not apply to standard output"},
        {{"--decode", "-S", ".old", "-", "-"}, "--backup and --suffix do not apply to standard output"},
        {{"--decode", "--encode", "in/*", "out"}, "choose one operation only"},
        {{"--code-page", "1252", "in/*", "out"}, "choose --decode, --encode or --unicode2ansi"},
        {{"--decode", "--code-page", "99999", "in/*", "out"},
         "unknown code page \"99999\" (--list-code-pages lists them)"},
        {{"--decode", "--code-page", "12x", "in/*", "out"}, "unknown code page \"12x\" (--list-code-pages lists them)"},
        {{"--decode", "--code-page=1252x", "in/*", "out"},  // a code page, then more
         "unknown code page \"1252x\" (--list-code-pages lists them)"},
        {{"--decode", "--code-page=-1", "in/*", "out"}, "unknown code page \"-1\" (--list-code-pages lists them)"},
        {{"--decode", "in/*", "out", "--code-page"}, "option \"--code-page\" needs a value"},
        {{"--decode", "in/*", "out", "--code-p"}, "option \"--code-page\" needs a value"},
        {{"--decode", "in/*", "out", "-j"}, "option \"-j\" needs a value"},
        {{"--frobnicate", "--decode", "in/*", "out"}, "unknown option \"--frobnicate\""},
        {{"-x", "--decode", "in/*", "out"}, "unknown option \"-x\""},
        // A near miss gets the nearest options: a swap, a letter too many or too few.
        {{"--encdoe", "in/*", "out"}, "unknown option \"--encdoe\"; did you mean --encode?"},
        {{"--decode", "--stirct", "in/*", "out"}, "unknown option \"--stirct\"; did you mean --strict?"},
        {{"--decode", "--recursivee", "in/*", "out"}, "unknown option \"--recursivee\"; did you mean --recursive?"},
        {{"--decode", "--code-pages=1252", "in/*", "out"},
         "unknown option \"--code-pages=1252\"; did you mean --code-page?"},
        {{"--ecode", "in/*", "out"}, "unknown option \"--ecode\"; did you mean --decode or --encode?"},
        {{"--decode", "in/*", ""}, "OUTPUT is empty; give a folder (\".\" for the current one)"},
        {{"--decode", "--jobs", "0", "in/*", "out"}, "--jobs needs a number from 1 to 256, not \"0\""},
        {{"--decode", "-j", "many", "in/*", "out"}, "--jobs needs a number from 1 to 256, not \"many\""},
        {{"--decode", "--jobs=100000", "in/*", "out"}, "--jobs needs a number from 1 to 256, not \"100000\""},
        {{"--decode", "--jobs=2x", "in/*", "out"}, "--jobs needs a number from 1 to 256, not \"2x\""},
        {{"--decode", "--verbose", "--quiet", "in/*", "out"}, "--verbose and --quiet exclude each other"},
        {{"--decode", "--ver", "in/*", "out"}, "option \"--ver\" is ambiguous: --verbose, --version"},
        // An option without a value given one: its real name, never the
        // code getopt keeps for it.
        {{"--decode", "--recursive=1", "in/*", "out"}, "option '--recursive' doesn't allow an argument"},
        {{"--decode", "--rec=1", "in/*", "out"}, "option '--recursive' doesn't allow an argument"},
        {{"--decode=1", "in/*", "out"}, "option '--decode' doesn't allow an argument"},
        {{"--encode", "--strict=yes", "in/*", "out"}, "option '--strict' doesn't allow an argument"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        // Standard input and output go together.
        {{"--decode", "-", "out"},
         "\"-\" (standard input and output) must be both INPUT and OUTPUT; write \"./-\" for a file of that name"},
        {{"--decode", "in/*", "-"},
         "\"-\" (standard input and output) must be both INPUT and OUTPUT; write \"./-\" for a file of that name"},
        {{"--decode", "-r", "-", "-"}, "--recursive does not apply to standard input"},
        {{"--decode", "-n", "-", "-"}, "--dry-run does not apply to standard input"},
        {{"--encode", "--strip-bom", "in/*", "out"}, "--strip-bom goes with --decode or --unicode2ansi"},
        {{"--decode", "--add-bom", "in/*", "out"}, "--add-bom goes with --encode"},
        {{"--unicode2ansi", "--add-bom", "in/*", "out"}, "--add-bom goes with --encode"},
        // Bytes that would not print are shown escaped.
        {{"--decode", "--code-page=\x1B[31m", "in/*", "out"},
         "unknown code page \"\\x1B[31m\" (--list-code-pages lists them)"},
        {{"--decode", "--code-page=caf\xE9", "in/*", "out"},
         "unknown code page \"caf\\xE9\" (--list-code-pages lists them)"},
        {{"--decode", "--\xC2\x85x", "in/*", "out"}, "unknown option \"--\\xC2\\x85x\""},
        {{"--decode", "--code-page=\xC3\xA9", "in/*", "out"},
         "unknown code page \"\xC3\xA9\" (--list-code-pages lists them)"},  // printable UTF-8 stays
    };
    for (const Case& c : cases) {
        const Result result = RunCli(Invocation(c.arguments, root_.Path()));
        std::string shown;
        // All rows share the same assertions, so the joined arguments are what tells a failing row
        // apart in the log.
        for (const std::string& argument : c.arguments) shown += " " + argument;
        EXPECT_EQ(result.exitCode, 2) << shown;
        // The whole of standard error is compared, so a progress line, a second complaint or a
        // missing line end fails the row too.
        EXPECT_EQ(result.err, "corvane-cli: " + c.message + "\nTry 'corvane-cli --help' for more information.\n")
            << shown;
        EXPECT_EQ(result.out, "") << shown;
    }
    // One check after the loop is enough: the rows share the folder, and a file written by any of
    // them would still be there.
    EXPECT_TRUE(FolderNames(root_ / "out").empty());
}

// The commonest first attempts get the fix instead of "Processed 0 files.";
// what is really there is never refused.
TEST_F(CliTest, InputMistakesShowTheFixAndExitWithTwo) {
    // The row "in\sub\*" depends on this folder: the corrected path is offered when the folder it
    // leads to exists, as the "nowhere\*.txt" row shows from the other side.
    std::filesystem::create_directory(root_ / "in/sub");
    // On a POSIX file system this is a single file name containing a backslash, not a folder and a
    // file.
    WriteFile(In("back\\slash.txt"), "x");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // empty: the run goes ahead
    };
    const std::vector<Case> cases = {
        {{"--decode", "in", "out"}, "\"in\" is a folder; to convert the files in it, add a pattern: \"in/*\""},
        {{"--decode", "-r", "in/", "out"}, "\"in/\" is a folder; to convert the files in it, add a pattern: \"in/*\""},
        {{"--decode", "in/sub", "out"},
         "\"in/sub\" is a folder; to convert the files in it, add a pattern: \"in/sub/*\""},
        {{"--decode", "in\\*.txt", "out"}, "\"in\\*.txt\": \"/\" separates folders, not \"\\\": \"in/*.txt\""},
        {{"--decode", "in\\sub\\*", "out"}, "\"in\\sub\\*\": \"/\" separates folders, not \"\\\": \"in/sub/*\""},
        // A real name with a backslash, and a backslash whose folder is not there either.
        {{"--decode", "in/back\\slash.txt", "out"}, ""},
        {{"--decode", "in/back\\*", "out"}, ""},
        {{"--decode", "nowhere\\*.txt", "out"}, ""},
    };
    // A row needs at least two arguments, because arguments[1] labels its failures.
    for (const Case& c : cases) {
        const Result result = RunCli(Invocation(c.arguments, root_.Path()));
        if (c.message.empty()) {
            // Only the refusal is ruled out here. How such a run ends otherwise, for example when
            // a pattern matches nothing, is left open.
            EXPECT_NE(result.exitCode, 2) << c.arguments[1] << ": " << result.err;
            continue;
        }
        EXPECT_EQ(result.exitCode, 2) << c.arguments[1];
        // Unlike the usage errors above, these messages already hold the corrected operand, so the
        // pointer to --help must not follow.
        EXPECT_EQ(result.err, "corvane-cli: " + c.message + "\n") << c.arguments[1];
    }
}

// Neither run names an operation or operands: both options must work alone and win over the
// "choose --decode..." error that an empty command line gets.
TEST_F(CliTest, HelpAndVersion) {
    const Result help = RunCli(Invocation({"--help"}));
    EXPECT_EQ(help.exitCode, 0);
    // Only the start of the help is pinned, so options can be added further down without touching
    // this test.
    EXPECT_TRUE(help.out.starts_with("Usage: corvane-cli (--decode | --encode | --unicode2ansi)"));
    EXPECT_EQ(help.err, "");

    const Result version = RunCli(Invocation({"--version"}));
    EXPECT_EQ(version.exitCode, 0);
    // Built from the same constants as the product, so a new version number needs no edit here.
    EXPECT_EQ(version.out, std::string("corvane-cli (") + kProductName + ") " + kVersion + "\n");
}

TEST_F(CliTest, ConvertsAndPrintsTheFinalCount) {
    struct Case {
        std::vector<std::string> options;
        Operation operation;
        unsigned codePage;
    };
    // The rows also vary the spelling: the value as a separate argument or after "=", the code
    // page before or after the operation, and shortened option names.
    const std::vector<Case> cases = {
        {{"--decode", "--code-page", "1252"}, Operation::Decode, 1252},
        {{"--encode", "--code-page", "1252"}, Operation::Encode, 1252},
        {{"--unicode2ansi", "--code-page=1251"}, Operation::Unicode2Ansi, 1251},
        {{"--code-page", "65001", "--encode"}, Operation::Encode, 65001},
        {{"--decode", "--code-page", "932"}, Operation::Decode, 932},
        {{"--enc", "--code-p=1250"}, Operation::Encode, 1250},  // unambiguous prefixes
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        // The pattern selects a.txt and b.txt but not c.log, which is where the count of 2 comes
        // from. The rows share one output folder, so from the second row on the tool has to
        // replace existing files.
        arguments.insert(arguments.end(), {"in/*.txt", "out"});
        const Result result = RunCli(Invocation(arguments, root_.Path()));
        // Bytes that could not be converted do not change the exit code without --strict; they
        // show up only in the report checked below.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "Processed 2 files.\n");
        // No progress when standard error is not a terminal: only the loss report.
        std::istringstream err(result.err);
        // An empty standard error passes as well, since the loop then has no line to look at.
        for (std::string line; std::getline(err, line);) EXPECT_TRUE(line.starts_with("Lost: ")) << line;
        for (const char* name : {"a.txt", "b.txt"}) {
            EXPECT_EQ(ReadFile(Out(name)), ConvertBytes(c.operation, ReadFile(In(name)), c.codePage))
                << name << " with code page " << c.codePage;
        }
    }
}

// No --code-page is given, so the tool must derive 1251 from the locale in its environment.
TEST_F(CliTest, DefaultCodePageIsTheSystems) {
    const std::string locale = "ru_RU.UTF-8";
    Invocation invocation({"--encode", "in/a.txt", "out"}, root_.Path());
    // Set in the child after the fork, so the test process keeps its own locale. LC_CTYPE and LANG
    // are overwritten too, which keeps the values of the machine running the test out of the
    // result.
    invocation.environment = {{"LC_ALL", locale}, {"LC_CTYPE", ""}, {"LANG", ""}};
    const Result result = RunCli(invocation);
    // Stops here on failure, because the output file read below may not exist then.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const unsigned codePage = 1251;  // Windows' ANSI code page for Russian
    EXPECT_EQ(ReadFile(Out("a.txt")), ConvertBytes(Operation::Encode, ReadFile(In("a.txt")), codePage));
}

// The arguments are well formed and the run itself fails, hence 1 instead of 2 and no pointer to
// --help. Standard output stays empty: not even the count line is printed. The folder is quoted as
// it was typed, not as a full path.
TEST_F(CliTest, ErrorPrintsItsMessageAndExitsWithOne) {
    const Result result = RunCli(Invocation({"--encode", "--code-page", "1252", "in/a.txt", "missing"}, root_.Path()));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "corvane-cli: Output folder \"missing\" does not exist.\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(CliTest, StopSignalEndsTheRunWithTheFinalLineAnd130) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        Invocation invocation({"--encode", "--code-page", "1252", "in/*", "out"}, root_.Path());
        // RunChild blocks the signal and raises it before execv. A pending signal and the blocked
        // mask both survive execv, so the stop request is waiting before the first file and the
        // test needs no timing.
        invocation.pendingSignal = signalNumber;
        const Result result = RunCli(invocation);
        // Finish reports death by a signal as 128 plus its number. SIGINT would give 130 that way
        // too, but SIGTERM would give 143, so the second round shows that the tool exits by
        // itself.
        EXPECT_EQ(result.exitCode, 130) << "signal " << signalNumber;
        // The count must still be printed, which a tool killed by the signal could not do.
        EXPECT_EQ(result.out, "Processed 0 files.\n");
        EXPECT_TRUE(FolderNames(root_ / "out").empty());
    }
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
    // Placed in the root folder because the operand has to begin with "-"; "in/-odd.txt" would not
    // look like an option.
    WriteFile(root_ / "-odd.txt", "x");
    const Result result = RunCli(Invocation({"--encode", "--", "-odd.txt", "out"}, root_.Path()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Comparing the whole set also shows that nothing else is left in the output folder. The bytes
    // are not checked, as they depend on the default code page.
    EXPECT_EQ(FolderNames(root_ / "out"), std::set<std::string>{"-odd.txt"});
}

TEST_F(CliTest, ProgressGoesToATerminalInPlace) {
    Invocation invocation({"--encode", "--code-page", "1252", "in/*.txt", "out"}, root_.Path());
    // Standard error becomes a pseudo-terminal while standard output still goes to a file, so the
    // progress and the final count are captured apart.
    invocation.stderrOnTerminal = true;
    const Result result = RunCli(invocation);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Processed 2 files.\n");
    // The carriage return takes the cursor back to the start of the line, so each count overwrites
    // the one before. Substrings are checked because other output may stand between the counts.
    EXPECT_THAT(result.err, ::testing::HasSubstr("\rProcessed 1 files...")) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("\rProcessed 2 files...")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\r\033[K")) << result.err;  // the line is cleared for the final count
}

}  // namespace
}  // namespace corvane::cli
