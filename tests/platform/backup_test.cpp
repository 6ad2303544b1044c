// Keeping what an output replaces (backups) and the input's times, on real
// folders, with the file layer's calls failed one by one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/backup_names.h"
#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "support/fault_injector.h"
#include "support/temp_folder.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using internal::Call;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ScopedFaultInjector;
using testing::TempFolder;
using testing::WriteFile;

// Every entry of a folder as text: a file's content, "-> target" for a link,
// "/" for a folder.
std::map<std::string, std::string> Entries(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "/";
        } else {
            entries[name] = ReadFile(entry.path());
        }
    }
    return entries;
}

// Writes "new" at name in folder, keeping what stands there as backup says.
void Replace(const std::string& folder, const std::string& name, const BackupChoice& backup,
             BackupNumbers* numbers = nullptr) {
    const Folder open = Folder::Open(folder + "/");
    OutputFile output(open, name, 0644);
    output.KeepReplaced(backup, numbers);
    output.Write("new");
    output.Commit();
}

BackupChoice Choice(BackupControl control, std::string suffix = "~") { return {control, std::move(suffix)}; }

TEST(Backups, NamesAndContentsForEachControl) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        std::string what;
        BackupChoice backup;
        Map before;  // besides "x.txt": "old"
        Map after;   // besides "x.txt": "new"
    };
    const std::vector<Case> cases = {
        {"none", Choice(BackupControl::None), {}, {}},
        {"simple", Choice(BackupControl::Simple), {}, {{"x.txt~", "old"}}},
        {"simple with a suffix", Choice(BackupControl::Simple, ".orig"), {}, {{"x.txt.orig", "old"}}},
        {"simple over an older backup", Choice(BackupControl::Simple), {{"x.txt~", "older"}}, {{"x.txt~", "old"}}},
        {"numbered, the first", Choice(BackupControl::Numbered), {}, {{"x.txt.~1~", "old"}}},
        {"numbered after the highest, not the count",
         Choice(BackupControl::Numbered),
         {{"x.txt.~2~", "2"}, {"x.txt.~10~", "10"}, {"x.txt.~x~", "?"}, {"x.txt.~~", "?"}, {"y.txt.~40~", "y"}},
         {{"x.txt.~2~", "2"},
          {"x.txt.~10~", "10"},
          {"x.txt.~11~", "old"},
          {"x.txt.~x~", "?"},
          {"x.txt.~~", "?"},
          {"y.txt.~40~", "y"}}},
        {"existing without numbered ones: simple",
         Choice(BackupControl::Existing),
         {{"x.txt~", "older"}},
         {{"x.txt~", "old"}}},
        {"existing with numbered ones: numbered",
         Choice(BackupControl::Existing),
         {{"x.txt.~3~", "3"}},
         {{"x.txt.~3~", "3"}, {"x.txt.~4~", "old"}}},
    };
    for (const Case& c : cases) {
        const TempFolder folder;
        WriteFile(folder / "x.txt", "old");
        for (const auto& [name, content] : c.before) WriteFile(folder / name, content);
        Replace(folder.Path(), "x.txt", c.backup);
        Map expected = c.after;
        expected["x.txt"] = "new";
        EXPECT_EQ(Entries(folder.Path()), expected) << c.what;
    }
}

// A backup is never made through a link: a link at the output name is kept
// as the link, and a link at the backup name is replaced, never followed.
TEST(Backups, LinksAreKeptAndReplacedNeverFollowed) {
    const TempFolder root;
    fs::create_directory(root / "out");
    WriteFile(root / "target", "target");
    fs::create_symlink(root / "target", root / "out/x.txt");
    fs::create_symlink(root / "target", root / "out/x.txt.~1~");
    Replace(root / "out", "x.txt", Choice(BackupControl::Numbered));
    EXPECT_EQ(Entries(root / "out"), (std::map<std::string, std::string>{{"x.txt", "new"},
                                                                         {"x.txt.~1~", "-> " + (root / "target")},
                                                                         {"x.txt.~2~", "-> " + (root / "target")}}));

    fs::create_symlink(root / "target", root / "out/z.txt~");
    WriteFile(root / "out/z.txt", "old");
    Replace(root / "out", "z.txt", Choice(BackupControl::Simple));
    EXPECT_EQ(ReadFile(root / "out/z.txt~"), "old");
    EXPECT_FALSE(fs::is_symlink(root / "out/z.txt~"));
    EXPECT_EQ(ReadFile(root / "target"), "target");
}

// Whatever keeps a backup from being made, the old file stays at its name as
// it was, nothing of the new one is left, and the message names both names.
TEST(Backups, ABackupThatCannotBeMadeLeavesTheOldFile) {
    struct Case {
        std::string what;
        BackupChoice backup;
        std::function<void(const TempFolder&)> setup;
        std::optional<Call> failing;  // with the error below
        int errorNumber = 0;
        std::string message;
    };
    const auto nothing = [](const TempFolder&) {};
    const std::vector<Case> cases = {
        {"a folder at the simple backup's name", Choice(BackupControl::Simple),
         [](const TempFolder& folder) { fs::create_directory(folder / "x.txt~"); }, std::nullopt, 0,
         "Cannot back up file \"@/x.txt\" as \"@/x.txt~\". Is a directory"},
        {"the folder full", Choice(BackupControl::Simple), nothing, Call::LinkBackup, ENOSPC,
         "Cannot back up file \"@/x.txt\" as \"@/x.txt~\". No space left on device"},
        {"the folder read-only", Choice(BackupControl::Numbered), nothing, Call::LinkBackup, EROFS,
         "Cannot back up file \"@/x.txt\" as \"@/x.txt.~1~\". Read-only file system"},
        {"the link cannot take the backup's name", Choice(BackupControl::Simple), nothing, Call::MoveBackup, EACCES,
         "Cannot back up file \"@/x.txt\" as \"@/x.txt~\". Permission denied"},
        {"the folder's names cannot be read", Choice(BackupControl::Existing), nothing, Call::ListBackups, EACCES,
         "Cannot back up file \"@/x.txt\". Permission denied"},
    };
    for (const Case& c : cases) {
        const TempFolder folder;
        WriteFile(folder / "x.txt", "old");
        c.setup(folder);
        const auto before = Entries(folder.Path());
        ScopedFaultInjector injector;
        if (c.failing) injector.FailAt(*c.failing, 0, c.errorNumber);
        std::string message;
        try {
            Replace(folder.Path(), "x.txt", c.backup);
        } catch (const FileError& error) {
            message = error.what();
        }
        std::string expected = c.message;
        for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@'))
            expected.replace(at, 1, folder.Path());
        EXPECT_EQ(message, expected) << c.what;
        EXPECT_EQ(Entries(folder.Path()), before) << c.what;
    }
}

// Where the file system refuses a second hard link, the old file is renamed
// to the backup name instead; should the new file then fail to take the
// name, the old one is renamed back to it.
TEST(Backups, RenamedAwayWhereLinksAreRefusedAndBackOnFailure) {
    for (const BackupControl control : {BackupControl::Simple, BackupControl::Numbered}) {
        const TempFolder folder;
        WriteFile(folder / "x.txt", "old");
        WriteFile(folder / "x.txt~", "older");
        {
            ScopedFaultInjector injector;
            injector.Refuse(Call::LinkBackup, EPERM);
            injector.Refuse(Call::CreateUnnamed, EOPNOTSUPP);  // so the final step is a rename
            injector.FailAt(Call::Rename, 0, EIO);
            EXPECT_THROW(Replace(folder.Path(), "x.txt", Choice(control)), FileError);
        }
        // A simple backup renamed over the older one has replaced it, as cp's does.
        auto kept = std::map<std::string, std::string>{{"x.txt", "old"}, {"x.txt~", "older"}};
        if (control == BackupControl::Simple) kept.erase("x.txt~");
        EXPECT_EQ(Entries(folder.Path()), kept);
        WriteFile(folder / "x.txt~", "older");
        {
            ScopedFaultInjector injector;
            injector.Refuse(Call::LinkBackup, EPERM);
            Replace(folder.Path(), "x.txt", Choice(control));
        }
        const std::string backupName = control == BackupControl::Simple ? "x.txt~" : "x.txt.~1~";
        auto expected = std::map<std::string, std::string>{{"x.txt", "new"}, {"x.txt~", "older"}};
        expected[backupName] = "old";
        EXPECT_EQ(Entries(folder.Path()), expected);
    }
}

// A run reads a folder once for the numbers of all its files' backups; a
// number taken since (by another program) moves the backup on to the next.
TEST(Backups, NumbersAreReadOncePerFolder) {
    const TempFolder folder;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(folder / name, "old");
    WriteFile(folder / "a.txt.~3~", "3");
    BackupNumbers numbers;
    ScopedFaultInjector counter;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        Replace(folder.Path(), name, Choice(BackupControl::Numbered), &numbers);
    EXPECT_EQ(counter.Count(Call::ListBackups), 1);
    WriteFile(folder / "b.txt.~2~", "taken meanwhile");
    Replace(folder.Path(), "b.txt", Choice(BackupControl::Existing), &numbers);
    EXPECT_EQ(counter.Count(Call::ListBackups), 1);
    EXPECT_EQ(Entries(folder.Path()), (std::map<std::string, std::string>{{"a.txt", "new"},
                                                                          {"a.txt.~3~", "3"},
                                                                          {"a.txt.~4~", "old"},
                                                                          {"b.txt", "new"},
                                                                          {"b.txt.~1~", "old"},
                                                                          {"b.txt.~2~", "taken meanwhile"},
                                                                          {"b.txt.~3~", "new"},
                                                                          {"c.txt", "new"},
                                                                          {"c.txt.~1~", "old"}}));
}

// The dry run's view: the backup's path, none where nothing is replaced, and
// the same refusal the run would meet.
TEST(Backups, BackupNameSaysWhereWithoutMakingAnything) {
    const TempFolder folder;
    WriteFile(folder / "x.txt", "old");
    WriteFile(folder / "x.txt.~7~", "7");
    fs::create_directory(folder / "y.txt~");
    WriteFile(folder / "y.txt", "old");
    const Folder open = Folder::Open(folder.Path() + "/");
    const auto before = Entries(folder.Path());
    EXPECT_EQ(OutputFile::BackupName(open, "x.txt", Choice(BackupControl::Existing)), folder / "x.txt.~8~");
    EXPECT_EQ(OutputFile::BackupName(open, "x.txt", Choice(BackupControl::Simple, ".bak")), folder / "x.txt.bak");
    EXPECT_EQ(OutputFile::BackupName(open, "x.txt", Choice(BackupControl::None)), std::nullopt);
    EXPECT_EQ(OutputFile::BackupName(open, "new.txt", Choice(BackupControl::Numbered)), std::nullopt);
    try {
        OutputFile::BackupName(open, "y.txt", Choice(BackupControl::Simple));
        ADD_FAILURE() << "a folder at the backup's name was not refused";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Cannot back up file \"" + (folder / "y.txt") + "\" as \"" +
                                            (folder / "y.txt~") + "\". Is a directory"));
    }
    EXPECT_EQ(Entries(folder.Path()), before);
}

// The input's times reach the output to the nanosecond, before 1970 too; a
// file system that refuses them leaves the old file.
TEST(Times, TheOutputTakesTheGivenTimes) {
    const TempFolder folder;
    const Folder open = Folder::Open(folder.Path() + "/");
    const std::vector<FileTimes> cases = {
        {981173106'123456789, 981173106'987654321},
        {-1'500'000'000, -86'400'000'000'001},
        {0, 4'102'444'800'000'000'001},  // 2100
    };
    for (const FileTimes& times : cases) {
        OutputFile output(open, "x.txt", 0644);
        output.SetTimes(times);
        output.Write("new");
        output.Commit();
        struct stat info {};
        ASSERT_EQ(stat((folder / "x.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_atim.tv_sec * 1'000'000'000LL + info.st_atim.tv_nsec, times.access);
        EXPECT_EQ(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, times.modification);
        const InputFile input(open, "x.txt");
        EXPECT_EQ(input.Times().modification, times.modification);
    }
    WriteFile(folder / "x.txt", "old");
    ScopedFaultInjector injector;
    injector.FailAt(Call::SetTimes, 0, EPERM);
    OutputFile output(open, "x.txt", 0644);
    output.SetTimes(cases.front());
    output.Write("new");
    try {
        output.Commit();
        ADD_FAILURE() << "refused times were not reported";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write file \"" + (folder / "x.txt") + "\". Operation not permitted");
    }
    EXPECT_EQ(Entries(folder.Path()), (std::map<std::string, std::string>{{"x.txt", "old"}}));
}

}  // namespace
}  // namespace corvane::platform
