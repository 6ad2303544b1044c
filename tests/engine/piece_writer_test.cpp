// Large files are written by a thread behind the converter. Their bytes are
// those of the in-memory conversion on either side of the size where that
// starts, and a failure anywhere while the writer is behind (a write, a read,
// the file changing, a thread that cannot start) leaves nothing of the file,
// and in place its original.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "platform/file_io.h"
#include "platform/folder.h"
#include "support/child_process.h"
#include "support/fault_injector.h"
#include "support/temp_folder.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;
using platform::internal::Call;
using testing::FolderNames;
using testing::ReadFile;
using testing::ScopedFaultInjector;
using testing::TempFolder;
using testing::WriteFile;

constexpr unsigned kWestern = 1252;
constexpr std::size_t kMiB = 1 << 20;

// Converts the file name in the folder in into the folder out, a large one
// written behind the converter.
void ConvertWritingBehind(const std::string& in, const std::string& name, const std::string& out) {
    const platform::Folder input = platform::Folder::Open(in + "/");
    const platform::Folder output = platform::Folder::Open(out + "/");
    platform::InputFile file(input, name);
    ConvertFile({.operation = Operation::Encode, .codePage = CodePage(kWestern), .mayWriteBehind = true}, file, output,
                name);
}

// size bytes of the kind of input the operation reads: Western text in the
// code page, in UTF-8, or in UTF-16LE.
std::string InputFor(Operation operation, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string latin(size, ' ');
    for (char& c : latin) c = static_cast<char>(random() % 4 == 0 ? 0xC0 + random() % 0x40 : 'a' + random() % 26);
    std::string input;
    switch (operation) {
        case Operation::Encode:
            input = latin;
            break;
        case Operation::Decode:
            input = ConvertBytes(Operation::Encode, latin, kWestern);
            break;
        case Operation::Unicode2Ansi:
            for (const char c : latin) input += {c, '\0'};
            break;
    }
    input.resize(size);
    return input;
}

const char* NameOf(Operation operation) {
    switch (operation) {
        case Operation::Encode:
            return "Encode";
        case Operation::Decode:
            return "Decode";
        case Operation::Unicode2Ansi:
            return "Unicode2Ansi";
    }
    return "?";
}

// Code page 932 too: its lead bytes (E0-FC among the input's high bytes) make
// characters that straddle the pieces.
TEST(WriteBehind, SameBytesOnEitherSideOfTheLargeFileSize) {
    const std::vector<std::size_t> sizes = {4 * kMiB - 1, 4 * kMiB, 9 * kMiB + 3};
    for (const unsigned codePage : {kWestern, 932u}) {
        for (const Operation operation : {Operation::Encode, Operation::Decode, Operation::Unicode2Ansi}) {
            for (const std::size_t size : sizes) {
                for (const bool mayWriteBehind : {false, true}) {
                    TempFolder root;
                    const std::string input = InputFor(operation, size, static_cast<unsigned>(size));
                    WriteFile(root / "a.txt", input);
                    const platform::Folder folder = platform::Folder::Open(root / "");
                    platform::InputFile file(folder, "a.txt");
                    ConvertFile(
                        {.operation = operation, .codePage = CodePage(codePage), .mayWriteBehind = mayWriteBehind},
                        file, folder, "b.txt");
                    EXPECT_TRUE(ReadFile(root / "b.txt") == ConvertBytes(operation, input, codePage))
                        << codePage << ", " << NameOf(operation) << ", " << size << " bytes"
                        << (mayWriteBehind ? ", written behind" : "");
                }
            }
        }
    }
}

// Writes take 2 ms each, so the converter is always ahead of the writer when
// a call fails; the failure is the one the table names.
class SlowWritesFailing : public ScopedFaultInjector {
public:
    std::function<void()> atFailure;
    int Before(Call call, const std::string& subject) override {
        if (call == Call::Write) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int error = ScopedFaultInjector::Before(call, subject);
        if (error != 0 && atFailure) {
            atFailure();
            return 0;
        }
        return error;
    }
};

TEST(WriteBehind, AFailureWhileWritingBehindLeavesNothingOfTheFile) {
    struct Case {
        const char* name;
        Call call;
        int index;      // from the end when negative: -1 is the last call
        bool truncate;  // instead of failing the call, the input is cut short before it
        const char* message;
    };
    const std::vector<Case> cases = {
        {"first write fails", Call::Write, 0, false, "Cannot write file"},
        {"second write fails", Call::Write, 1, false, "Cannot write file"},
        {"a middle write fails", Call::Write, 12, false, "Cannot write file"},
        {"the last write fails", Call::Write, -1, false, "Cannot write file"},
        {"a read fails", Call::Read, 9, false, "Cannot read file"},
        {"the input is truncated while read", Call::Read, 9, true, "changed while it was read"},
    };
    const std::string original = InputFor(Operation::Encode, 8 * kMiB, 5);
    int writes = 0;
    {
        TempFolder root;
        WriteFile(root / "a.txt", original);
        ScopedFaultInjector counter;
        ConvertWritingBehind(root.Path(), "a.txt", root.Path());
        writes = counter.Count(Call::Write);
        ASSERT_GT(writes, 13);
    }
    for (const bool inPlace : {true, false}) {
        for (const Case& c : cases) {
            TempFolder root;
            fs::create_directory(root / "in");
            fs::create_directory(root / "out");
            WriteFile(root / "in/a.txt", original);
            const std::string output = inPlace ? root / "in" : root / "out";
            std::string error = "no error";
            {
                SlowWritesFailing injector;
                ASSERT_TRUE(c.index >= 0 || c.call == Call::Write);
                injector.FailAt(c.call, c.index >= 0 ? c.index : writes + c.index, ENOSPC);
                if (c.truncate) injector.atFailure = [&] { fs::resize_file(root / "in/a.txt", 1000); };
                try {
                    ConvertWritingBehind(root / "in", "a.txt", output);
                } catch (const platform::FileError& failure) {
                    error = failure.what();
                }
            }
            const std::string shown = std::string(c.name) + (inPlace ? ", in place" : ", into another folder");
            EXPECT_THAT(error, ::testing::HasSubstr(c.message)) << shown << ": " << error;
            EXPECT_EQ(FolderNames(root / "in"), std::set<std::string>{"a.txt"}) << shown;
            EXPECT_TRUE(FolderNames(root / "out").empty()) << shown;
            const std::string left = c.truncate ? original.substr(0, 1000) : original;
            EXPECT_TRUE(ReadFile(root / "in/a.txt") == left) << shown;
        }
    }
}

// Reads and writes take 2 ms each, so the writer is behind the converter
// when the input changes, right before the read the test names.
class SlowReadsAndWrites : public ScopedFaultInjector {
public:
    std::function<void()> beforeRead9;
    int Before(Call call, const std::string& subject) override {
        if (call == Call::Write || call == Call::Read) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (call == Call::Read && reads_++ == 9 && beforeRead9) beforeRead9();
        return ScopedFaultInjector::Before(call, subject);
    }

private:
    int reads_ = 0;
};

// A file that grows or is rewritten (same size, other bytes, a new
// modification time) while it is read: the error names the change, nothing
// of the conversion is left, and the input holds what it was changed to.
TEST(WriteBehind, AnInputGrowingOrRewrittenWhileReadLeavesNothingOfTheFile) {
    const std::string original = InputFor(Operation::Encode, 8 * kMiB, 7);
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
    };
    const std::vector<Case> cases = {
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"is rewritten",
         [&](const std::string& path) {
             std::string other = original;
             std::reverse(other.begin(), other.end());
             WriteFile(path, other);
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    for (const bool inPlace : {true, false}) {
        for (const Case& c : cases) {
            TempFolder root;
            fs::create_directory(root / "in");
            fs::create_directory(root / "out");
            const std::string path = root / "in/a.txt";
            WriteFile(path, original);
            std::string error = "no error";
            std::string changed;
            {
                SlowReadsAndWrites injector;
                injector.beforeRead9 = [&] {
                    c.change(path);
                    changed = ReadFile(path);
                };
                try {
                    ConvertWritingBehind(root / "in", "a.txt", inPlace ? root / "in" : root / "out");
                } catch (const platform::FileError& failure) {
                    error = failure.what();
                }
            }
            const std::string shown = std::string(c.name) + (inPlace ? ", in place" : ", into another folder");
            EXPECT_EQ(error, "File \"" + path + "\" changed while it was read.") << shown;
            EXPECT_EQ(FolderNames(root / "in"), std::set<std::string>{"a.txt"}) << shown;
            EXPECT_TRUE(FolderNames(root / "out").empty()) << shown;
            EXPECT_TRUE(!changed.empty() && ReadFile(path) == changed) << shown;
        }
    }
}

// Where no thread can be started (a process limit), the file is written on
// the caller's thread and converts as usual.
TEST(WriteBehind, AWriterThatCannotStartLeavesTheWorkToTheCaller) {
    if (!testing::CanSwitchUsers()) GTEST_SKIP() << "a process limit binds only an ordinary user";
    const std::string original = InputFor(Operation::Encode, 6 * kMiB, 11);
    const std::string expected = ConvertBytes(Operation::Encode, original, kWestern);
    for (const rlim_t processes : {rlim_t{1}, rlim_t{2}}) {
        TempFolder root;
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");
        WriteFile(root / "in/a.txt", original);
        chmod(root.Path().c_str(), 0755);
        for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
            (void)!lchown(entry.path().c_str(), testing::kVictimUser, testing::kVictimUser);
        }
        const std::string message = testing::RunInChild(
            [&] {
                const rlimit limit{processes, processes};
                if (setrlimit(RLIMIT_NPROC, &limit) != 0) throw std::runtime_error("setrlimit");
                ConvertWritingBehind(root / "in", "a.txt", root / "out");
            },
            testing::AsUser(testing::kVictimUser, std::chrono::seconds(30)));
        EXPECT_EQ(message, "no error") << processes << " processes";
        EXPECT_TRUE(ReadFile(root / "out/a.txt") == expected) << processes << " processes";
    }
}

}  // namespace
}  // namespace corvane::engine
