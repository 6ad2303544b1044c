#include "platform/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace corvane::platform {
namespace {

using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

mode_t PermissionBits(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(OutputFile, CommitReplacesTheFileAndKeepsItsPermissionBits) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const Case c : {Case{0640, 0640}, Case{0604, 0604}, Case{04750, 0750}}) {  // set-id bits go, as on a write
        TempFolder folder;
        const std::string target = folder / "target.txt";
        WriteFile(target, "old content");
        ASSERT_EQ(chmod(target.c_str(), c.before), 0);

        OutputFile output(target);
        output.Write("new ");
        output.Write("content");
        EXPECT_EQ(ReadFile(target), "old content");  // nothing visible before the commit
        output.Commit();

        EXPECT_EQ(ReadFile(target), "new content");
        EXPECT_EQ(PermissionBits(target), c.after) << std::oct << c.before;
        EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"target.txt"});
    }
}

TEST(OutputFile, NewFileGetsTheUsualPermissions) {
    TempFolder folder;
    const mode_t mask = umask(022);
    {
        OutputFile output(folder / "new.txt");
        output.Write("x");
        output.Commit();
    }
    umask(mask);
    EXPECT_EQ(PermissionBits(folder / "new.txt"), 0644u);
}

TEST(OutputFile, WithoutCommitLeavesTheOriginalAndNoTemporaryFile) {
    TempFolder folder;
    const std::string target = folder / "target.txt";
    WriteFile(target, "original");
    {
        OutputFile output(target);
        output.Write("half of it");
    }
    EXPECT_EQ(ReadFile(target), "original");
    EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"target.txt"});
}

TEST(OutputFile, WritesThroughASymbolicLink) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    WriteFile(folder / "real/file.txt", "old");
    std::filesystem::create_symlink(folder / "real/file.txt", folder / "link.txt");

    OutputFile output(folder / "link.txt");
    output.Write("new");
    output.Commit();

    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(ReadFile(folder / "real/file.txt"), "new");
}

TEST(OutputFile, CreateErrorsNameTheFileAndTheReason) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder");
    struct Case {
        std::string path;
        int errorNumber;
    };
    for (const Case& c : {Case{folder / "missing/out.txt", ENOENT}, Case{folder / "a-folder", EISDIR}}) {
        try {
            OutputFile output(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FileError& error) {
            EXPECT_EQ(error.ErrorNumber(), c.errorNumber);
            EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + c.path + "\". " + SystemMessage(c.errorNumber));
        }
    }
    EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"a-folder"});
}

TEST(OutputFile, FileSizeLimitIsAnErrorNotAKill) {
    TempFolder folder;
    const std::string target = folder / "target.txt";
    WriteFile(target, "original");

    const std::string message = testing::RunWithFileSizeLimit(4096, [&] {
        OutputFile output(target);
        output.Write(std::string(64 * 1024, 'x'));
        output.Commit();
    });

    EXPECT_EQ(message, "Cannot write file \"" + target + "\". " + SystemMessage(EFBIG));
    EXPECT_EQ(ReadFile(target), "original");
    EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"target.txt"});
}

TEST(InputFile, ReadsInPiecesToTheEnd) {
    TempFolder folder;
    WriteFile(folder / "in.bin", std::string("abcdefghij"));
    InputFile input(folder / "in.bin");
    char buffer[4];
    std::string read;
    while (const std::size_t got = input.Read(buffer, sizeof buffer)) read.append(buffer, got);
    EXPECT_EQ(read, "abcdefghij");
}

TEST(InputFile, MissingFileIsAnOpenError) {
    TempFolder folder;
    const std::string path = folder / "missing.txt";
    try {
        InputFile input(path);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + path + "\". " + SystemMessage(ENOENT));
    }
}

}  // namespace
}  // namespace corvane::platform
