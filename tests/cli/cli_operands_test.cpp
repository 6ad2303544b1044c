// Several INPUT operands into one OUTPUT, and what a replaced output keeps
// (--backup, --suffix) and takes from its input (--preserve=timestamps), run
// as a program through real folders.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "engine/conversions.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using engine::ConvertBytes;
using engine::Operation;
using testing::FolderContents;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

using Contents = std::map<std::string, std::string>;

constexpr const char* kCafe = "caf\xE9";          // in code page 1252
constexpr const char* kCafeUtf8 = "caf\xC3\xA9";  // what --encode makes of it

class CliOperandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"a/sub", "b/sub", "out"}) fs::create_directories(root_ / folder);
        WriteFile(root_ / "a/x.txt", kCafe);
        WriteFile(root_ / "a/y.txt", "y\xE9");
        WriteFile(root_ / "b/z.txt", "z\xE9");
        WriteFile(root_ / "b/x.txt", "other x\xE9");
        WriteFile(root_ / "a/sub/s.txt", "s\xE9");
        WriteFile(root_ / "b/sub/s.txt", "other s\xE9");
        fs::create_directory_symlink("a", root_ / "link");
    }

    Result Run(std::vector<std::string> arguments,
               std::vector<std::pair<std::string, std::string>> environment = {}) const {
        arguments.insert(arguments.begin(), {"--encode", "--code-page=1252"});
        Invocation invocation(std::move(arguments), root_.Path());
        invocation.environment = std::move(environment);
        return RunCli(invocation);
    }

    std::string Encoded(const std::string& path) const {
        return ConvertBytes(Operation::Encode, ReadFile(root_ / path), 1252);
    }

    TempFolder root_;
};

// Every operand but the last is an INPUT: patterns and names as the shell
// expanded them, from several folders; a file named twice, by any spelling,
// is converted once; two files for one output are refused before anything is
// written, whatever the order, the jobs or a dry run.
TEST_F(CliOperandsTest, SeveralInputsIntoOneOutput) {
    struct Case {
        std::string what;
        std::vector<std::string> operands;
        int exitCode;
        std::string out;
        std::vector<std::string> written;  // outputs in out/, each the conversion of the input of that name in a/ or b/
        std::string err;
    };
    const std::string clash =
        "corvane-cli: \"a/x.txt\" and \"b/x.txt\" would both be written to \"out/x.txt\". "
        "Give only one of them.\n";
    const std::vector<Case> cases = {
        {"names from two folders",
         {"a/x.txt", "b/z.txt", "out"},
         0,
         "Processed 2 files.\n",
         {"a/x.txt", "b/z.txt"},
         ""},
        {"a pattern and a name",
         {"a/*.txt", "b/z.txt", "out"},
         0,
         "Processed 3 files.\n",
         {"a/x.txt", "a/y.txt", "b/z.txt"},
         ""},
        {"one file by two spellings",
         {"a/x.txt", "a/./x.txt", "a//x.txt", "out"},
         0,
         "Processed 1 files.\n",
         {"a/x.txt"},
         ""},
        {"one file through a linked folder",
         {"link/x.txt", "a/*.txt", "out"},
         0,
         "Processed 2 files.\n",
         {"a/x.txt", "a/y.txt"},
         ""},
        {"the same operand twice, with jobs",
         {"-j", "4", "a/*", "a/*", "out"},
         0,
         "Processed 2 files.\n",
         {"a/x.txt", "a/y.txt"},
         ""},
        {"two files for one output", {"a/x.txt", "b/x.txt", "out"}, 1, "", {}, clash},
        {"two files for one output, the second from a pattern", {"a/y.txt", "a/x.txt", "b/*", "out"}, 1, "", {}, clash},
        {"two files for one output, with jobs", {"-j", "3", "a/*", "b/*", "out"}, 1, "", {}, clash},
        {"two files for one output below, recursively",
         {"-r", "a/s*", "b/s*", "out"},
         1,
         "",
         {},
         "corvane-cli: \"a/sub/s.txt\" and \"b/sub/s.txt\" would both be written to \"out/sub/s.txt\". Give only one "
         "of them.\n"},
        {"a dry run: the same lines in the operands' order",
         {"-n", "b/z.txt", "a/y*", "a/x.txt", "a/./y.txt", "out"},
         0,
         "convert \"b/z.txt\"\nconvert \"a/y.txt\"\nconvert \"a/x.txt\"\n",
         {},
         ""},
        {"a dry run: the same refusal", {"-n", "a/x.txt", "b/x.txt", "out"}, 1, "", {}, clash},
        {"a missing folder among the inputs",
         {"a/*", "missing/*", "out"},
         1,
         "",
         {},
         "corvane-cli: Cannot open folder \"missing\". No such file or directory\n"},
        {"nothing matches any",
         {"a/*.md", "b/*.md", "out"},
         0,
         "Processed 0 files.\n",
         {},
         "No file matches \"a/*.md\" or \"b/*.md\".\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        const Result result = Run(c.operands);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
        Contents expected;
        for (const std::string& input : c.written) expected[fs::path(input).filename().string()] = Encoded(input);
        EXPECT_EQ(FolderContents(root_ / "out"), expected) << c.what;
    }
}

// In place: an input of one operand may be the output of another. The same
// file again is converted once; another file bound for it is refused, and
// every file stays as it was.
TEST_F(CliOperandsTest, InPlaceOperandsThatMeet) {
    const Contents before = FolderContents(root_ / "a");
    Result result = Run({"b/x.txt", "a/*", "a"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "corvane-cli: \"b/x.txt\" and \"a/x.txt\" would both be written to \"a/x.txt\". Give only "
              "one of them.\n");
    EXPECT_EQ(FolderContents(root_ / "a"), before);

    result = Run({"a/*", "link/x.txt", "a/./y.txt", "a"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Processed 2 files.\n");
    EXPECT_EQ(ReadFile(root_ / "a/x.txt"), kCafeUtf8);  // converted once, not twice
}

// Many names as a shell expands them open their folder once: far more
// operands than the process may hold descriptors.
TEST_F(CliOperandsTest, ManyOperandsShareTheirFolder) {
    std::vector<std::string> arguments{"--encode", "--code-page=1252"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "many/f" + std::to_string(i) + ".txt";
        if (i == 0) fs::create_directory(root_ / "many");
        WriteFile(root_ / name, kCafe);
        arguments.push_back(name);
    }
    arguments.push_back("out");
    Invocation invocation(arguments, root_.Path());
    invocation.limits = {{RLIMIT_NOFILE, 64}};
    const Result result = RunCli(invocation);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Processed 300 files.\n");
    EXPECT_EQ(FolderContents(root_ / "out").size(), 300u);
}

// One of several input folders that may not be read stops the run before
// anything is written.
TEST_F(CliOperandsTest, AnUnreadableInputFolderStopsTheRunFirst) {
    if (!testing::CanSwitchUsers()) GTEST_SKIP() << "needs root to run as another user";
    chmod(root_.Path().c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
        (void)!lchown(entry.path().c_str(), testing::kVictimUser, testing::kVictimUser);
    }
    chmod((root_ / "b").c_str(), 0);
    Invocation invocation({"--encode", "--code-page=1252", "a/*", "b/*", "out"}, root_.Path());
    invocation.user = testing::kVictimUser;
    const Result result = RunCli(invocation);
    chmod((root_ / "b").c_str(), 0755);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("\"b\". Permission denied"));
    EXPECT_TRUE(FolderContents(root_ / "out").empty());
}

// Each backup control as cp takes it, from the options and the environment:
// two runs into out, the second replacing the first one's outputs.
TEST_F(CliOperandsTest, BackupsAsCpMakesThem) {
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> environment;
        Contents before;  // in out/ besides the first run's x.txt
        Contents after;   // in out/ besides x.txt; "OLD" stands for the first run's output
    };
    const std::vector<Case> cases = {
        {"no backup", {}, {}, {}, {}},
        {"-b: existing, no numbered ones", {"-b"}, {}, {}, {{"x.txt~", "OLD"}}},
        {"-b: existing, numbered ones", {"-b"}, {}, {{"x.txt.~4~", "4"}}, {{"x.txt.~4~", "4"}, {"x.txt.~5~", "OLD"}}},
        {"--backup=numbered", {"--backup=numbered"}, {}, {{"x.txt~", "~"}}, {{"x.txt~", "~"}, {"x.txt.~1~", "OLD"}}},
        {"--backup=t", {"--backup=t"}, {}, {}, {{"x.txt.~1~", "OLD"}}},
        {"--backup=nil", {"--backup=nil"}, {}, {}, {{"x.txt~", "OLD"}}},
        {"--backup=never",
         {"--backup", "--backup=never"},
         {},
         {{"x.txt.~1~", "1"}},
         {{"x.txt.~1~", "1"}, {"x.txt~", "OLD"}}},
        {"--backup=off", {"--backup=off"}, {}, {}, {}},
        {"a prefix", {"--backup=num"}, {}, {}, {{"x.txt.~1~", "OLD"}}},
        {"-S alone asks for a backup", {"-S", ".bak"}, {}, {}, {{"x.txt.bak", "OLD"}}},
        {"--suffix with simple", {"--backup=simple", "--suffix=,v"}, {}, {}, {{"x.txt,v", "OLD"}}},
        {"VERSION_CONTROL", {"-b"}, {{"VERSION_CONTROL", "numbered"}}, {}, {{"x.txt.~1~", "OLD"}}},
        {"--backup=CONTROL over VERSION_CONTROL",
         {"--backup=simple"},
         {{"VERSION_CONTROL", "numbered"}},
         {},
         {{"x.txt~", "OLD"}}},
        {"VERSION_CONTROL without -b makes none", {}, {{"VERSION_CONTROL", "numbered"}}, {}, {}},
        {"SIMPLE_BACKUP_SUFFIX", {"-b"}, {{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, {}, {{"x.txt.orig", "OLD"}}},
        {"-S over SIMPLE_BACKUP_SUFFIX", {"-S", ".s"}, {{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, {}, {{"x.txt.s", "OLD"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        WriteFile(root_ / "out/x.txt", "OLD");
        for (const auto& [name, content] : c.before) WriteFile(root_ / ("out/" + name), content);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"a/x.txt", "out"});
        const Result result = Run(arguments, c.environment);
        EXPECT_EQ(result.exitCode, 0) << c.what << ": " << result.err;
        Contents expected = c.after;
        expected["x.txt"] = kCafeUtf8;
        EXPECT_EQ(FolderContents(root_ / "out"), expected) << c.what;
    }
    const Result refused = Run({"-b", "a/x.txt", "out"}, {{"VERSION_CONTROL", "sometimes"}});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.err, HasSubstr("invalid backup type \"sometimes\" in VERSION_CONTROL"));
}

// In place, recursively, with several jobs: every replaced file is kept, and
// no backup made by the run is taken for an input.
TEST_F(CliOperandsTest, BackupsInPlaceRecursiveWithJobs) {
    for (int i = 0; i < 12; ++i) WriteFile(root_ / ("a/sub/f" + std::to_string(i) + ".txt"), kCafe);
    const Contents before = FolderContents(root_ / "a");
    const Result result = Run({"-r", "-j", "4", "--backup=numbered", "a/*.txt", "a"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Contents expected;
    for (const auto& [name, content] : before) {
        expected[name] = ConvertBytes(Operation::Encode, content, 1252);
        expected[name + ".~1~"] = content;
    }
    EXPECT_EQ(FolderContents(root_ / "a"), expected);
}

// With simple backups, an input whose output would take another output's
// backup name (in place: the older backup that the new one replaces) is
// passed over, whatever the jobs: the backup always holds the file as it
// was, never a conversion, and no output is replaced by a backup.
TEST_F(CliOperandsTest, AnOlderSimpleBackupListedInPlace) {
    for (const char* jobs : {"1", "4"}) {
        fs::remove_all(root_ / "a");
        fs::create_directory(root_ / "a");
        WriteFile(root_ / "a/x.txt", kCafe);
        WriteFile(root_ / "a/x.txt~", "older \xE9");
        WriteFile(root_ / "out/x.txt", "OLD");
        Result result = Run({"-j", jobs, "--backup=simple", "a/*", "a"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "Processed 1 files.\n");
        EXPECT_EQ(FolderContents(root_ / "a"), (Contents{{"x.txt", kCafeUtf8}, {"x.txt~", kCafe}})) << jobs;

        WriteFile(root_ / "a/x.txt~", "older \xE9");
        result = Run({"-j", jobs, "-b", "a/*", "out"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(FolderContents(root_ / "out"), (Contents{{"x.txt", Encoded("a/x.txt")}, {"x.txt~", "OLD"}})) << jobs;
    }
}

// What keeps a backup from being made is an error for that file: nothing of
// it is replaced, nothing is left behind, and a dry run says the same.
TEST_F(CliOperandsTest, ABackupThatCannotBeMadeStopsTheFile) {
    WriteFile(root_ / "out/x.txt", "OLD");
    fs::create_directory(root_ / "out/x.txt~");
    const std::string message = "corvane-cli: Cannot back up file \"out/x.txt\" as \"out/x.txt~\". Is a directory\n";
    for (const char* dryRun : {"--verbose", "--dry-run"}) {
        const Result result = Run({dryRun, "--backup=simple", "a/x.txt", "out"});
        EXPECT_EQ(result.exitCode, 1) << dryRun;
        EXPECT_EQ(result.err, message) << dryRun;
        EXPECT_EQ(FolderContents(root_ / "out"), (Contents{{"x.txt", "OLD"}})) << dryRun;
        EXPECT_EQ(testing::FolderNames(root_ / "out"), (std::set<std::string>{"x.txt", "x.txt~"})) << dryRun;
    }
}

// A dry run names the backup where the run would make one, and only there.
TEST_F(CliOperandsTest, DryRunSaysWhereBackupsGo) {
    WriteFile(root_ / "out/x.txt", "OLD");
    WriteFile(root_ / "out/x.txt.~2~", "2");
    const Result result = Run({"-n", "--backup=existing", "a/x.txt", "a/y.txt", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "convert \"a/x.txt\"; backup \"out/x.txt.~3~\"\nconvert \"a/y.txt\"\n");
    EXPECT_EQ(FolderContents(root_ / "out"), (Contents{{"x.txt", "OLD"}, {"x.txt.~2~", "2"}}));
}

// A name with every byte but "/" and zero, backed up and converted in place:
// the simple backup's name is the longest a name may be; a numbered one
// would be longer, which is an error that leaves the file alone.
TEST_F(CliOperandsTest, NamesWithEveryByte) {
    std::string name;
    for (int byte = 1; byte <= 0xFF; ++byte) {
        if (byte != '/') name += static_cast<char>(byte);
    }
    WriteFile(root_ / ("b/" + name), kCafe);
    Result result = Run({"-b", "b/" + name, "b/z.txt", "b"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(root_ / ("b/" + name)), kCafeUtf8);
    EXPECT_EQ(ReadFile(root_ / ("b/" + name + "~")), kCafe);

    result = Run({"--backup=numbered", "b/" + name, "b"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("File name too long"));
    EXPECT_THAT(result.err, HasSubstr("Cannot back up file \"b/\\x01\\x02"));
    EXPECT_EQ(ReadFile(root_ / ("b/" + name)), kCafeUtf8);
}

// --preserve=timestamps and -p: outputs take the input's access and
// modification times, to the nanosecond, with jobs and recursively; without
// it they do not.
TEST_F(CliOperandsTest, PreserveKeepsTheInputsTimes) {
    const timespec times[2] = {{981173106, 123456789}, {981173000, 987654321}};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> outputs;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{"--preserve=timestamps", "-r", "-j", "3", "a/*.txt", "out"},
         {"out/x.txt", "out/y.txt", "out/sub/s.txt"},
         true},
        {{"-p", "-b", "a/*.txt", "out"}, {"out/x.txt", "out/y.txt"}, true},
        {{"-r", "a/*.txt", "out"}, {"out/x.txt", "out/y.txt", "out/sub/s.txt"}, false},
        {{"-p", "-r", "a/*.txt", "a"}, {"a/x.txt", "a/y.txt", "a/sub/s.txt"}, true},  // in place
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directory(root_ / "out");
        WriteFile(root_ / "out/x.txt", "OLD");
        // Set again each time: reading an input may have moved its access time.
        for (const char* input : {"a/x.txt", "a/y.txt", "a/sub/s.txt"}) {
            ASSERT_EQ(utimensat(AT_FDCWD, (root_ / input).c_str(), times, 0), 0);
        }
        const Result result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const std::string& output : c.outputs) {
            struct stat info {};
            ASSERT_EQ(stat((root_ / output).c_str(), &info), 0) << output;
            EXPECT_EQ(info.st_mtim.tv_sec == times[1].tv_sec && info.st_mtim.tv_nsec == times[1].tv_nsec, c.kept)
                << output << " " << c.arguments.front();
            EXPECT_EQ(info.st_atim.tv_sec == times[0].tv_sec && info.st_atim.tv_nsec == times[0].tv_nsec, c.kept)
                << output << " " << c.arguments.front();
        }
    }
}

}  // namespace
}  // namespace corvane::cli
