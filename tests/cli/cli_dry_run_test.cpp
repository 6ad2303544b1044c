/*
 * Runs the command-line tool with and without --dry-run on the same small tree of files and
 * compares the two. The fixture builds in/ and out/ in a temporary folder, and the tests hand the
 * tool paths relative to it. Two parsers turn the differing outputs of a dry run and a real run
 * into the same map of decisions, so that one comparison covers files and reasons. Order matters
 * throughout: out/ is reset, its state is recorded, the dry run goes first and the real run, which
 * writes, goes last. Later tests hold both kinds of run to the same refusals, exit statuses and
 * quoting of names.
 */
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "platform/file_io.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "support/quoted_text.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::FolderNames;
using testing::TempFolder;
using testing::WriteFile;

// Order and repeats are kept. A newline ends a line and does not start another, so "a\nb\n" gives
// two lines and an empty text gives none.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every path below a folder (folders too), to show that nothing was made.
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> paths;
    // The iterator lists a link to a folder but does not go into it. The set holds paths without
    // contents, so equal sets mean that nothing was added, removed or renamed.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.insert(fs::relative(entry.path(), folder).string());
    }
    return paths;
}

// What a run decided, per input path: "convert", or "skip: <reason>".
using Decisions = std::map<std::string, std::string>;

// in/ holds text in several code pages, text that does not convert without
// loss, a subfolder and a file that is not text in the encoding.
// Encoded under 1252, utf8.txt is encoded again, which both runs report.
constexpr const char* kEncodedAgain = "Lost: 1 file was already UTF-8, encoded again; --strict skips such files.\n";

// gtest builds a new object for each test, so root_ starts fresh and no test sees another's files.
// Within one test the cases share it, which is why the loops below reset out/ themselves.
class CliDryRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "in/sub/deep");
        fs::create_directory(root_ / "out");
        // E9 is a character in 1252, but in UTF-8 it opens a three-byte sequence, and here nothing
        // follows it. The file thus converts when encoded from 1252 and is ill-formed when
        // decoded.
        WriteFile(root_ / "in/latin.txt", "caf\xE9");
        // The letter A is given as \x41 because a hex escape takes in each hex digit that follows:
        // "\xA0A" would be read as a single escape.
        WriteFile(root_ / "in/kana.txt", "\x82\xA0\x41");          // Shift-JIS
        WriteFile(root_ / "in/utf8.txt", "caf\xC3\xA9");           // already UTF-8
        WriteFile(root_ / "in/sub/cyrillic.txt", "\xEF\xF0\xE8");  // 1251
        // 81 has no character in 1252. In 932 it is the first half of a two-byte character, and 20
        // cannot be the second half.
        WriteFile(root_ / "in/sub/deep/ill.txt", "\x81\x20");      // no character in 1252 or 932
        WriteFile(root_ / "in/notes.log", "log");
    }

    // Passing root_ lets the arguments say in/ and out, and the expected messages can then repeat
    // those short names instead of a temporary path.
    Result Run(std::vector<std::string> arguments) const {
        return RunCli(Invocation(std::move(arguments), root_.Path()));
    }

    TempFolder root_;
};

// Turns the dry run's standard output into decisions. The quoted names are taken as printed,
// without undoing escapes, which suits the plain names of the fixture.
Decisions DryRunDecisions(const Result& result) {
    Decisions decisions;
    for (const std::string& line : LinesOf(result.out)) {
        if (line.starts_with("convert \"") && line.ends_with("\"")) {
            // For convert "in/latin.txt" the line has 22 characters: 9 up to and including the
            // first quote, 12 of name and the last quote, so substr(9, 12) is the name.
            decisions[line.substr(9, line.size() - 10)] = "convert";
        } else if (const std::size_t end = line.find("\": "); line.starts_with("skip \"") && end != std::string::npos) {
            // The name runs from character 6 to the first closing quote that is followed by a
            // colon and a space; the reason starts three characters after that quote.
            decisions[line.substr(6, end - 6)] = "skip: " + line.substr(end + 3);
        } else {
            // A line of another form fails the test here, so a count or a notice on the dry run's
            // standard output would be noticed and not dropped.
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    return decisions;
}

// The real run's decisions: the files it wrote (by --verbose) and those it
// reported skipped.
Decisions RealRunDecisions(const Result& result, const std::string& inputFolder, const std::string& outputFolder) {
    // Needs a run with --verbose, since the written files are known only from the paths it prints.
    // Keys are input paths, so that the map can be compared with the dry run's.
    Decisions decisions;
    for (const std::string& line : LinesOf(result.out)) {
        // With "out" and "in", the line out/sub/cyrillic.txt loses its first three characters and
        // becomes in/sub/cyrillic.txt. The closing count does not start with out/ and is passed
        // over.
        if (line.starts_with(outputFolder + "/")) decisions[inputFolder + line.substr(outputFolder.size())] = "convert";
    }
    for (const std::string& line : LinesOf(result.err)) {
        const std::size_t end = line.find("\": ");
        // The lower-case start and the quote keep out the summary "Skipped 2 files." and the lines
        // that begin with "Lost:".
        if (line.starts_with("skipped \"") && end != std::string::npos) {
            decisions[line.substr(9, end - 9)] = "skip: " + line.substr(end + 3);
        }
    }
    return decisions;
}

// The dry run says what the real run then does, file for file and reason
// for reason, with the same exit status, and leaves everything as it was.
TEST_F(CliDryRunTest, SaysWhatTheRunThenDoes) {
    // A row is the options followed by one input pattern; the loop appends out. The last pattern
    // matches none of the fixture's files, so there both maps must be empty.
    const std::vector<std::vector<std::string>> cases = {
        {"--encode", "--code-page=1252", "in/*.txt"},
        {"--encode", "--code-page=1252", "--strict", "in/*.txt"},
        {"--encode", "--code-page=shift_jis", "--strict", "-r", "in/*.txt"},
        {"--encode", "--code-page=cp1251", "--strict", "-r", "in/*"},
        {"--decode", "--code-page=1252", "--strict", "-r", "in/*.TXT"},
        {"--unicode2ansi", "--code-page=1252", "--strict", "-r", "in/*"},
        {"--encode", "--code-page=1252", "--strict", "in/*.none"},
    };
    for (const std::vector<std::string>& options : cases) {
        std::string shown;
        for (const std::string& option : options) shown += " " + option;
        // The previous row's real run left files in out/. They have to go before the tree is
        // recorded, or this row would start from another row's results.
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        const std::set<std::string> before = Tree(root_.Path());

        std::vector<std::string> arguments = options;
        // The option under test goes first, so that the same slot can be overwritten with -n and
        // then --verbose; the three runs differ in nothing else.
        arguments.insert(arguments.begin(), "--dry-run");
        arguments.push_back("out");
        const Result dry = Run(arguments);
        // Has to be checked before the real run below, which does change the tree.
        EXPECT_EQ(Tree(root_.Path()), before) << shown << ": the dry run changed something";
        arguments.front() = "-n";
        const Result shortDry = Run(arguments);
        EXPECT_EQ(shortDry.out, dry.out) << shown;

        arguments.front() = "--verbose";
        const Result real = Run(arguments);
        EXPECT_EQ(dry.exitCode, real.exitCode) << shown << ": " << dry.err;
        // Equal statuses alone would also hold if both runs failed in the same way with nothing
        // printed. Limiting them to 0 and 3 rules that out.
        EXPECT_TRUE(dry.exitCode == 0 || dry.exitCode == 3) << shown;
        EXPECT_EQ(DryRunDecisions(dry), RealRunDecisions(real, "in", "out")) << shown << "\n" << dry.out;
    }
}

// What the real run refuses before writing, the dry run refuses with the
// same message and status, changing nothing: a folder at an output name,
// something in the way of a --recursive output sub-folder, OUTPUT in use by
// another run. It takes no lock and leaves what a killed run left behind.
TEST_F(CliDryRunTest, RefusesWhatTheRunRefuses) {
    // The message names the folder by its full, resolved path, although the argument is just out.
    // fs::canonical needs an existing folder, which SetUp has made; the loop recreates it under
    // the same path, so the text stays valid.
    const std::string inUse = "corvane-cli: Output folder \"" + fs::canonical(root_ / "out").string() +
                              "\" is in use by another conversion.\n";
    // The expected status and message hold for the dry run and the real run alike; err is the
    // complete standard error.
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> arguments;
        bool locked;  // another run holds out/
        int exitCode;
        std::string err;
    };
    // A folder at a file's name is reported with EISDIR, anything but a real folder at a
    // sub-folder's name with ENOTDIR, and a link to a folder counts as the latter. A held lock is
    // reported even when the pattern matches nothing. The last two rows show what must not be
    // refused: a leftover temporary file, and existing sub-folders with an old output.
    const std::vector<Case> cases = {
        {"folder at an output name",
         [this] { fs::create_directories(root_ / "out/latin.txt/x"); },
         {"in/*.txt", "out"},
         false,
         1,
         "corvane-cli: Cannot create file \"out/latin.txt\". " + platform::SystemMessage(EISDIR) + "\n"},
        {"folder at an output name below",
         [this] { fs::create_directories(root_ / "out/sub/cyrillic.txt"); },
         {"-r", "in/*.txt", "out"},
         false,
         1,
         "corvane-cli: Cannot create file \"out/sub/cyrillic.txt\". " + platform::SystemMessage(EISDIR) + "\n"},
        {"file where an output sub-folder goes",
         [this] { WriteFile(root_ / "out/sub", "x"); },
         {"-r", "in/*.txt", "out"},
         false,
         1,
         "corvane-cli: Cannot create folder \"out/sub\". " + platform::SystemMessage(ENOTDIR) + "\n"},
        {"file deeper down",
         [this] {
             // out/sub is a proper folder and the obstacle sits one level lower, so the message
             // must name out/sub/deep and not its parent.
             fs::create_directories(root_ / "out/sub");
             WriteFile(root_ / "out/sub/deep", "x");
         },
         {"-r", "in/*", "out"},
         false,
         1,
         "corvane-cli: Cannot create folder \"out/sub/deep\". " + platform::SystemMessage(ENOTDIR) + "\n"},
        {"link where an output sub-folder goes",
         [this] { fs::create_directory_symlink("../in/sub", root_ / "out/sub"); },
         {"-r", "in/*.txt", "out"},
         false,
         1,
         "corvane-cli: Cannot create folder \"out/sub\". " + platform::SystemMessage(ENOTDIR) + "\n"},
        {"OUTPUT in use by another run", [] {}, {"in/*.txt", "out"}, true, 1, inUse},
        {"OUTPUT in use, nothing matches", [] {}, {"in/*.none", "out"}, true, 1, inUse},
        {"what a killed run left",
         [this] { WriteFile(root_ / "out/.corvane-0123456789abcdef.tmp", "x"); },
         {"in/*.txt", "out"},
         false,
         0,
         kEncodedAgain},
        {"sub-folders and files already there",
         [this] {
             fs::create_directories(root_ / "out/sub/deep");
             WriteFile(root_ / "out/sub/cyrillic.txt", "old");
         },
         {"-r", "in/*", "out"},
         false,
         0,
         kEncodedAgain},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        // Runs on a new, empty out/ and before the tree is recorded, so the obstacle it makes is
        // part of the starting state and not taken for a change.
        c.setup();
        std::optional<platform::OutputFolderLock> otherRun;
        // The optional keeps the lock until the end of this pass, so both runs below meet it, and
        // it is released before the next pass deletes out/.
        if (c.locked) otherRun.emplace(platform::Folder::Open(root_ / "out/"));
        const std::set<std::string> before = Tree(root_.Path());
        std::vector<std::string> arguments = {"--encode", "--code-page=1252"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

        arguments.insert(arguments.begin(), "--dry-run");
        const Result dry = Run(arguments);
        EXPECT_EQ(Tree(root_.Path()), before) << c.what << ": the dry run changed something";
        // Removing the first argument leaves the same command without --dry-run.
        arguments.erase(arguments.begin());
        const Result real = Run(arguments);
        // Both runs are held to the table and not to each other, so a mistake they share still
        // fails.
        EXPECT_EQ(dry.exitCode, c.exitCode) << c.what << ": " << dry.err;
        EXPECT_EQ(real.exitCode, c.exitCode) << c.what << ": " << real.err;
        EXPECT_EQ(dry.err, c.err) << c.what;
        EXPECT_EQ(real.err, c.err) << c.what;
    }
}

// A dry run ends as the real run ends: a stop request gives 130, a standard
// output that cannot take its lines gives 1 with the reason, a skipped file
// 3; standard input is refused before it is read.
TEST_F(CliDryRunTest, EndsAsTheRunEnds) {
    // pendingSignal is 0 in the rows without a stop request. err is what standard error must end
    // with, not the whole of it.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int pendingSignal;
        StdoutKind stdoutKind;
        int exitCode;
        std::string err;
    };
    const auto writeError = [](int error) {
        return "corvane-cli: write error: " + platform::SystemMessage(error) + "\n";
    };
    // The SIGTERM row uses the options that give status 3 in the "skipped" row, so it also shows
    // that a stop outranks skipped files.
    const std::vector<Case> cases = {
        {"all converted", {"in/*.txt", "out"}, 0, StdoutKind::File, 0, ""},
        {"skipped", {"--strict", "-r", "in/*.txt", "out"}, 0, StdoutKind::File, 3, ""},
        {"SIGINT", {"in/*.txt", "out"}, SIGINT, StdoutKind::File, 130, ""},
        {"SIGTERM", {"--strict", "-r", "in/*.txt", "out"}, SIGTERM, StdoutKind::File, 130, ""},
        {"standard output full", {"in/*.txt", "out"}, 0, StdoutKind::Full, 1, writeError(ENOSPC)},
        {"standard output a closed pipe", {"-r", "in/*", "out"}, 0, StdoutKind::ClosedPipe, 1, writeError(EPIPE)},
        {"standard output closed", {"in/*.txt", "out"}, 0, StdoutKind::Closed, 1, writeError(EBADF)},
    };
    for (const Case& c : cases) {
        for (const bool dryRun : {true, false}) {
            fs::remove_all(root_ / "out");
            fs::create_directory(root_ / "out");
            std::vector<std::string> arguments = {"--encode", "--code-page=1252"};
            // The option goes before the operands are appended, next to the other options.
            if (dryRun) arguments.push_back("-n");
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            Invocation invocation(arguments, root_.Path());
            invocation.pendingSignal = c.pendingSignal;
            invocation.stdoutKind = c.stdoutKind;
            const Result result = RunCli(invocation);
            const std::string shown = std::string(c.what) + (dryRun ? " (dry run)" : "");
            EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
            // An empty err accepts whatever was printed, since each text ends with "". That leaves
            // room for the loss report and the lines about skipped files.
            EXPECT_TRUE(result.err.ends_with(c.err)) << shown << ": " << result.err;
            if (dryRun) {
                EXPECT_TRUE(FolderNames(root_ / "out").empty()) << shown;
            }
        }
    }

    // The two dashes stand for standard input and output. The input given is convertible, so the
    // refusal comes from the option and not from the text; standard output must stay empty.
    Invocation streams({"-n", "--encode", "--code-page=1252", "-", "-"}, root_.Path());
    streams.standardInput = "caf\xE9";
    const Result refused = RunCli(streams);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "corvane-cli: --dry-run does not apply to standard input\nTry 'corvane-cli --help' for more "
              "information.\n");
}

// Names with every byte from 01 to FF (but "/"), the terminal's controls
// and quotes among them: one line each in every line-per-file output, read
// back to the name.
TEST_F(CliDryRunTest, NamesAreQuotedOnOneLine) {
    // A name cannot hold NUL or "/", which leaves 254 bytes, within the 255 that common Linux file
    // systems allow. The counter is an int because a signed char could not reach FF.
    std::string every;
    for (int byte = 1; byte <= 0xFF; ++byte) {
        if (byte != '/') every += static_cast<char>(byte);
    }
    const std::vector<std::string> names = {every, "x\x1B]0;PWNED\x07\x1B[31mred.txt", "a\"b\\c\nd.txt"};
    for (const std::string& name : names) {
        fs::remove_all(root_ / "in");
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "in");
        fs::create_directory(root_ / "out");
        WriteFile(root_ / ("in/" + name), "\x81\x20");  // not UTF-8: skipped with --strict
        const std::string input = "in/" + name;
        const std::string output = "out/" + name;
        // Checks that text is a single line without raw control characters, strips before and
        // after and returns the name unquoted. For convert "in/x" and its newline, 15 characters
        // less 8 for the prefix and 1 for the newline leave the 6 of the quoted name. On a
        // mismatch it returns "", so the caller's comparison fails too.
        const auto onlyLine = [&name](const std::string& text, const std::string& before, const std::string& after) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
            EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
            if (!text.starts_with(before) || !text.ends_with(after + "\n")) {
                ADD_FAILURE() << "not \"" << before << "...\": " << text;
                return std::string();
            }
            return testing::Unquoted(text.substr(before.size(), text.size() - before.size() - after.size() - 1));
        };

        const Result dry = Run({"-n", "--decode", "--code-page=1252", "in/*", "out"});
        EXPECT_EQ(dry.exitCode, 0) << dry.err;
        EXPECT_EQ(onlyLine(dry.out, "convert ", ""), input);
        const Result drySkip = Run({"-n", "--strict", "--decode", "--code-page=1252", "in/*", "out"});
        EXPECT_EQ(drySkip.exitCode, 3) << drySkip.err;
        // With --quiet the summary "Skipped 1 files." is left out, so standard error holds just
        // the one line that onlyLine accepts.
        const Result realSkip = Run({"--strict", "--quiet", "--decode", "--code-page=1252", "in/*", "out"});
        EXPECT_EQ(realSkip.exitCode, 3) << realSkip.err;
        // The search runs from the end because the name may hold quotes of its own. The +1 leaves
        // the closing quote with the name, which must be whole to be unquoted, and starts the
        // reason at its colon.
        const std::size_t end = drySkip.out.rfind("\": ") + 1;
        const std::string reason = drySkip.out.substr(end, drySkip.out.size() - end - 1);
        EXPECT_TRUE(reason.starts_with(": ")) << drySkip.out;
        EXPECT_EQ(onlyLine(drySkip.out, "skip ", reason), input);
        // The reason was cut from the dry run's line, so this also proves that the real run gives
        // the same one.
        EXPECT_EQ(onlyLine(realSkip.err, "skipped ", reason), input);
        const Result verbose = Run({"-v", "--decode", "--code-page=1252", "in/*", "out"});
        EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
        // Standard output holds the path and then the count, so it is cut after the first newline.
        // That works because a newline in the name is printed as an escape.
        EXPECT_EQ(onlyLine(verbose.out.substr(0, verbose.out.find('\n') + 1), "", ""), output);
        EXPECT_TRUE(fs::exists(root_ / ("out/" + name)));
    }
}

// OUTPUT is checked before anything is listed, for the run and the dry run.
TEST_F(CliDryRunTest, OutputFolderIsCheckedFirst) {
    // The link targets are relative to the folder that holds the links, so they stay inside root_.
    WriteFile(root_ / "file", "x");
    fs::create_symlink("file", root_ / "link-to-file");
    fs::create_symlink("nowhere", root_ / "dangling");
    fs::create_directory_symlink("out", root_ / "link-to-folder");
    struct Case {
        std::string output;
        std::string message;  // "" for none
    };
    const std::vector<Case> cases = {
        {"missing", "Output folder \"missing\" does not exist."},
        {"missing/deeper", "Output folder \"missing/deeper\" does not exist."},
        {"file", "Output folder \"file\" is not a folder."},
        {"file/deeper", "Output folder \"file/deeper\" does not exist."},
        {"link-to-file", "Output folder \"link-to-file\" is not a folder."},
        {"dangling", "Output folder \"dangling\" does not exist."},
        {"link-to-folder", ""},
    };
    for (const Case& c : cases) {
        // The second input folder does not exist either. That the message is still about OUTPUT
        // shows which check comes first.
        for (const std::string input : {"in/*.txt", "no-such-folder/*.txt"}) {
            for (const bool dryRun : {false, true}) {
                std::vector<std::string> arguments = {"--encode", "--code-page=1252", input, c.output};
                if (dryRun) arguments.insert(arguments.begin(), "-n");
                if (c.message.empty()) continue;
                const Result result = Run(arguments);
                const std::string shown = c.output + " for " + input + (dryRun ? " (dry run)" : "");
                EXPECT_EQ(result.exitCode, 1) << shown;
                EXPECT_EQ(result.err, "corvane-cli: " + c.message + "\n") << shown;
                EXPECT_EQ(result.out, "") << shown;
            }
        }
    }
    // The refused runs must have left the plain file as it was and must not have created the
    // missing folder.
    EXPECT_EQ(testing::ReadFile(root_ / "file"), "x");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// A pattern that matches no file (nothing, a bare folder) says so on
// standard error; the count and exit status 0 stay. Swapped operands are
// caught by the OUTPUT check.
TEST_F(CliDryRunTest, NoFileMatchesIsSaid) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    // No match is a success with a notice, which --quiet drops. A bare folder as input is a usage
    // error, status 2. In the last row OUTPUT does not exist either, yet the folder hint is what
    // gets printed, so that check precedes the one for OUTPUT.
    const std::vector<Case> cases = {
        {{"--encode", "in/*.none", "out"}, 0, "No file matches \"in/*.none\".\n"},
        {{"--encode", "in/sub", "out"},
         2,
         "corvane-cli: \"in/sub\" is a folder; to convert the files in it, add a pattern: \"in/sub/*\"\n"},
        {{"--encode", "-r", "in/*.none", "out"}, 0, "No file matches \"in/*.none\".\n"},
        {{"--encode", "--quiet", "in/*.none", "out"}, 0, ""},
        {{"--encode", "in/*.txt", "out"}, 0, kEncodedAgain},
        {{"--encode", "in/*.txt", "in/*.none"}, 1, "corvane-cli: Output folder \"in/*.none\" does not exist.\n"},
        {{"--encode", "out", "in/*.txt"},
         2,
         "corvane-cli: \"out\" is a folder; to convert the files in it, add a pattern: \"out/*\"\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.arguments);
        std::string shown;
        for (const std::string& argument : c.arguments) shown += " " + argument;
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
    }
}

}  // namespace
}  // namespace corvane::cli
