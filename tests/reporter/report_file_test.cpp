// The report file: where it lives, appending, its privacy and its size cap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "reporter/report_file.h"
#include "reporter/safe_file.h"
#include "reporter_fixture.h"

namespace corvane::reporter::test {
namespace {

// A report of exactly size bytes (at least the start line and one more line).
std::string MakeReport(int id, std::size_t size) {
    // The fill takes what the two header lines and the final newline leave over: with a header of
    // h bytes, size - h - 1 fill characters are added. The subtraction is unsigned, so size must
    // be at least h + 1. The id tells reports of equal size apart when contents are compared.
    std::string report = std::string(kReportStartLine) + "report " + std::to_string(id) + "\n";
    EXPECT_GE(size, report.size() + 1);
    report += std::string(size - report.size() - 1, 'x');
    return report + "\n";
}

// Follows symbolic links and keeps only the permission bits, without the file type.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class ReportFileTest : public ReporterFixture {};

TEST_F(ReportFileTest, CreatesPrivateFolderAndFileAndAppends) {
    const auto file = StateFolder() / "nested" / "bugreport.txt";
    const std::string first = MakeReport(1, 200);
    const std::string second = MakeReport(2, 300);
    AppendReport(file, first);
    AppendReport(file, second);

    EXPECT_EQ(ReadFile(file), first + second);
    EXPECT_EQ(ModeOf(file), 0600u);
    // Both folder levels are checked, so a private folder below an open one would fail.
    EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(StateFolder()), 0700u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"bugreport.txt"}) << "no temporary file is left behind";
}

TEST_F(ReportFileTest, MakesAnExistingReadableFilePrivate) {
    std::filesystem::create_directories(StateFolder());
    WriteFile(ReportFile(), MakeReport(1, 100));
    // Set explicitly, because the mode of a newly written file depends on the umask.
    chmod(ReportFile().c_str(), 0644);
    AppendReport(ReportFile(), MakeReport(2, 100));
    EXPECT_EQ(ModeOf(ReportFile()), 0600u);
}

// One file before and after an append under a limit of 1000 bytes. Sizes are in bytes and the
// existing reports run from oldest to newest, so kept is always the tail of that list.
struct CapCase {
    const char* name;
    std::vector<std::size_t> existing;  // sizes of the reports already in the file
    std::size_t added;                  // size of the new report
    std::vector<int> kept;              // indices of the old reports that stay
};

void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class ReportFileCapTest : public ReportFileTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ReportFileCapTest, DropsTheOldestWholeReports) {
    constexpr std::size_t kLimit = 1000;
    const CapCase& c = GetParam();
    std::vector<std::string> oldReports;
    std::filesystem::create_directories(StateFolder());
    for (std::size_t i = 0; i < c.existing.size(); ++i)
        oldReports.push_back(MakeReport(static_cast<int>(i), c.existing[i]));
    std::string existing;
    for (const std::string& report : oldReports) existing += report;
    WriteFile(ReportFile(), existing);
    const std::string added = MakeReport(99, c.added);
    AppendReport(ReportFile(), added, kLimit);

    std::string expected;
    for (const int index : c.kept) expected += oldReports[static_cast<std::size_t>(index)];
    // A report longer than the limit loses its end, so its start line survives. For shorter
    // reports substr changes nothing.
    expected += added.substr(0, kLimit);
    EXPECT_EQ(ReadFile(ReportFile()), expected);
    EXPECT_LE(ReadFile(ReportFile()).size(), kLimit);
}

// In the first case 900 + 100 is exactly 1000 and nothing goes; one byte more makes 1001, and
// dropping the oldest leaves 701. With 650 added the total is 1550, then 1250, then 950, so two
// go. In the uneven case 1250 falls to 1150 and then to 450, since the oldest report goes first
// even when dropping only the larger one would do. An added report of 1000 leaves no room for old
// ones.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportFileCapTest,
                         ::testing::Values(CapCase{"FitsExactly", {300, 300, 300}, 100, {0, 1, 2}},
                                           CapCase{"OneByteOverDropsOldest", {300, 300, 300}, 101, {1, 2}},
                                           CapCase{"LargeReportDropsTwo", {300, 300, 300}, 650, {2}},
                                           CapCase{"UnevenSizesKeepNewest", {100, 700, 150}, 300, {2}},
                                           CapCase{"KeptReportsFillTheLimitExactly", {400, 300, 300}, 400, {1, 2}},
                                           CapCase{"NewReportFillsTheLimit", {300, 300}, 1000, {}},
                                           CapCase{"OversizedReportIsCut", {200}, 1500, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text before the first report is never kept, whether or not the file is
// near its limit, the same as in the Windows build.
TEST_F(ReportFileTest, LeadingTextThatIsNoReportIsDropped) {
    // The leading text is 10 bytes and the old report 300. With 100 added the file would be well
    // below the limit at 410. With 695 it would be 1005, just over, yet 995 without the leading
    // text, so the old report must still be kept.
    for (const std::size_t addedSize : {100, 695}) {
        std::filesystem::create_directories(StateFolder());
        const std::string oldReport = MakeReport(1, 300);
        WriteFile(ReportFile(), "old notes\n" + oldReport);
        const std::string added = MakeReport(2, addedSize);
        AppendReport(ReportFile(), added, 1000);
        EXPECT_EQ(ReadFile(ReportFile()), oldReport + added) << "with a new report of " << addedSize << " bytes";
    }
}

TEST_F(ReportFileTest, AForeignFileAtTheNameIsNotCopied) {
    std::filesystem::create_directories(StateFolder());
    // The text holds no start line, so all of it counts as text before the first report.
    WriteFile(ReportFile(), "someone else's text\n");
    const std::string added = MakeReport(1, 200);
    AppendReport(ReportFile(), added);
    EXPECT_EQ(ReadFile(ReportFile()), added);
}

TEST_F(ReportFileTest, StaysWithinTheRealLimitOverManyReports) {
    std::string last;
    for (int i = 0; i < 260; ++i) {
        // The sizes run from 700 to 1599 bytes in a scattered order: i = 1 gives 737 and i = 25
        // gives 725. The drops therefore meet reports of changing size.
        last = MakeReport(i, 700 + static_cast<std::size_t>(i * 37 % 900));
        AppendReport(ReportFile(), last);
        const std::string content = ReadFile(ReportFile());
        ASSERT_LE(content.size(), kReportFileLimit);
        // A file that begins with a start line shows that the cut fell between two reports and not
        // inside one.
        ASSERT_TRUE(content.starts_with(kReportStartLine)) << "after report " << i;
    }
    const std::string content = ReadFile(ReportFile());
    EXPECT_TRUE(content.ends_with(last));
    // No report is larger than 1599 bytes, so dropping just enough of them leaves less free space
    // than this margin of 2000. The check also proves that the loop wrote enough to reach the
    // limit.
    EXPECT_GT(content.size(), kReportFileLimit - 2000) << "only as many reports as needed are dropped";
}

// Something that stands in the way of saving. The blocker's "kept" is the text of a file or the
// name of a subfolder, so the test can tell afterwards that it was not touched.
struct FailureCase {
    const char* name;
    const char* blocker;  // a path under the state folder that is created as given
    bool blockerIsFolder;
    const char* reportFile;  // where the report is saved, under the state folder
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SaveFailureTest : public ReportFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailureTest, IsAnErrorNamingTheFileAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    std::filesystem::create_directories(StateFolder());
    // The subfolder makes the blocking folder non-empty, so it cannot be removed as an empty one
    // or replaced by a rename.
    if (c.blockerIsFolder)
        std::filesystem::create_directories(StateFolder() / c.blocker / "kept");
    else
        WriteFile(StateFolder() / c.blocker, "kept");
    const auto file = StateFolder() / c.reportFile;
    try {
        AppendReport(file, MakeReport(1, 100));
        // FAIL returns from the test and does not throw, so the handler below sees only what
        // AppendReport raised.
        FAIL() << "no error raised";
    } catch (const corvane::Error& error) {
        EXPECT_THAT(std::string(error.what()), ::testing::HasSubstr(file.string())) << error.what();
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(StateFolder())) {
        names.push_back(entry.path().filename().string());
    }
    // The blocker is the first path element in both cases, so it must be the only entry in the
    // state folder.
    EXPECT_EQ(names, std::vector<std::string>{c.blocker}) << "no temporary file is left behind";
    if (c.blockerIsFolder) {
        EXPECT_TRUE(std::filesystem::is_directory(StateFolder() / c.blocker / "kept"));
    } else {
        EXPECT_EQ(ReadFile(StateFolder() / c.blocker), "kept");
    }
}

// The first case fails because a regular file stands where the report's folder is needed, the
// second because a folder already has the report's own name.
INSTANTIATE_TEST_SUITE_P(
    Blockers, SaveFailureTest,
    ::testing::Values(FailureCase{"FileWhereAFolderShouldBe", "blocker", false, "blocker/bugreport.txt"},
                      FailureCase{"FolderAtTheReportName", "bugreport.txt", true, "bugreport.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a hostile local user, or an accident, can leave at the report's name.
enum class Occupant { LinkToSecret, Fifo, OtherUsersFile };

// The two ways the reporter writes a report: the saved report file and the
// mail's attachment.
enum class Writer { SavedReport, MailAttachment };

void PrintTo(Writer writer, std::ostream* out) {
    *out << (writer == Writer::SavedReport ? "SavedReport" : "MailAttachment");
}

struct OccupantCase {
    const char* name;
    Occupant occupant;
};

void PrintTo(const OccupantCase& c, std::ostream* out) { *out << c.name; }

// Runs each occupant against both writers, six combinations in all, so the two ways of writing are
// held to the same rules.
class OccupiedNameTest : public ReportFileTest, public ::testing::WithParamInterface<std::tuple<OccupantCase, Writer>> {
protected:
    // Serves both as the content of the link's target and as that of the other user's file, so it
    // shows up whenever an occupant was read and copied.
    static constexpr char kSecret[] = "secret 6b1f0e: never in a report\n";

    // Has to lie outside the report's folder, because the test expects that folder to hold a
    // single entry.
    std::filesystem::path SecretFile() const { return std::filesystem::path(temp_.path().toStdString()) / "secret"; }

    // Puts the occupant at path; false when this user cannot make it.
    bool Occupy(const std::filesystem::path& path, Occupant occupant) {
        std::filesystem::create_directories(path.parent_path());
        switch (occupant) {
            case Occupant::LinkToSecret:
                std::filesystem::create_symlink(SecretFile(), path);
                return true;
            case Occupant::Fifo:
                // Opening a FIFO for reading normally blocks until a writer comes, which is why
                // Write has a time limit.
                return mkfifo(path.c_str(), 0600) == 0;
            case Occupant::OtherUsersFile:
                WriteFile(path, kSecret);
                // Giving a file away needs root, so for other users this is false and the test is
                // skipped.
                return geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) == 0;
        }
        return false;
    }

    // Writes through the writer under test; a writer that blocks on the FIFO
    // is set free by opening its other end, and the test fails.
    void Write(Writer writer, const std::filesystem::path& path, const std::string& report) {
        // Runs on its own thread so that the test can notice a writer that hangs. The captures by
        // reference stay valid because get() below waits for the thread before this function
        // returns.
        auto done = std::async(std::launch::async, [&] {
            if (writer == Writer::SavedReport)
                AppendReport(path, report);
            else if (!WritePrivateFile(path, report))
                throw std::runtime_error("WritePrivateFile failed");
        });
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            ADD_FAILURE() << "the writer blocked on " << path;
            // Opening the write end releases a reader stuck in open, and closing it gives that
            // reader an end of file. With O_NONBLOCK the call fails at once when no reader is
            // waiting, so the test itself cannot hang here.
            const int fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fifo >= 0) close(fifo);
        }
        // Rethrows on the test's thread whatever the writer threw, including the exception that
        // stands for a false result from WritePrivateFile.
        done.get();
    }

    static constexpr uid_t kNobody = 65534;
};

TEST_P(OccupiedNameTest, IsReplacedByAFreshPrivateFileWithoutReadingIt) {
    const auto& [occupantCase, writer] = GetParam();
    WriteFile(SecretFile(), kSecret);
    // A known mode, so that the check at the end notices if the writer changed permissions through
    // the link.
    chmod(SecretFile().c_str(), 0600);
    const auto path = writer == Writer::SavedReport ? ReportFile() : StateFolder() / "mail" / "bugreport.txt";
    if (!Occupy(path, occupantCase.occupant)) GTEST_SKIP() << "only root can give a file to another user";
    const std::string report = MakeReport(1, 200);

    Write(writer, path, report);

    EXPECT_EQ(ReadFile(path), report) << "nothing of what was there is kept";
    struct stat info {};
    // lstat does not follow links, so a link left in place would show as a link and not pass for
    // its regular target.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Writing into the existing file would have kept the old owner, so this shows that a new file
    // took the name.
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(SecretFile()), kSecret) << "the link's target is left alone";
    EXPECT_EQ(ModeOf(SecretFile()), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"bugreport.txt"}) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Occupants, OccupiedNameTest,
                         ::testing::Combine(::testing::Values(OccupantCase{"LinkToSecret", Occupant::LinkToSecret},
                                                              OccupantCase{"Fifo", Occupant::Fifo},
                                                              OccupantCase{"OtherUsersFile", Occupant::OtherUsersFile}),
                                            ::testing::Values(Writer::SavedReport, Writer::MailAttachment)),
                         [](const auto& info) {
                             // Both parameters go into the name, since test names within a suite
                             // must be unique: the FIFO gives FifoSavedReport and
                             // FifoMailAttachment.
                             const bool saved = std::get<1>(info.param) == Writer::SavedReport;
                             return std::string(std::get<0>(info.param).name) +
                                    (saved ? "SavedReport" : "MailAttachment");
                         });

// One environment and the path expected from it. An empty stateHome means that the variable is set
// to nothing, which differs from nullptr, where it does not exist.
struct FolderCase {
    const char* name;
    const char* stateHome;  // nullptr: unset
    const char* expected;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

// Changes the process's real environment, so each test saves both variables first and puts them
// back afterwards for the tests that follow.
class StateFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override {
        // Copied into a string, because a later setenv may invalidate the pointer from getenv.
        if (const char* v = std::getenv("XDG_STATE_HOME")) savedState_ = v;
        if (const char* v = std::getenv("HOME")) savedHome_ = v;
    }
    void TearDown() override {
        Restore("XDG_STATE_HOME", savedState_);
        Restore("HOME", savedHome_);
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        // An empty optional means that the variable did not exist before, so it is removed and not
        // set to an empty text.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> savedState_;
    std::optional<std::string> savedHome_;
};

TEST_P(StateFolderTest, FollowsTheBaseDirectoryRules) {
    // A fixed home makes the fallback path the same for whoever runs the test.
    setenv("HOME", "/home/someone", 1);
    if (GetParam().stateHome != nullptr)
        setenv("XDG_STATE_HOME", GetParam().stateHome, 1);
    else
        unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(ReportFilePath().string(), GetParam().expected);
}

// Only the absolute path is used as given. Unset, empty and relative values all lead to the same
// folder under the home folder.
INSTANTIATE_TEST_SUITE_P(
    Settings, StateFolderTest,
    ::testing::Values(FolderCase{"Set", "/var/state", "/var/state/corvane/bugreport.txt"},
                      FolderCase{"Unset", nullptr, "/home/someone/.local/state/corvane/bugreport.txt"},
                      FolderCase{"Empty", "", "/home/someone/.local/state/corvane/bugreport.txt"},
                      FolderCase{"Relative", "state", "/home/someone/.local/state/corvane/bugreport.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::reporter::test
