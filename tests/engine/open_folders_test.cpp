// The run on open folders: what a link, a swapped folder, a refused
// permission, a file changing underneath or a resource limit does to it,
// with one job and with several.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/batch_run.h"
#include "engine/conversions.h"
#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"
#include "support/child_process.h"
#include "support/file_attributes.h"
#include "support/temp_folder.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;
using platform::internal::Call;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

constexpr unsigned kWestern = 1252;
constexpr unsigned kJobCounts[] = {1, 3};

std::string Encoded(const std::string& bytes) { return ConvertBytes(Operation::Encode, bytes, kWestern); }

class Recorder : public RunObserver {
public:
    std::atomic<bool> stop = false;
    std::function<void()> onListing = [] {};
    std::atomic<int> listingReports = 0;

    bool StopRequested() override { return stop.load(); }
    std::optional<Operation> OperationForFile() override { return Operation::Encode; }
    void FileConverted(const std::string& outputPath, std::int32_t /*convertedCount*/) override {
        const std::lock_guard lock(mutex_);
        converted.insert(outputPath);
    }
    void DuringListing() override {
        ++listingReports;
        onListing();
    }

    std::set<std::string> converted;

private:
    std::mutex mutex_;
};

std::string ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Every regular file below folder by its path relative to it, with its content.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(fs::symlink_status(folder)) || fs::is_symlink(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

// A chain of folders "d", depth levels below folder, with f.txt (content and
// its level) at every every-th level and at the last. Made and read one level
// at a time: paths this deep are longer than any path the system takes.
void MakeChain(const std::string& folder, int depth, int every, const std::string& content) {
    platform::UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; fd.IsOpen(); ++level) {
        if (level % every == 0 || level == depth) {
            const platform::UniqueFd file(openat(fd.Get(), "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            const std::string text = content + std::to_string(level);
            if (!file.IsOpen() || write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                throw std::runtime_error("cannot write level " + std::to_string(level));
        }
        if (level == depth) return;
        if (mkdirat(fd.Get(), "d", 0755) != 0) throw std::runtime_error("mkdirat");
        fd = platform::UniqueFd(openat(fd.Get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    throw std::runtime_error("cannot open a level of the chain");
}

// The f.txt files down a chain, by level; levels counts the folders.
std::map<int, std::string> ChainFiles(const std::string& folder, int& levels) {
    std::map<int, std::string> files;
    platform::UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (levels = 0; fd.IsOpen(); ++levels) {
        const platform::UniqueFd file(openat(fd.Get(), "f.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.IsOpen()) {
            char buffer[64];
            const ssize_t size = read(file.Get(), buffer, sizeof buffer);
            files[levels] = std::string(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
        }
        fd = platform::UniqueFd(openat(fd.Get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return files;
}

// Removes a chain bottom up, going up through "..".
void RemoveChain(const std::string& folder) {
    const platform::UniqueFd top(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat topInfo {};
    if (!top.IsOpen() || fstat(top.Get(), &topInfo) != 0) return;
    platform::UniqueFd fd(openat(top.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (platform::UniqueFd below;
         (below = platform::UniqueFd(openat(fd.Get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))).IsOpen();)
        fd = std::move(below);
    for (;;) {
        unlinkat(fd.Get(), "f.txt", 0);
        struct stat info {};
        if (fstat(fd.Get(), &info) != 0 || (info.st_dev == topInfo.st_dev && info.st_ino == topInfo.st_ino)) return;
        fd = platform::UniqueFd(openat(fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.IsOpen() || unlinkat(fd.Get(), "d", AT_REMOVEDIR) != 0) return;
    }
}

// Acts once, on the occurrence-th call of one kind whose subject holds a
// given text (or, when exact, is that text), just before the call reaches
// the system.
class ActBefore : public platform::internal::FaultInjector {
public:
    ActBefore(Call call, std::string subjectPart, int occurrence, std::function<void()> action, bool exact = false)
        : call_(call),
          subjectPart_(std::move(subjectPart)),
          occurrence_(occurrence),
          action_(std::move(action)),
          exact_(exact) {
        platform::internal::SetFaultInjector(this);
    }
    ~ActBefore() override { platform::internal::SetFaultInjector(nullptr); }
    ActBefore(const ActBefore&) = delete;
    ActBefore& operator=(const ActBefore&) = delete;

    int Before(Call call, const std::string& subject) override {
        const std::lock_guard lock(mutex_);
        const bool matches = exact_ ? subject == subjectPart_ : subject.find(subjectPart_) != std::string::npos;
        if (call == call_ && matches && seen_++ == occurrence_) {
            action_();
            acted_ = true;
        }
        return 0;
    }
    bool Acted() const {
        const std::lock_guard lock(mutex_);
        return acted_;
    }

private:
    mutable std::mutex mutex_;
    Call call_;
    std::string subjectPart_;
    int occurrence_;
    std::function<void()> action_;
    bool exact_;
    int seen_ = 0;
    bool acted_ = false;
};

// in/a.txt, in/s/b.txt and in/s/c.txt; elsewhere/ holds files of the same
// names that no run may read or write; out/ is empty.
class OpenFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "in/s");
        fs::create_directories(root_ / "elsewhere");
        fs::create_directories(root_ / "out");
        for (const char* name : {"a.txt", "s/b.txt", "s/c.txt"})
            WriteFile(root_ / ("in/" + std::string(name)), Inside(name));
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            WriteFile(root_ / ("elsewhere/" + std::string(name)), Outside(name));
        elsewhere_ = Tree(root_ / "elsewhere");
    }

    static std::string Inside(const std::string& name) { return "caf\xE9 inside " + name; }
    static std::string Outside(const std::string& name) { return "na\xEFve outside " + name; }

    RunSettings Settings(unsigned jobs, const std::string& input = "in/*.txt") const {
        RunSettings settings;
        settings.inputText = root_ / input;
        settings.outputFolder = root_ / "out";
        settings.codePage = kWestern;
        settings.jobs = jobs;
        settings.recursive = true;
        settings.inputFolderMustExist = true;
        return settings;
    }

    // Nothing outside was read (no output holds its text) or written.
    void ExpectNothingOutside(const std::string& context, const std::string& planted = "") const {
        EXPECT_EQ(Tree(root_ / "elsewhere"), elsewhere_) << context;
        for (const char* folder : {"out", "out.old"}) {
            for (const auto& [name, content] : Tree(root_ / folder)) {
                if (name == planted) continue;
                std::string source = name;  // out/s.old/b.txt comes from in/s/b.txt
                for (std::size_t old = source.find(".old/"); old != std::string::npos; old = source.find(".old/"))
                    source.erase(old, 4);
                EXPECT_EQ(content, Encoded(Inside(source))) << folder << "/" << name << "; " << context;
            }
        }
    }

    // Back to the folders SetUp made, whatever a case left.
    void Reset() {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(root_.Path())) entries.push_back(entry.path());
        for (const fs::path& entry : entries) fs::remove_all(entry);
        SetUp();
    }

    TempFolder root_;
    std::map<std::string, std::string> elsewhere_;
};

TEST_F(OpenFolders, AnythingButAFolderInTheWayOfAnOutputSubFolderIsAnError) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        fs::file_type type;  // what stays in the way
    };
    const std::vector<Case> cases = {
        {"link to a folder",
         [](const TempFolder& root) { fs::create_directory_symlink(root / "elsewhere", root / "out/s"); },
         fs::file_type::symlink},
        {"dangling link", [](const TempFolder& root) { fs::create_symlink(root / "nothing", root / "out/s"); },
         fs::file_type::symlink},
        {"file", [](const TempFolder& root) { WriteFile(root / "out/s", "a file"); }, fs::file_type::regular},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            c.plant(root_);
            Recorder recorder;
            const std::string context = std::string(c.what) + ", " + std::to_string(jobs) + " jobs";
            EXPECT_EQ(ErrorOf([&] { RunFiles(Settings(jobs), recorder); }),
                      "Cannot create folder \"" + root_ / "out/s" + "\". " + platform::SystemMessage(ENOTDIR))
                << context;
            ExpectNothingOutside(context, "s");
            EXPECT_EQ(fs::symlink_status(root_ / "out/s").type(), c.type) << context;
        }
    }
}

// What opening the output folder found is what the run reports: at once
// when the folder must exist (before the input folder is even looked at),
// else at the first file bound for it, with the reason creating that file
// gives. A file on the way makes a folder missing, not "not a folder".
TEST_F(OpenFolders, OutputFolderThatCannotBeOpenedIsReportedFromItsOpening) {
    WriteFile(root_ / "file", "x");
    fs::create_symlink(root_ / "file", root_ / "link-to-file");
    fs::create_symlink(root_ / "nothing", root_ / "dangling");
    fs::create_symlink(root_ / "loop", root_ / "loop");
    struct Case {
        std::string output;
        std::string atStart;  // with outputFolderMustExist; "" for none
        int atFirstFile;      // the error number of "Cannot create file"
    };
    const std::vector<Case> cases = {
        {"missing", "does not exist.", ENOENT},  {"missing/deeper", "does not exist.", ENOENT},
        {"dangling", "does not exist.", ENOENT}, {"file/deeper", "does not exist.", ENOTDIR},
        {"file", "is not a folder.", ENOTDIR},   {"link-to-file", "is not a folder.", ENOTDIR},
        {"file/", "is not a folder.", ENOTDIR},  {"loop", "", ELOOP},
    };
    for (const Case& c : cases) {
        const std::string output = root_ / c.output;
        RunSettings settings = Settings(1, "in/a.txt");
        settings.outputFolder = output;
        const std::string firstFile = "Cannot create file \"" + platform::JoinPath(output, "a.txt") + "\". " +
                                      platform::SystemMessage(c.atFirstFile);
        Recorder recorder;
        EXPECT_EQ(ErrorOf([&] { RunFiles(settings, recorder); }), firstFile) << c.output;

        settings.outputFolderMustExist = true;
        settings.inputText = root_ / "no-such-folder/*.txt";
        const std::string atStart = c.atStart.empty() ? "Cannot open folder \"" + root_ / "no-such-folder" + "\". " +
                                                            platform::SystemMessage(ENOENT)
                                                      : "Output folder \"" + output + "\" " + c.atStart;
        EXPECT_EQ(ErrorOf([&] { RunFiles(settings, recorder); }), atStart) << c.output;
        EXPECT_TRUE(recorder.converted.empty()) << c.output;
    }
    EXPECT_EQ(ReadFile(root_ / "file"), "x");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// A folder swapped for a link to elsewhere right before a given call: the run
// goes on in the folder it opened, or stops with an error naming the folder.
TEST_F(OpenFolders, FolderSwappedForALinkMidRunIsNeverFollowed) {
    const auto swap = [this](const std::string& folder, const std::string& aside) {
        return [this, folder, aside] {
            fs::rename(root_ / folder, root_ / aside);
            fs::create_directory_symlink(root_ / "elsewhere", root_ / folder);
        };
    };
    const std::string inS = "Cannot open folder \"" + root_ / "in/s" + "\". " + platform::SystemMessage(ENOTDIR);
    const std::string outS = "Cannot create folder \"" + root_ / "out/s" + "\". " + platform::SystemMessage(ENOTDIR);
    struct Case {
        const char* what;
        Call call;
        std::string subject;
        int occurrence;
        std::function<void()> act;
        std::string errorWithOneJob;
        std::vector<std::string> convertedWithOneJob;  // relative to the root
    };
    const std::vector<Case> cases = {
        {"input folder, after the listing",
         Call::OpenInput,
         "/in/a.txt",
         0,
         swap("in", "in.old"),
         "no error",
         {"out/a.txt", "out/s/b.txt", "out/s/c.txt"}},
        {"input sub-folder, after the listing",
         Call::OpenInput,
         "/in/a.txt",
         0,
         swap("in/s", "in/s.old"),
         inS,
         {"out/a.txt"}},
        {"output folder, before the first file",
         Call::CreateUnnamed,
         "/out/",
         0,
         swap("out", "out.old"),
         "no error",
         {"out.old/a.txt", "out.old/s/b.txt", "out.old/s/c.txt"}},
        {"output sub-folder, right after it was made",
         Call::OpenFolder,
         "/out/s",
         0,
         swap("out/s", "out/s.old"),
         outS,
         {"out/a.txt"}},
        {"output sub-folder, between its files",
         Call::CreateUnnamed,
         "/out/s/",
         1,
         swap("out/s", "out/s.old"),
         "no error",
         {"out/a.txt", "out/s.old/b.txt", "out/s.old/c.txt"}},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            const std::string context = std::string(c.what) + ", " + std::to_string(jobs) + " jobs";
            Recorder recorder;
            std::string error;
            {
                ActBefore injector(c.call, c.subject, c.occurrence, c.act);
                error = ErrorOf([&] { RunFiles(Settings(jobs), recorder); });
                ASSERT_TRUE(injector.Acted()) << context;
            }
            ExpectNothingOutside(context);
            if (jobs == 1) {
                EXPECT_EQ(error, c.errorWithOneJob) << context;
                for (const std::string& name : c.convertedWithOneJob) {
                    EXPECT_TRUE(fs::exists(root_ / name)) << name << "; " << context;
                }
            } else {
                EXPECT_TRUE(error == "no error" || error == c.errorWithOneJob) << error << "; " << context;
            }
        }
    }
}

// Several inputs: each input folder is opened once, at the start, and held;
// one swapped for a link after the listing is never followed.
TEST_F(OpenFolders, SeveralInputFoldersAreHeldOpen) {
    for (const unsigned jobs : kJobCounts) {
        for (const char* swapped : {"in", "in2"}) {
            Reset();
            fs::create_directories(root_ / "in2/s");
            WriteFile(root_ / "in2/d.txt", Inside("d.txt"));
            WriteFile(root_ / "in2/s/e.txt", Inside("s/e.txt"));
            for (const char* name : {"d.txt", "e.txt"})
                WriteFile(root_ / ("elsewhere/" + std::string(name)), Outside(name));
            elsewhere_ = Tree(root_ / "elsewhere");
            const std::string context = std::string(swapped) + " swapped, " + std::to_string(jobs) + " jobs";
            RunSettings settings = Settings(jobs);
            settings.inputTexts = {root_ / "in/*.txt", root_ / "in2/*.txt"};
            Recorder recorder;
            std::string error;
            {
                ActBefore injector(Call::OpenInput, "/in/a.txt", 0, [&] {
                    fs::rename(root_ / swapped, root_ / (std::string(swapped) + ".old"));
                    fs::create_directory_symlink(root_ / "elsewhere", root_ / swapped);
                });
                error = ErrorOf([&] { RunFiles(settings, recorder); });
                ASSERT_TRUE(injector.Acted()) << context;
            }
            EXPECT_EQ(error, "no error") << context;
            ExpectNothingOutside(context);
            EXPECT_EQ(Tree(root_ / "out").size(), 5u) << context;
        }
    }
}

// The walk goes up through ".." only to the folder it came from: a folder
// moved elsewhere while the walk is in it does not lead the walk into its
// new surroundings (aside/, whose sub-folders t and u hold decoys); the walk
// opens the folder above again from the top. A folder above swapped for a
// link is the folder the walk came from: the walk stays in it.
TEST_F(OpenFolders, FolderMovedWhileTheWalkIsInItIsNeverFollowedUp) {
    const auto setUp = [this] {
        Reset();
        for (const std::string folder : {"in/s/", "aside/"}) {
            for (const char* name : {"t/c.txt", "u/d.txt"}) {
                const fs::path path = root_ / (folder + name);
                fs::create_directories(path.parent_path());
                WriteFile(path, folder == "in/s/" ? Inside("s/" + std::string(name)) : Outside(name));
            }
        }
    };
    // The sub-folder of in/s (or out/s) the walk enters first: the listing's order.
    const auto firstOf = [this](const std::string& folder) {
        for (const auto& entry : fs::directory_iterator(root_ / folder)) {
            if (entry.is_directory()) return entry.path().filename().string();
        }
        return std::string();
    };
    const auto moveAside = [this, firstOf](const std::string& folder) {
        return [this, firstOf, folder] {
            std::error_code notThere;  // with several jobs the output may not be made yet
            fs::rename(root_ / (folder + "/" + firstOf("in/s")), root_ / "aside/here", notThere);
        };
    };
    const std::string inS = root_ / "in/s";
    const std::string outS = root_ / "out/s";
    struct Case {
        const char* what;
        std::string subject;  // a folder the walk goes up to
        int occurrence;
        std::function<void()> act;
        bool errorWithOneJob;                          // "Cannot open folder "in/s/<first>". No such file or directory"
        std::vector<std::string> convertedWithOneJob;  // relative to in/ and out/; <first> as "1", the other "2"
    };
    const std::vector<Case> cases = {
        {"input sub-folder moved away while listed", inS, 1, moveAside("in/s"), true, {"a.txt", "s/b.txt", "s/c.txt"}},
        {"input sub-folder moved away while converted",
         inS,
         3,
         moveAside("in/s"),
         false,
         {"a.txt", "s/b.txt", "s/c.txt", "s/1/f", "s/2/f"}},
        {"output sub-folder moved away while written",
         outS,
         1,
         moveAside("out/s"),
         false,
         {"a.txt", "s/b.txt", "s/c.txt", "s/1/f", "s/2/f"}},
        {"input folder above swapped for a link while converted",
         inS,
         3,
         [this] {
             fs::rename(root_ / "in/s", root_ / "in/s.old");
             fs::create_directory_symlink(root_ / "elsewhere", root_ / "in/s");
         },
         false,
         {"a.txt", "s/b.txt", "s/c.txt", "s/1/f", "s/2/f"}},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            setUp();
            const std::string first = firstOf("in/s");
            const std::string second = first == "t" ? "u" : "t";
            const std::map<std::string, std::string> decoys = Tree(root_ / "aside");
            const std::string context = std::string(c.what) + ", " + std::to_string(jobs) + " jobs";
            Recorder recorder;
            std::string error;
            {
                ActBefore injector(Call::OpenFolder, c.subject, c.occurrence, c.act, true);
                error = ErrorOf([&] { RunFiles(Settings(jobs), recorder); });
                ASSERT_TRUE(injector.Acted()) << context;
            }
            ExpectNothingOutside(context);
            std::map<std::string, std::string> untouched = Tree(root_ / "aside");
            std::erase_if(untouched, [](const auto& entry) { return entry.first.starts_with("here/"); });
            EXPECT_EQ(untouched, decoys) << context;
            const std::string missing =
                "Cannot open folder \"" + root_ / ("in/s/" + first) + "\". " + platform::SystemMessage(ENOENT);
            if (jobs == 1) {
                EXPECT_EQ(error, c.errorWithOneJob ? missing : "no error") << context;
                std::set<std::string> expected;
                for (std::string name : c.convertedWithOneJob) {
                    if (name.ends_with("/f")) {
                        const std::string folder = name[2] == '1' ? first : second;
                        name = "s/" + folder + (folder == "t" ? "/c.txt" : "/d.txt");
                    }
                    expected.insert(root_ / ("out/" + name));
                    if (!(c.subject == outS && name.starts_with("s/" + first + "/"))) {
                        EXPECT_TRUE(fs::exists(root_ / ("out/" + name))) << name << "; " << context;
                    }
                }
                EXPECT_EQ(recorder.converted, expected) << context;
            } else {
                // Other jobs may meet the moved folder too, by name from the top: whatever
                // they report is an error about a folder of the run (nothing outside was
                // touched, checked above).
                const bool folderError = error.starts_with("Cannot open folder \"" + root_.Path()) ||
                                         error.starts_with("Cannot create folder \"" + root_.Path());
                EXPECT_TRUE(error == "no error" || error == missing || folderError) << error << "; " << context;
            }
        }
    }
}

// A chain of 10,000 folders converts under the usual limit of 1024
// descriptors, each level's file into the same level of the output: into
// another folder with one job, in place with several.
TEST_F(OpenFolders, TenThousandLevelsConvertUnderTheUsualDescriptorLimit) {
    constexpr int kDepth = 10000;
    constexpr int kEvery = 1000;
    const std::string content = "caf\xE9 ";
    fs::create_directory(root_ / "in/deep");
    MakeChain(root_ / "in/deep", kDepth, kEvery, content);
    struct Case {
        unsigned jobs;
        const char* output;
    };
    const std::vector<Case> cases = {{1, "out"}, {3, "in"}};
    for (const Case& c : cases) {
        const std::string context = std::to_string(c.jobs) + " jobs into " + c.output;
        const std::string message = testing::RunInChild([&] {
            const rlimit limit{1024, 1024};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit");
            Recorder recorder;
            RunSettings settings = Settings(c.jobs);
            settings.outputFolder = root_ / c.output;
            const RunOutcome outcome = RunFiles(settings, recorder);
            if (outcome.converted != 3 + kDepth / kEvery + 1)
                throw std::runtime_error(std::to_string(outcome.converted) + " converted");
        });
        EXPECT_EQ(message, "no error") << context;
        int levels = 0;
        const std::map<int, std::string> files = ChainFiles(root_ / (c.output + std::string("/deep")), levels);
        EXPECT_EQ(levels, kDepth + 1) << context;
        EXPECT_EQ(files.size(), static_cast<std::size_t>(kDepth / kEvery + 1)) << context;
        for (const auto& [level, text] : files) {
            EXPECT_TRUE(level % kEvery == 0 || level == kDepth) << level << ", " << context;
            EXPECT_EQ(text, Encoded(content + std::to_string(level))) << level << ", " << context;
        }
    }
    RemoveChain(root_ / "out/deep");
    RemoveChain(root_ / "in/deep");
}

// Input files are never read through a link, not even one put in place of a
// listed file; nor is anything else that takes a listed file's place right
// before it is opened (the listing's word that it was a file is not trusted).
// A listed file gone by then is passed over as well, not an error.
TEST_F(OpenFolders, InputFileSwappedForALinkIsPassedOver) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> putInPlace;
    };
    const std::vector<Case> cases = {
        {"a link", [this](const std::string& path) { fs::create_symlink(root_ / "elsewhere/a.txt", path); }},
        {"a pipe without a writer", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"nothing", [](const std::string&) {}},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            Recorder recorder;
            const std::string context = std::string(c.what) + ", " + std::to_string(jobs) + " jobs";
            {
                ActBefore injector(Call::OpenInput, "/in/a.txt", 0, [&] {
                    fs::remove(root_ / "in/a.txt");
                    c.putInPlace(root_ / "in/a.txt");
                });
                EXPECT_EQ(ErrorOf([&] { RunFiles(Settings(jobs), recorder); }), "no error") << context;
            }
            ExpectNothingOutside(context);
            EXPECT_FALSE(fs::exists(root_ / "out/a.txt")) << context;
            EXPECT_EQ(recorder.converted.size(), 2u) << context;
        }
    }
}

// A small file's output name is looked at only when its output takes the
// name: whatever was put there while the file was read is then replaced as
// any file there is (a link never written through), or, a folder, is an
// error that leaves it and leaves nothing of the output.
TEST_F(OpenFolders, OutputNameTakenWhileTheInputIsReadIsStillLookedAt) {
    const std::string output = root_ / "out/a.txt";
    struct Case {
        const char* what;
        std::function<void()> putInPlace;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a link to a file elsewhere", [&] { fs::create_symlink(root_ / "elsewhere/a.txt", output); }, "no error"},
        {"a file", [&] { WriteFile(output, "older"); }, "no error"},
        {"a folder", [&] { fs::create_directory(output); },
         "Cannot create file \"" + output + "\". " + platform::SystemMessage(EISDIR)},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            const std::string context = std::string(c.what) + ", " + std::to_string(jobs) + " jobs";
            Recorder recorder;
            std::string error;
            {
                ActBefore injector(Call::Read, "/in/a.txt", 0, c.putInPlace);
                error = ErrorOf([&] { RunFiles(Settings(jobs), recorder); });
                ASSERT_TRUE(injector.Acted()) << context;
            }
            EXPECT_EQ(error, c.error) << context;
            ExpectNothingOutside(context);
            if (c.error == "no error") {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output))) << context;
                EXPECT_EQ(ReadFile(output), Encoded(Inside("a.txt"))) << context;
            } else {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(output))) << context;
                EXPECT_TRUE(fs::is_empty(output)) << context;
            }
            for (const auto& entry : fs::recursive_directory_iterator(root_ / "out")) {
                EXPECT_FALSE(platform::IsTemporaryName(entry.path().filename().string())) << context;
            }
        }
    }
}

// A file that changes while it is read is an error naming it; nothing of it
// is written, and in place its current content stays.
TEST_F(OpenFolders, FileChangedWhileReadIsAnErrorAndNothingIsWritten) {
    const std::string large(600 * 1024, '\xE9');  // three pieces: the change comes between two reads
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
    };
    const std::vector<Case> cases = {
        {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); }},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"modification time changed",
         [](const std::string& path) {
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        for (const bool inPlace : {false, true}) {
            for (const unsigned jobs : kJobCounts) {
                Reset();
                const std::string path = root_ / "in/big.txt";
                WriteFile(path, large);
                const std::string context =
                    std::string(c.what) + (inPlace ? ", in place, " : ", other folder, ") + std::to_string(jobs);
                RunSettings settings = Settings(jobs);
                settings.recursive = false;
                if (inPlace) settings.outputFolder = root_ / "in";
                Recorder recorder;
                std::string error;
                std::string changed;
                {
                    ActBefore injector(Call::Read, path, 1, [&] {
                        c.change(path);
                        changed = ReadFile(path);
                    });
                    error = ErrorOf([&] { RunFiles(settings, recorder); });
                }
                EXPECT_EQ(error, "File \"" + path + "\" changed while it was read.") << context;
                EXPECT_EQ(ReadFile(path), changed) << context;
                if (inPlace) {
                    for (const auto& [name, content] : Tree(root_ / "in")) {
                        EXPECT_FALSE(platform::IsTemporaryName(fs::path(name).filename().string())) << context;
                    }
                } else {
                    EXPECT_FALSE(fs::exists(root_ / "out/big.txt")) << context;
                }
            }
        }
    }
}

// New output sub-folders get their input sub-folder's permission bits less
// the umask, as a folder made with those bits would; new files in a folder
// with a default ACL get what the kernel gives any new file there.
TEST_F(OpenFolders, NewFoldersAndFilesGetWhatTheKernelGivesThem) {
    using testing::AclEntry;
    const std::string defaultAcl = testing::AclValue({{AclEntry::UserObj, 6},
                                                      {AclEntry::User, 6, testing::kOtherUser},
                                                      {AclEntry::GroupObj, 4},
                                                      {AclEntry::Mask, 6},
                                                      {AclEntry::Other, 0}});
    struct Case {
        unsigned mask;
        unsigned inputMode;  // of in/s and of in/s/b.txt
        bool withDefaultAcl;
    };
    std::vector<Case> cases;
    for (const unsigned mask : {022u, 077u, 002u}) {
        for (const unsigned mode : {0700u, 0750u, 0755u, 0644u}) {
            for (const bool acl : {false, true}) cases.push_back({mask, mode, acl});
        }
    }
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            fs::create_directory(root_ / "ref");
            if (c.withDefaultAcl) {
                if (!testing::SetAttribute(root_ / "out", "system.posix_acl_default", defaultAcl) ||
                    !testing::SetAttribute(root_ / "ref", "system.posix_acl_default", defaultAcl)) {
                    GTEST_SKIP() << "the test folder's file system holds no ACLs";
                }
            }
            chmod((root_ / "in/s").c_str(), c.inputMode | 0700);
            chmod((root_ / "in/s/b.txt").c_str(), c.inputMode & 0666);
            const std::string context = "umask " + std::to_string(c.mask) + ", mode " + std::to_string(c.inputMode) +
                                        (c.withDefaultAcl ? ", default ACL, " : ", no ACL, ") + std::to_string(jobs);
            const std::string message = testing::RunInChild([&] {
                umask(c.mask);
                // What the kernel makes of the same request: the reference.
                if (mkdir((root_ / "ref/s").c_str(), c.inputMode | 0700) != 0) throw std::runtime_error("mkdir");
                const int fd = open((root_ / "ref/s/b.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, c.inputMode & 0666);
                if (fd < 0) throw std::runtime_error("open");
                close(fd);
                Recorder recorder;
                RunFiles(Settings(jobs, "in/*.txt"), recorder);
            });
            ASSERT_EQ(message, "no error") << context;
            for (const char* name : {"s", "s/b.txt"}) {
                EXPECT_EQ(testing::PermissionBits(root_ / ("out/" + std::string(name))),
                          testing::PermissionBits(root_ / ("ref/" + std::string(name))))
                    << name << "; " << context;
                EXPECT_EQ(testing::Attribute(root_ / ("out/" + std::string(name)), testing::kAccessAcl),
                          testing::Attribute(root_ / ("ref/" + std::string(name)), testing::kAccessAcl))
                    << name << "; " << context;
            }
            fs::remove_all(root_ / "ref");
        }
    }
}

// As an ordinary user: a folder that cannot be listed is an error like a
// missing one; a plain name in a folder that may only be searched is found.
TEST_F(OpenFolders, FoldersThatCannotBeListed) {
    if (!testing::CanSwitchUsers()) GTEST_SKIP() << "switching to an ordinary user needs root";
    const std::string denied = "Cannot open folder \"" + root_ / "in" + "\". " + platform::SystemMessage(EACCES);
    struct Case {
        unsigned mode;
        const char* input;
        std::string error;
        std::set<std::string> converted;
    };
    const std::vector<Case> cases = {
        {0300, "in/*.txt", denied, {}},
        {0000, "in/*.txt", denied, {}},
        {0000, "in/a.txt", denied, {}},
        {0311, "in/*.txt", denied, {}},
        {0311, "in/a.txt", "no error", {root_ / "out/a.txt"}},
        {0311, "in/A.TXT", denied, {}},  // another spelling needs the listing
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : kJobCounts) {
            Reset();
            chmod(root_.Path().c_str(), 0755);
            for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
                (void)!lchown(entry.path().c_str(), testing::kVictimUser,
                              testing::kVictimUser);  // best effort: the test then shows what failed
            }
            chmod((root_ / "in").c_str(), c.mode);
            const std::string context =
                std::string(c.input) + ", mode " + std::to_string(c.mode) + ", " + std::to_string(jobs) + " jobs";
            const std::string message = testing::RunInChild(
                [&] {
                    Recorder recorder;
                    RunSettings settings = Settings(jobs, c.input);
                    settings.recursive = false;
                    RunFiles(settings, recorder);
                    if (recorder.converted != c.converted) throw std::runtime_error("converted other files");
                },
                testing::AsUser(testing::kVictimUser, std::chrono::seconds(30)));
            EXPECT_EQ(message, c.error) << context;
            chmod((root_ / "in").c_str(), 0755);
        }
    }
}

// Fewer threads than asked: the run goes on with those that started and
// converts every file, never reporting a failure after converting.
TEST_F(OpenFolders, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    if (!testing::CanSwitchUsers()) GTEST_SKIP() << "a process limit binds only an ordinary user";
    for (int i = 0; i < 12; ++i) WriteFile(root_ / ("in/f" + std::to_string(i) + ".txt"), Inside("f"));
    chmod(root_.Path().c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
        (void)!lchown(entry.path().c_str(), testing::kVictimUser,
                      testing::kVictimUser);  // best effort: the test then shows what failed
    }
    for (const rlim_t processes : {rlim_t{1}, rlim_t{2}}) {
        const std::string message = testing::RunInChild(
            [&] {
                const rlimit limit{processes, processes};
                if (setrlimit(RLIMIT_NPROC, &limit) != 0) throw std::runtime_error("setrlimit");
                Recorder recorder;
                RunSettings settings = Settings(8);
                settings.recursive = false;
                const RunOutcome outcome = RunFiles(settings, recorder);
                if (outcome.converted != 13) throw std::runtime_error(std::to_string(outcome.converted) + " converted");
            },
            testing::AsUser(testing::kVictimUser, std::chrono::seconds(30)));
        EXPECT_EQ(message, "no error") << processes << " processes";
    }
}

// Stop requests are seen while a long listing runs: nothing is converted.
TEST_F(OpenFolders, StopDuringAListingEndsItAtOnce) {
    for (int i = 0; i < 300; ++i) WriteFile(root_ / ("in/f" + std::to_string(i) + ".txt"), "x");
    for (const unsigned jobs : kJobCounts) {
        Recorder recorder;
        recorder.onListing = [&] { recorder.stop = true; };
        RunOutcome outcome;
        {
            // The folder is slow to read: the listing is still running when the stop comes.
            ActBefore slow(Call::ListFolder, "/in", 0,
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); });
            outcome = RunFiles(Settings(jobs), recorder);
        }
        EXPECT_GE(recorder.listingReports.load(), 1) << jobs;
        EXPECT_EQ(outcome.converted, 0) << jobs;
        EXPECT_TRUE(Tree(root_ / "out").empty()) << jobs;
    }
}

// The window's run hears a Stop click during a long listing too: it pumps
// and asks, then ends with nothing converted.
TEST_F(OpenFolders, WindowStopDuringAListing) {
    class Host : public BatchHost {
    public:
        explicit Host(const TempFolder& root) : root_(root) {}
        void ClearAbort() override { abort = false; }
        std::string OutputText() override { return root_ / "out"; }
        std::string InputText() override { return root_ / "in/*.txt"; }
        bool AbortRequested() override { return abort; }
        std::optional<Operation> SelectedOperation() override { return Operation::Encode; }
        void FileConverted(std::int32_t /*count*/) override {}
        void Yield() override {}
        void YieldWithinFile() override { abort = true; }  // the click arrives with the pump
        void Finished(std::int32_t count) override { finished = count; }

        bool abort = false;
        std::optional<std::int32_t> finished;

    private:
        const TempFolder& root_;
    };
    Host host(root_);
    {
        ActBefore slow(Call::ListFolder, "/in", 0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); });
        RunBatch(host, kWestern);
    }
    EXPECT_EQ(host.finished, 0);
    EXPECT_TRUE(Tree(root_ / "out").empty());
}

// Exhausted memory anywhere, with one job or several, is an error that says
// so; never an abort.
TEST_F(OpenFolders, ExhaustedMemoryIsAnErrorNeverAnAbort) {
    if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit leaves";
    for (int i = 0; i < 8; ++i) WriteFile(root_ / ("in/f" + std::to_string(i) + ".txt"), std::string(300 * 1024, 'x'));
    rlimit current{};
    getrlimit(RLIMIT_AS, &current);
    long usedKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) usedKb = std::stol(line.substr(7));
    }
    std::set<std::string> outcomes;
    for (const unsigned jobs : {1u, 4u}) {
        // From below what the process already maps (every new mapping refused,
        // whatever the allocator kept in reserve) to well above what a run needs.
        for (long extraMb = -4; extraMb <= 40; extraMb += 2) {
            const std::string message = testing::RunInChild([&] {
                const rlim_t bytes = static_cast<rlim_t>(usedKb * 1024 + extraMb * 1024 * 1024);
                const rlimit limit{bytes, current.rlim_max};
                setrlimit(RLIMIT_AS, &limit);
                // The limit goes before the child reports, so that only the run meets it.
                const auto lift = [&] { setrlimit(RLIMIT_AS, &current); };
                try {
                    Recorder recorder;
                    RunSettings settings = Settings(jobs);
                    settings.recursive = false;
                    RunFiles(settings, recorder);
                } catch (...) {
                    lift();
                    throw;
                }
                lift();
            });
            const std::string context = std::to_string(jobs) + " jobs, " + std::to_string(extraMb) + " MB more";
            EXPECT_TRUE(message == "no error" || message == "std::bad_alloc" ||
                        message.starts_with("Out of memory while converting \"" + root_ / "in/f"))
                << message << "; " << context;
            outcomes.insert(message.substr(0, 13));
        }
    }
    EXPECT_TRUE(outcomes.contains("no error")) << "no limit was high enough";
    EXPECT_GT(outcomes.size(), 1u) << "no limit was low enough";
}

}  // namespace
}  // namespace corvane::engine
