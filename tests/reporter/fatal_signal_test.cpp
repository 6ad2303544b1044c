// A program that crashes on purpose leaves a report and still dies of its signal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <QTemporaryDir>

#include "probe_runner.h"
#include "reporter_fixture.h"
#include "reporter/report_file.h"

namespace corvane::reporter::test {
namespace {

// Crashes a separate probe program in a chosen way and examines what it leaves behind. Crash
// starts the probe with a mode name and a state folder inside the test's own temporary folder,
// then returns the wait status and both output streams. The report is read from that state folder
// afterwards, so the test process itself never has to survive a fatal signal. Probes started by
// one test share the folder, and their reports collect in one file unless the test removes it.
const std::filesystem::path kProbe = CORVANE_REPORTER_PROBE;

// Counts the start lines. Each search resumes one character after the last hit: with start lines
// at 0 and 500 the searches begin at 0, 1 and 501, and the result is 2. Empty content gives 0.
std::size_t CountReports(const std::string& content) {
    std::size_t count = 0;
    for (auto at = content.find(kReportStartLine); at != std::string::npos;
         at = content.find(kReportStartLine, at + 1)) {
        ++count;
    }
    return count;
}

class FatalSignalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The probes die of their signals on purpose; no core files for that.
        const rlimit noCore{0, 0};
        // The limit is set in the test process and inherited by the probes it starts, so once per
        // suite is enough.
        setrlimit(RLIMIT_CORE, &noCore);
    }

    std::filesystem::path Folder() const { return temp_.path().toStdString(); }
    // Has to match the place the probe derives from the state folder that Crash hands to it.
    std::filesystem::path ReportFile() const { return Folder() / "state" / "corvane" / "bugreport.txt"; }
    ProbeResult Crash(const std::string& mode, const std::vector<std::string>& environment = {}) {
        return RunProbe(kProbe, {mode}, Folder() / "state", Folder(), environment);
    }

    QTemporaryDir temp_;
};

// Pairs a probe mode with the signal expected in the wait status and the line expected in the
// report. The two are checked separately, so a report naming the wrong signal fails even if the
// probe died correctly.
struct SignalCase {
    const char* mode;
    int signalNumber;
    const char* signalLine;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.mode; }

class FatalSignalKindsTest : public FatalSignalTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignalKindsTest, WritesTheReportThenDiesOfTheSignal) {
    const ProbeResult result = Crash(GetParam().mode);

    // The probe must be killed by the signal. A handler that wrote the report and then called exit
    // would show up here as a normal exit.
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status << "\n" << result.err;
    EXPECT_EQ(WTERMSIG(result.status), GetParam().signalNumber);
    EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("started")));
    // The probe tells the user on stderr where the report was saved.
    EXPECT_THAT(result.err, ::testing::HasSubstr(ReportFile().string())) << result.err;

    const std::string report = ReadFile(ReportFile());
    // A second start line would mean that one crash was reported twice, for example once more
    // while dying of the repeated signal.
    EXPECT_EQ(CountReports(report), 1u);
    EXPECT_TRUE(report.starts_with(kReportStartLine));
    // Checks that each part is present, not the order of the parts. The entry starting with "\n> "
    // is the marked line of the code listing.
    for (const std::string& expected :
         {std::string(GetParam().signalLine), std::string("program            : Corvane\n"),
          "program file       : " + kProbe.string() + "\n", std::string("registers:\n"),
          std::string("code at the faulting address:\n"), std::string("\n> 0x"), std::string("stack:\n  #0 0x"),
          std::string("reporter_probe+0x"), std::string("threads:\n"), std::string("modules:\n"),
          std::string("processes:\n"), std::string("hardware:\n")}) {
        EXPECT_THAT(report, ::testing::HasSubstr(expected)) << expected << "\n---\n" << report.substr(0, 3000);
    }
    struct stat info {};
    ASSERT_EQ(stat(ReportFile().c_str(), &info), 0);
    // The mask removes the file type bits from st_mode. What remains must be read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Two modes end in SIGSEGV, so the test names are taken from the mode; names taken from the signal
// would collide.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalKindsTest,
                         ::testing::Values(SignalCase{"segv", SIGSEGV, "signal             : SIGSEGV"},
                                           SignalCase{"overflow", SIGSEGV, "signal             : SIGSEGV"},
                                           SignalCase{"bus", SIGBUS, "signal             : SIGBUS"},
                                           SignalCase{"fpe", SIGFPE, "signal             : SIGFPE"},
                                           SignalCase{"ill", SIGILL, "signal             : SIGILL"},
                                           SignalCase{"abort", SIGABRT, "signal             : SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(FatalSignalTest, InvalidAccessNamesTheFaultAddress) {
    Crash("segv");
    // The address is printed with sixteen hex digits, so 0x10 appears with fourteen leading zeros.
    EXPECT_THAT(ReadFile(ReportFile()), ::testing::HasSubstr("fault address      : 0x0000000000000010\n"));
}

#if defined(__x86_64__)
// The listing decodes the code and marks the instruction that faulted.
TEST_F(FatalSignalTest, ListingMarksTheFaultingInstruction) {
    const struct {
        const char* mode;
        const char* instruction;
    } cases[] = {{"segv", "mov      dword ptr ["}, {"fpe", "idiv "}, {"ill", "ud2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The cases share one folder and reports are appended. Without the removal the search
        // below would find the listing of the first case again. In the first round there is no
        // file yet, which remove accepts.
        std::filesystem::remove(ReportFile());
        Crash(c.mode);
        const std::string report = ReadFile(ReportFile());
        const auto listing = report.find("code at the faulting address:\n");
        ASSERT_NE(listing, std::string::npos) << report.substr(0, 3000);
        const auto marked = report.find("\n> 0x", listing);
        ASSERT_NE(marked, std::string::npos) << report.substr(listing, 600);
        // marked points at the newline before the line, so the text starts one further and the
        // length leaves out both newlines. With marked at 100 and the next newline at 140 this
        // takes 39 characters, 101 to 139.
        const std::string line = report.substr(marked + 1, report.find('\n', marked + 1) - marked - 1);
        EXPECT_THAT(line, ::testing::HasSubstr(c.instruction)) << line;
        // The section runs from its heading up to the empty line that follows, without the
        // newlines that form it. Heading and five instructions are six lines, joined by five
        // newlines, which is the count checked below.
        const std::string section = report.substr(listing, report.find("\n\n", listing) - listing);
        EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 5) << section;  // five instructions
    }
}
#endif

TEST_F(FatalSignalTest, UncaughtExceptionIsNamedInTheAbortReport) {
    // An exception that nobody catches ends in std::terminate and abort, so the signal is SIGABRT
    // and the report has to name the exception in addition.
    const ProbeResult result = Crash("throw");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.err;
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    const std::string report = ReadFile(ReportFile());
    EXPECT_THAT(report, ::testing::HasSubstr("signal             : SIGABRT"));
    EXPECT_THAT(report, ::testing::HasSubstr("uncaught exception : corvane::Error: probe failed on purpose\n"))
        << report.substr(0, 1000);
}

TEST_F(FatalSignalTest, AppendsToAFullFileWithinTheLimit) {
    // No probe has run yet, so the folder for the prepared file has to be made here.
    std::filesystem::create_directories(ReportFile().parent_path());
    std::string oldReports;
    // One old report is 2012 bytes plus the start line. The loop stops at the first size with 3000
    // bytes or less left, so the file is nearly full but still under the limit before the first
    // crash.
    while (oldReports.size() < kReportFileLimit - 3000) {
        oldReports += std::string(kReportStartLine) + "old report\n" + std::string(2000, 'o') + "\n";
    }
    WriteFile(ReportFile(), oldReports);

    Crash("segv");
    Crash("abort");

    const std::string content = ReadFile(ReportFile());
    EXPECT_LE(content.size(), kReportFileLimit);
    // Making room must remove whole reports: cutting at an arbitrary byte would leave the tail of
    // an old report at the front.
    EXPECT_TRUE(content.starts_with(kReportStartLine));
    const auto segv = content.find("SIGSEGV");
    const auto abort = content.find("SIGABRT");
    ASSERT_NE(segv, std::string::npos);
    ASSERT_NE(abort, std::string::npos);
    EXPECT_LT(segv, abort) << "reports are appended in order";
    // Two of the reports are the new ones, so a third shows that at least one old report was kept.
    EXPECT_GT(CountReports(content), 2u) << "only the oldest reports were dropped";
}

TEST_F(FatalSignalTest, ReportHoldsNoEnvironmentVariables) {
    // Plants a recognisable value in the probe's environment; it may not turn up anywhere in the
    // report.
    Crash("segv", {"CORVANE_TEST_SECRET=hunter2-7f3a9c"});
    const std::string report = ReadFile(ReportFile());
    // An empty report would pass the next check without proving anything.
    ASSERT_FALSE(report.empty());
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("hunter2-7f3a9c")));
}

}  // namespace
}  // namespace corvane::reporter::test
