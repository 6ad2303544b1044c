#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/folder.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace corvane::platform {
namespace {

using testing::FolderNames;
using testing::TempFolder;
using testing::WriteFile;

std::string InUse(const std::string& fullPath) {
    return "Output folder \"" + fullPath + "\" is in use by another conversion.";
}

// The folder as a run holds it while it takes the lock.
Folder OpenFolder(const std::string& path) { return Folder::Open(JoinPath(path, "")); }

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

std::string ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The lock is on the folder, so every path that names it is refused, with
// the folder's full path as the system names it in the message; once
// released it can be taken again.
TEST(OutputFolderLock, SecondLockIsRefusedWhateverPathNamesTheFolder) {
    TempFolder root;
    std::filesystem::create_directory(root / "out");
    std::filesystem::create_directory_symlink(root / "out", root / "alias");
    testing::CurrentFolder inside(root.Path());
    const std::string fullPath = Canonical(root / "out");
    for (const std::string& spelling :
         {root / "out", root / "out/", root / "out/./", root / "alias", std::string("out"), std::string("./out/")}) {
        std::optional<OutputFolderLock> first(std::in_place, OpenFolder(root / "out"));
        EXPECT_EQ(ErrorOf([&] { OutputFolderLock second(OpenFolder(spelling)); }), InUse(fullPath)) << spelling;
        first.reset();
        EXPECT_EQ(ErrorOf([&] { OutputFolderLock again(OpenFolder(spelling)); }), "no error") << spelling;
    }
}

TEST(OutputFolderLock, HeldByAnotherProcessIsRefusedAtOnce) {
    TempFolder root;
    const OutputFolderLock held(OpenFolder(root.Path()));
    const std::string message = testing::RunInChild([&] { OutputFolderLock second(OpenFolder(root.Path())); },
                                                    testing::Within(std::chrono::seconds(20)));
    EXPECT_EQ(message, InUse(Canonical(root.Path())));
}

// Runs into one tree refuse each other, whichever starts first and however
// far apart the two folders are; runs into folders side by side do not. A
// refused lock leaves nothing held: the folders above are free again.
TEST(OutputFolderLock, NestedFoldersAreRefusedBothWaysSiblingsAreNot) {
    TempFolder root;
    for (const char* folder : {"out/sub/deeper", "out/other", "next"})
        std::filesystem::create_directories(root / folder);
    struct Case {
        const char* held;
        const char* taken;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"out", "out/sub", true},
        {"out/sub", "out", true},
        {"out", "out/sub/deeper", true},
        {"out/sub/deeper", "out", true},
        {"out/sub/deeper", "out/sub", true},
        {"out/sub", "out/other", false},
        {"out/sub/deeper", "out/other", false},
        {"out", "next", false},
        {"out/sub", "next", false},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.held) + " held, " + c.taken + " taken";
        {
            const OutputFolderLock held(OpenFolder(root / c.held));
            const std::string refusal = c.refused ? InUse(Canonical(root / c.taken)) : "no error";
            EXPECT_EQ(ErrorOf([&] { OutputFolderLock taken(OpenFolder(root / c.taken)); }), refusal) << context;
            // Another process meets the same.
            const std::string message = testing::RunInChild([&] { OutputFolderLock taken(OpenFolder(root / c.taken)); },
                                                            testing::Within(std::chrono::seconds(20)));
            EXPECT_EQ(message, refusal) << context;
        }
        EXPECT_EQ(ErrorOf([&] { OutputFolderLock whole(OpenFolder(root.Path())); }), "no error") << context;
    }
}

// Taking the lock removes the temporary files a killed run left, but not one
// a live writer holds, nor anything that only looks like one.
TEST(OutputFolderLock, RemovesAbandonedTemporaryFilesOnly) {
    TempFolder root;
    const std::string abandoned = ".corvane-00000000000000aa.tmp";
    const std::string held = ".corvane-00000000000000bb.tmp";
    const std::string pipe = ".corvane-00000000000000cc.tmp";
    const std::string link = ".corvane-00000000000000dd.tmp";
    WriteFile(root / abandoned, "left by a killed run");
    WriteFile(root / held, "being written");
    WriteFile(root / "data.txt", "user data");
    WriteFile(root / ".corvane-notes.tmp", "user data");
    ASSERT_EQ(mkfifo((root / pipe).c_str(), 0600), 0);
    std::filesystem::create_symlink(root / "data.txt", root / link);
    const int writer = open((root / held).c_str(), O_WRONLY);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);

    { const OutputFolderLock lock(OpenFolder(root.Path())); }
    close(writer);

    EXPECT_EQ(FolderNames(root.Path()), (std::set<std::string>{held, pipe, link, "data.txt", ".corvane-notes.tmp"}));
}

}  // namespace
}  // namespace corvane::platform
