#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The slowed tool with its writes, or its reads, crawling.
constexpr const char* kSlowWrites = "CORVANE_TEST_WRITE_DELAY_MS";
constexpr const char* kSlowReads = "CORVANE_TEST_READ_DELAY_MS";

// log: where the tool logs its writes (see slow_writes_main.cpp).
void Slow(Invocation& invocation, const char* slowed, const char* delayMs, const std::string& log) {
    invocation.program = CORVANE_SLOW_CLI_PATH;
    invocation.environment = {{slowed, delayMs}, {"CORVANE_TEST_WRITE_LOG", log}};
}

// The lines of the slowed tool's write log.
std::vector<std::string> WriteLog(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

// Waits until the write log shows what holds asks for; false when the tool
// ended first or the (generous) bound passed.
bool WaitForLog(const std::string& path, const RunningCli& running,
                const std::function<bool(const std::vector<std::string>&)>& holds) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds(WriteLog(path))) {
        if (running.HasEnded() || std::chrono::steady_clock::now() > bound) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool AnyLine(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& test) {
    return std::any_of(lines.begin(), lines.end(), test);
}

// Both files have had a piece written: both are in hand.
bool BothInHand(const std::vector<std::string>& lines) {
    return AnyLine(lines, [](const std::string& line) { return line.ends_with("/a.txt"); }) &&
           AnyLine(lines, [](const std::string& line) { return line.ends_with("/b.txt"); });
}

// A second stop request ends a run whose writes (or reads) crawl (200 ms per
// 256 KiB piece: each 4 MiB file takes many) at once, with no further piece
// written: the files in hand are rolled back, nothing of them is left, the
// final line is printed and the exit status is 130.
TEST(CliSecondStop, EndsAtOnceWithNothingOfTheFilesInHandLeft) {
    struct Case {
        int first;
        int second;
        bool inPlace;
        const char* slowed = kSlowWrites;
    };
    const std::vector<Case> cases = {
        {SIGINT, SIGINT, false}, {SIGTERM, SIGTERM, false},           {SIGINT, SIGTERM, false},
        {SIGINT, SIGINT, true},  {SIGINT, SIGINT, false, kSlowReads}, {SIGINT, SIGINT, true, kSlowReads},
    };
    const std::string original(4 << 20, '\xE9');
    for (const Case& c : cases) {
        TempFolder root;
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");
        WriteFile(root / "in/a.txt", original);
        WriteFile(root / "in/b.txt", original);
        const std::string output = c.inPlace ? "in" : "out";
        Invocation invocation({"--encode", "--code-page=1252", "--jobs=2", "in/*", output}, root.Path());
        const std::string log = root / "writes.log";
        Slow(invocation, c.slowed, "200", log);
        const std::string shown = "signals " + std::to_string(c.first) + ", " + std::to_string(c.second) +
                                  (c.inPlace ? " in place" : "") + (c.slowed == kSlowReads ? ", slow reads" : "");
        RunningCli running(invocation);
        ASSERT_TRUE(WaitForLog(log, running, BothInHand)) << shown << ": both files are in hand";
        kill(running.Pid(), c.first);
        ASSERT_TRUE(WaitForLog(log, running,
                               [](const std::vector<std::string>& lines) {
                                   return AnyLine(lines,
                                                  [](const std::string& line) { return line.starts_with("stop "); });
                               }))
            << shown << ": the first stop is taken";
        const std::size_t writesBefore = WriteLog(log).size();
        kill(running.Pid(), c.second);
        const Result result = running.Finish();

        // Each of the two jobs may log the piece it was about to write as the
        // stop came, and one more while the run ends; a run that went on
        // writing its files would log a dozen more.
        EXPECT_LE(WriteLog(log).size(), writesBefore + 4) << shown;
        EXPECT_EQ(result.exitCode, 130) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "Processed 0 files.\n") << shown;
        if (c.inPlace) {
            EXPECT_EQ(FolderNames(root / "in"), (std::set<std::string>{"a.txt", "b.txt"})) << shown;
            EXPECT_TRUE(ReadFile(root / "in/a.txt") == original && ReadFile(root / "in/b.txt") == original) << shown;
        } else {
            EXPECT_TRUE(FolderNames(root / "out").empty()) << shown;
        }
    }
}

// A single stop while large files are read (and written behind) lets the
// files in hand finish: each holds its whole conversion, and the run ends
// with 130.
TEST(CliFirstStop, WhileReadingFinishesTheFilesInHand) {
    TempFolder root;
    fs::create_directory(root / "in");
    fs::create_directory(root / "out");
    const std::string original(4 << 20, '\xE9');
    WriteFile(root / "in/a.txt", original);
    WriteFile(root / "in/b.txt", original);
    Invocation invocation({"--encode", "--code-page=1252", "--jobs=2", "in/*", "out"}, root.Path());
    const std::string log = root / "writes.log";
    Slow(invocation, kSlowReads, "20", log);
    RunningCli running(invocation);
    ASSERT_TRUE(WaitForLog(log, running, BothInHand)) << "both files are in hand";
    kill(running.Pid(), SIGINT);
    const Result result = running.Finish();

    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(result.out, "Processed 2 files.\n");
    std::string converted;
    for (std::size_t i = 0; i < original.size(); ++i) converted += "\xC3\xA9";
    EXPECT_EQ(FolderNames(root / "out"), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(ReadFile(root / "out/a.txt") == converted && ReadFile(root / "out/b.txt") == converted);
}

// A second stop that arrives while a file is being put in place (the tool is
// halted at the final rename until the stop has taken effect) lets that
// replacement finish and counts it: the file holds its conversion, nothing
// else is left, and the final line says 1.
TEST(CliSecondStop, DuringAReplacementFinishesAndCountsIt) {
    struct Case {
        const char* name;
        const char* output;
    };
    const Case cases[] = {{"in place", "in"}, {"over an older file in the output folder", "out"}};
    for (const Case& c : cases) {
        TempFolder root;
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");
        WriteFile(root / "in/a.txt", "caf\xE9");
        WriteFile(root / "out/a.txt", "older");
        const std::string marker = root / "commit-reached";
        Invocation invocation({"--encode", "--code-page=1252", "in/a.txt", c.output}, root.Path());
        invocation.program = CORVANE_STOP_AT_COMMIT_CLI_PATH;
        invocation.environment = {{"CORVANE_TEST_COMMIT_MARKER", marker}};
        RunningCli running(invocation);
        while (!fs::exists(marker) && !running.HasEnded()) std::this_thread::yield();
        // Stops until one ends the run: two in a row may arrive as one.
        while (!running.HasEnded()) {
            kill(running.Pid(), SIGINT);
            std::this_thread::yield();
        }
        const Result result = running.Finish();
        EXPECT_TRUE(fs::exists(marker)) << c.name << ": the rename was never reached";
        EXPECT_EQ(result.exitCode, 130) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "Processed 1 files.\n") << c.name;
        const fs::path output = root / c.output;
        EXPECT_EQ(FolderNames(output), std::set<std::string>{"a.txt"}) << c.name;
        EXPECT_EQ(ReadFile(output / "a.txt"), "caf\xC3\xA9") << c.name;
    }
}

}  // namespace
}  // namespace corvane::cli
