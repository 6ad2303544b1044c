#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "platform/folder_lock.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::FolderNames;
using testing::TempFolder;
using testing::WriteFile;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every path below a folder (folders too), to show that nothing was made.
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.insert(fs::relative(entry.path(), folder).string());
    }
    return paths;
}

// What a run decided, per input path: "convert", or "skip: <reason>".
using Decisions = std::map<std::string, std::string>;

// in/ holds text in several code pages, text that does not convert without
// loss, a subfolder and a file that is not text in the encoding.
class CliDryRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "in/sub/deep");
        fs::create_directory(root_ / "out");
        WriteFile(root_ / "in/latin.txt", "caf\xE9");
        WriteFile(root_ / "in/kana.txt", "\x82\xA0\x41");          // Shift-JIS
        WriteFile(root_ / "in/utf8.txt", "caf\xC3\xA9");           // already UTF-8
        WriteFile(root_ / "in/sub/cyrillic.txt", "\xEF\xF0\xE8");  // 1251
        WriteFile(root_ / "in/sub/deep/ill.txt", "\x81\x20");      // no character in 1252 or 932
        WriteFile(root_ / "in/notes.log", "log");
    }

    Result Run(std::vector<std::string> arguments) const {
        return RunCli(Invocation(std::move(arguments), root_.Path()));
    }

    TempFolder root_;
};

Decisions DryRunDecisions(const Result& result) {
    Decisions decisions;
    for (const std::string& line : LinesOf(result.out)) {
        if (line.starts_with("convert \"") && line.ends_with("\"")) {
            decisions[line.substr(9, line.size() - 10)] = "convert";
        } else if (const std::size_t end = line.find("\": "); line.starts_with("skip \"") && end != std::string::npos) {
            decisions[line.substr(6, end - 6)] = "skip: " + line.substr(end + 3);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    return decisions;
}

// The real run's decisions: the files it wrote (by --verbose) and those it
// reported skipped.
Decisions RealRunDecisions(const Result& result, const std::string& inputFolder, const std::string& outputFolder) {
    Decisions decisions;
    for (const std::string& line : LinesOf(result.out)) {
        if (line.starts_with(outputFolder + "/")) decisions[inputFolder + line.substr(outputFolder.size())] = "convert";
    }
    for (const std::string& line : LinesOf(result.err)) {
        const std::size_t end = line.find("\": ");
        if (line.starts_with("skipped \"") && end != std::string::npos) {
            decisions[line.substr(9, end - 9)] = "skip: " + line.substr(end + 3);
        }
    }
    return decisions;
}

// The dry run says what the real run then does, file for file and reason
// for reason, with the same exit status, and leaves everything as it was.
TEST_F(CliDryRunTest, SaysWhatTheRunThenDoes) {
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
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        const std::set<std::string> before = Tree(root_.Path());

        std::vector<std::string> arguments = options;
        arguments.insert(arguments.begin(), "--dry-run");
        arguments.push_back("out");
        const Result dry = Run(arguments);
        EXPECT_EQ(Tree(root_.Path()), before) << shown << ": the dry run changed something";
        arguments.front() = "-n";
        const Result shortDry = Run(arguments);
        EXPECT_EQ(shortDry.out, dry.out) << shown;

        arguments.front() = "--verbose";
        const Result real = Run(arguments);
        EXPECT_EQ(dry.exitCode, real.exitCode) << shown << ": " << dry.err;
        EXPECT_TRUE(dry.exitCode == 0 || dry.exitCode == 3) << shown;
        EXPECT_EQ(DryRunDecisions(dry), RealRunDecisions(real, "in", "out")) << shown << "\n" << dry.out;
    }
}

// No lock is taken: a dry run works while another run holds OUTPUT.
TEST_F(CliDryRunTest, TakesNoLock) {
    const platform::OutputFolderLock otherRun(root_ / "out");
    const Result result = Run({"--dry-run", "--encode", "--code-page=1252", "in/latin.txt", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "convert \"in/latin.txt\"\n");
    EXPECT_EQ(result.err, "");
}

// OUTPUT is checked before anything is listed, for the run and the dry run.
TEST_F(CliDryRunTest, OutputFolderIsCheckedFirst) {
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
        {"link-to-file", "Output folder \"link-to-file\" is not a folder."},
        {"dangling", "Output folder \"dangling\" does not exist."},
        {"link-to-folder", ""},
    };
    for (const Case& c : cases) {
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
    const std::vector<Case> cases = {
        {{"--encode", "in/*.none", "out"}, 0, "No file matches \"in/*.none\".\n"},
        {{"--encode", "in/sub", "out"},
         2,
         "corvane-cli: \"in/sub\" is a folder; to convert the files in it, add a pattern: \"in/sub/*\"\n"},
        {{"--encode", "-r", "in/*.none", "out"}, 0, "No file matches \"in/*.none\".\n"},
        {{"--encode", "--quiet", "in/*.none", "out"}, 0, ""},
        {{"--encode", "in/*.txt", "out"}, 0, ""},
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
