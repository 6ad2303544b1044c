#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "support/child_process.h"
#include "support/fault_injector.h"
#include "support/file_attributes.h"
#include "support/temp_folder.h"

namespace corvane::platform {
namespace {

using testing::Attribute;
using testing::FolderNames;
using testing::PermissionBits;
using testing::ReadFile;
using testing::ScopedFaultInjector;
using testing::TempFolder;
using testing::WriteFile;

// Sets the umask for one scope, and lets the file layer read it as a run would.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) { internal::RefreshUmask(); }
    ~ScopedUmask() {
        umask(previous_);
        internal::RefreshUmask();
    }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The two ways a file is written: unnamed until complete, or, where the file
// system refuses unnamed files, under a temporary name.
enum class TemporaryKind { Unnamed, Named };

struct WithKind {
    explicit WithKind(TemporaryKind kind) {
        if (kind == TemporaryKind::Named) injector.Refuse(internal::Call::CreateUnnamed, EOPNOTSUPP);
    }
    ScopedFaultInjector injector;
};

const char* KindName(TemporaryKind kind) { return kind == TemporaryKind::Unnamed ? "unnamed" : "named"; }

// The mode of the file this process has open for writing in folder, found
// through /proc whether or not it has a name.
std::optional<unsigned> ModeOfFileBeingWritten(const std::string& folder) {
    std::optional<unsigned> mode;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind(folder + "/", 0) != 0) continue;
        const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
        struct stat info {};
        if ((flags & O_ACCMODE) == O_WRONLY && stat(entry.path().c_str(), &info) == 0) mode = info.st_mode & 07777;
    }
    return mode;
}

TEST(OutputFile, CommitReplacesTheFileAndKeepsItsPermissionBits) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        for (const Case c : {Case{0640, 0640}, Case{0604, 0604}, Case{04750, 0750}}) {  // set-id bits go, as on a write
            TempFolder folder;
            const std::string target = folder / "target.txt";
            WriteFile(target, "old content");
            ASSERT_EQ(chmod(target.c_str(), c.before), 0);
            WithKind with(kind);

            OutputFile output(target);
            output.Write("new ");
            output.Write("content");
            EXPECT_EQ(ReadFile(target), "old content");  // nothing visible before the commit
            output.Commit();

            EXPECT_EQ(ReadFile(target), "new content");
            EXPECT_EQ(PermissionBits(target), c.after) << std::oct << c.before << " " << KindName(kind);
            EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"target.txt"});
        }
    }
}

// A new file takes the permission bits it is given (the input's), masked by
// the umask, as cp does: a private input gives a private output.
TEST(OutputFile, NewFileGetsTheGivenPermissionsMaskedByTheUmask) {
    struct Case {
        unsigned given;
        mode_t mask;
        unsigned expected;
    };
    const std::vector<Case> cases = {{0600, 022, 0600}, {0644, 022, 0644}, {0666, 077, 0600},
                                     {0755, 022, 0755}, {0666, 002, 0664}, {04755, 0, 0755}};
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        for (const Case& c : cases) {
            TempFolder folder;
            ScopedUmask mask(c.mask);
            WithKind with(kind);
            {
                OutputFile output(folder / "new.txt", c.given);
                output.Write("x");
                output.Commit();
            }
            EXPECT_EQ(PermissionBits(folder / "new.txt"), c.expected)
                << std::oct << c.given << " umask " << c.mask << " " << KindName(kind);
            EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"new.txt"});
        }
    }
}

// Even with umask 0 and a public final mode, nobody else can read the bytes
// while they are written; the final permissions come only at the commit.
TEST(OutputFile, FileBeingWrittenIsPrivate) {
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        TempFolder folder;
        WriteFile(folder / "target.txt", "old");
        ASSERT_EQ(chmod((folder / "target.txt").c_str(), 0666), 0);
        ScopedUmask mask(0);
        WithKind with(kind);

        OutputFile output(folder / "target.txt", 0666);
        output.Write(std::string(1 << 20, 'x'));
        EXPECT_EQ(ModeOfFileBeingWritten(folder.Path()), 0600u) << KindName(kind);
        const std::set<std::string> names = FolderNames(folder.Path());
        if (kind == TemporaryKind::Unnamed) {
            EXPECT_EQ(names, std::set<std::string>{"target.txt"});
        } else {
            ASSERT_EQ(names.size(), 2u);
            std::set<std::string> others = names;
            others.erase("target.txt");
            const std::string temporary = *others.begin();
            EXPECT_TRUE(IsTemporaryName(temporary)) << temporary;
            EXPECT_EQ(PermissionBits(folder / temporary), 0600u);
        }
        output.Commit();
        EXPECT_EQ(PermissionBits(folder / "target.txt"), 0666u);
    }
}

TEST(OutputFile, WithoutCommitLeavesTheOriginalAndNoTemporaryFile) {
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        TempFolder folder;
        const std::string target = folder / "target.txt";
        WriteFile(target, "original");
        {
            WithKind with(kind);
            OutputFile output(target);
            output.Write("half of it");
        }
        EXPECT_EQ(ReadFile(target), "original");
        EXPECT_EQ(FolderNames(folder.Path()), std::set<std::string>{"target.txt"}) << KindName(kind);
    }
}

// Whatever stands at the final name is replaced by the new regular file,
// never written into or through, and nothing waits on a pipe.
TEST(OutputFile, WhatStandsAtTheNameIsReplacedNotWrittenThrough) {
    struct Case {
        const char* what;
        std::function<bool(const std::string& target, const std::string& elsewhere)> make;
    };
    const std::vector<Case> cases = {
        {"link to a file elsewhere",
         [](const std::string& target, const std::string& elsewhere) {
             return symlink(elsewhere.c_str(), target.c_str()) == 0;
         }},
        {"dangling link", [](const std::string& target,
                             const std::string&) { return symlink("/nonexistent/file", target.c_str()) == 0; }},
        {"pipe", [](const std::string& target, const std::string&) { return mkfifo(target.c_str(), 0666) == 0; }},
        {"socket", [](const std::string& target, const std::string&) { return testing::MakeSocket(target); }},
        {"device (root only)",
         [](const std::string& target, const std::string&) {
             return mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // like /dev/null
         }},
    };
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        for (const Case& c : cases) {
            TempFolder root;  // short paths: a socket's name has a small limit
            std::filesystem::create_directory(root / "o");
            std::filesystem::create_directory(root / "private");
            WriteFile(root / "private/victim", "victim's secret");
            const std::string target = root / "o/t";
            if (!c.make(target, root / "private/victim")) {
                ASSERT_NE(geteuid(), 0u) << c.what;
                continue;  // making a device needs root
            }
            WithKind with(kind);
            OutputFile output(target);
            output.Write("converted");
            output.Commit();

            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << c.what;
            EXPECT_EQ(ReadFile(target), "converted") << c.what;
            EXPECT_EQ(ReadFile(root / "private/victim"), "victim's secret") << c.what;
            EXPECT_EQ(FolderNames(root / "o"), std::set<std::string>{"t"}) << c.what << " " << KindName(kind);
        }
    }
}

// Replacing a file keeps who may read it: its ACL (without it the group
// bits, which hold the ACL's mask, would open the file to the whole group)
// and its user.* attributes.
TEST(OutputFile, ReplacedFileKeepsItsAclAndUserAttributes) {
    using testing::AclEntry;
    const std::string acl = testing::AclValue({{AclEntry::UserObj, 6},
                                               {AclEntry::User, 4, testing::kOtherUser},
                                               {AclEntry::GroupObj, 0},
                                               {AclEntry::Mask, 4},
                                               {AclEntry::Other, 0}});
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        TempFolder folder;
        const std::string target = folder / "target.txt";
        WriteFile(target, "old");
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        if (!testing::SetAttribute(target, "user.origin", "scanner 7") ||
            !testing::SetAttribute(target, testing::kAccessAcl, acl)) {
            GTEST_SKIP() << "the file system of " << folder.Path() << " holds no user attributes or ACLs";
        }
        ASSERT_EQ(PermissionBits(target), 0640u);  // the mask shows in the group bits

        WithKind with(kind);
        OutputFile output(target);
        output.Write("new");
        output.Commit();

        EXPECT_EQ(ReadFile(target), "new");
        EXPECT_EQ(Attribute(target, "user.origin"), "scanner 7") << KindName(kind);
        EXPECT_EQ(Attribute(target, testing::kAccessAcl), acl) << KindName(kind);
        EXPECT_EQ(PermissionBits(target), 0640u);
    }
}

// With the final name looked at only at the commit, whatever stands there
// then, made before the output or while it was written, is dealt with as a
// first look would have: a regular file replaced keeping its permission bits,
// a link or a pipe replaced and never written through, a folder an error that
// leaves it alone, as is a file that may not be written (root may write
// it). Nothing else is left in the folder.
TEST(OutputFile, NameLookedAtOnlyAtTheCommitIsHandledAsAFirstLook) {
    struct Case {
        const char* what;
        std::function<void(const std::string& target, const std::string& elsewhere)> make;
        std::string error;       // empty: replaced
        unsigned finalBits = 0;  // of the file at the name after the commit
    };
    const std::string isAFolder = ". " + SystemMessage(EISDIR);
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&, const std::string&) {}, "", 0640},
        {"a file",
         [](const std::string& target, const std::string&) {
             WriteFile(target, "old content");
             ASSERT_EQ(chmod(target.c_str(), 0604), 0);
         },
         "", 0604},
        {"a private file",  // the mode the file is written with: set again after the new file's
         [](const std::string& target, const std::string&) {
             WriteFile(target, "old content");
             ASSERT_EQ(chmod(target.c_str(), 0600), 0);
         },
         "", 0600},
        {"a file that may not be written",
         [](const std::string& target, const std::string&) {
             WriteFile(target, "old content");
             ASSERT_EQ(chmod(target.c_str(), 0444), 0);
         },
         root ? "" : ". " + SystemMessage(EACCES), 0444},
        {"a link to a file elsewhere",
         [](const std::string& target, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
         },
         "", 0640},
        {"a pipe", [](const std::string& target, const std::string&) { ASSERT_EQ(mkfifo(target.c_str(), 0666), 0); },
         "", 0640},
        {"a folder", [](const std::string& target, const std::string&) { std::filesystem::create_directory(target); },
         isAFolder, 0},
    };
    ScopedUmask mask(027);
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        for (const bool whileWritten : {false, true}) {
            for (const Case& c : cases) {
                TempFolder root;
                std::filesystem::create_directory(root / "o");
                WriteFile(root / "victim", "victim's secret");
                const std::string target = root / "o/t";
                const std::string context =
                    std::string(c.what) + (whileWritten ? ", made meanwhile, " : ", there, ") + KindName(kind);
                if (!whileWritten) c.make(target, root / "victim");
                WithKind with(kind);
                const Folder folder = Folder::Open(root / "o/");
                std::string error;
                try {
                    OutputFile output(folder, "t", 0666, TargetCheck::AtCommit);
                    output.Write("converted");
                    if (whileWritten) c.make(target, root / "victim");
                    output.Commit();
                } catch (const FileError& failure) {
                    error = failure.what();
                }
                const std::string expectedError =
                    c.error.empty() ? "" : "Cannot create file \"" + target + "\"" + c.error;
                EXPECT_EQ(error, expectedError) << context;
                EXPECT_EQ(FolderNames(root / "o"), std::set<std::string>{"t"}) << context;
                EXPECT_EQ(ReadFile(root / "victim"), "victim's secret") << context;
                if (c.error.empty()) {
                    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << context;
                    EXPECT_EQ(ReadFile(target), "converted") << context;
                    EXPECT_EQ(PermissionBits(target), c.finalBits) << context;
                } else if (std::filesystem::is_directory(std::filesystem::symlink_status(target))) {
                    EXPECT_TRUE(std::filesystem::is_empty(target)) << context;
                } else {
                    EXPECT_EQ(ReadFile(target), "old content") << context;
                }
            }
        }
    }
}

TEST(OutputFile, CreateErrorsNameTheFileAndTheReason) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder");
    struct Case {
        std::string path;
        int errorNumber;
        std::errc condition;
    };
    for (const Case& c : {Case{folder / "missing/out.txt", ENOENT, std::errc::no_such_file_or_directory},
                          Case{folder / "a-folder", EISDIR, std::errc::is_a_directory}}) {
        try {
            OutputFile output(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FileError& error) {
            EXPECT_EQ(error.ErrorNumber(), c.errorNumber);
            // The system's own code, so it also compares with the portable condition.
            EXPECT_EQ(error.Code(), std::error_code(c.errorNumber, std::system_category()));
            EXPECT_EQ(error.Code(), c.condition);
            EXPECT_EQ(std::string(error.what()),
                      "Cannot create file \"" + c.path + "\". " + SystemMessage(c.errorNumber));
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

// An ordinary process may not name a file by its descriptor on older
// kernels, nor on newer ones once its credentials changed after the file was
// opened: the file then takes its name through /proc, a new name and a
// replaced file alike, and so does every file after it.
TEST(OutputFile, TakesItsNameThroughProcWhereTheDescriptorCannotBeNamed) {
    if (!testing::CanSwitchUsers()) GTEST_SKIP() << "needs a switch to an ordinary user";
    TempFolder folder;
    WriteFile(folder / "old.txt", "old");
    for (const std::string& path : {folder.Path(), folder / "old.txt"}) {
        ASSERT_EQ(lchown(path.c_str(), testing::kVictimUser, testing::kVictimUser), 0);
    }
    const std::string message = testing::RunInChild(
        [&] {
            OutputFile fresh(folder / "new.txt");
            fresh.Write("new");
            OutputFile replacing(folder / "old.txt");
            replacing.Write("replaced");
            // New credentials: the files opened before are no longer ours to name by descriptor.
            if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) throw std::runtime_error("prctl failed");
            fresh.Commit();
            replacing.Commit();
            OutputFile later(folder / "later.txt");
            later.Write("later");
            later.Commit();
        },
        testing::AsUser(testing::kVictimUser, std::chrono::seconds(30)));
    EXPECT_EQ(message, "no error");
    EXPECT_EQ(FolderNames(folder.Path()), (std::set<std::string>{"later.txt", "new.txt", "old.txt"}));
    EXPECT_EQ(ReadFile(folder / "new.txt"), "new");
    EXPECT_EQ(ReadFile(folder / "old.txt"), "replaced");
    EXPECT_EQ(ReadFile(folder / "later.txt"), "later");
}

// The end of a file is recognised from its size without a further read,
// which counts for runs over many small files.
TEST(InputFile, ReadsToTheEndWithoutAnExtraCall) {
    struct Case {
        std::size_t fileSize;
        std::size_t bufferSize;
        int reads;
    };
    const std::vector<Case> cases = {{10, 4096, 1}, {10, 4, 3}, {8, 4, 3}, {0, 4, 1}, {4096, 4096, 2}};
    for (const Case& c : cases) {
        TempFolder folder;
        std::string content;
        for (std::size_t i = 0; i < c.fileSize; ++i) content.push_back(static_cast<char>('a' + i % 26));
        WriteFile(folder / "in.bin", content);
        ScopedFaultInjector counter;

        InputFile input(Folder::Open(folder.Path() + "/"), "in.bin");
        std::vector<char> buffer(c.bufferSize);
        std::string read;
        while (const std::size_t got = input.Read(buffer.data(), buffer.size())) read.append(buffer.data(), got);

        EXPECT_EQ(read, content);
        EXPECT_EQ(counter.Count(internal::Call::Read), c.reads) << c.fileSize << " bytes, buffer " << c.bufferSize;
        EXPECT_TRUE(input.IsRegularFile());
    }
}

// A file is opened without waiting; a read of it that would wait (a lease
// being broken, say) waits instead of failing, and only a failure to make
// the descriptor wait is an error.
TEST(InputFile, ReadThatWouldWaitWaits) {
    struct Case {
        int fcntlError;
        const char* outcome;
    };
    const std::vector<Case> cases = {{0, "read"}, {EIO, "Cannot open file"}};
    for (const Case& c : cases) {
        TempFolder folder;
        WriteFile(folder / "in.txt", "some text");
        ScopedFaultInjector injector;
        if (c.fcntlError != 0) injector.Refuse(internal::Call::Fcntl, c.fcntlError);
        injector.FailAt(internal::Call::Read, 0, EAGAIN);
        std::string outcome;
        std::string read;
        try {
            InputFile input(Folder::Open(folder.Path() + "/"), "in.txt");
            char buffer[64];
            while (const std::size_t got = input.Read(buffer, sizeof buffer)) read.append(buffer, got);
            input.ConfirmUnchanged();
            outcome = "read";
        } catch (const FileError& error) {
            outcome = std::string(error.what()).substr(0, std::string(c.outcome).size());
        }
        EXPECT_EQ(outcome, c.outcome);
        if (c.fcntlError == 0) {
            EXPECT_EQ(read, "some text");
            EXPECT_EQ(injector.Count(internal::Call::Fcntl), 1);
        }
    }
}

// Opening never waits, and what was opened is what is checked: a pipe
// without a writer, a folder, a socket or a device is reported, not read.
TEST(InputFile, AnythingButARegularFileIsReportedNotRead) {
    TempFolder root;
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(root / "folder");
    ASSERT_TRUE(testing::MakeSocket(root / "socket"));
    WriteFile(root / "file", "x");
    std::filesystem::create_symlink(root / "file", root / "link");

    const std::string message = testing::RunInChild(
        [&] {
            for (const std::string& path :
                 {root / "pipe", root / "folder", root / "socket", root / "link", std::string("/dev/zero")}) {
                const std::size_t nameStart = path.rfind('/') + 1;
                InputFile input(Folder::Open(path.substr(0, nameStart)), path.substr(nameStart));
                char buffer[16];
                if (input.IsRegularFile() || input.Read(buffer, sizeof buffer) != 0) {
                    throw std::runtime_error(path + " taken for a regular file");
                }
            }
        },
        testing::Within(std::chrono::seconds(20)));
    EXPECT_EQ(message, "no error");
}

TEST(InputFile, MissingFileIsAnOpenError) {
    TempFolder folder;
    const std::string path = folder / "missing.txt";
    try {
        InputFile input(Folder::Open(folder.Path() + "/"), "missing.txt");
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + path + "\". " + SystemMessage(ENOENT));
    }
}

}  // namespace
}  // namespace corvane::platform
