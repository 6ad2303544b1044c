// What a report holds for an exception, and what it must never hold.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/error.h"
#include "reporter/report_builder.h"
#include "reporter/report_file.h"

namespace corvane::reporter::test {

// Outside an anonymous namespace, so the report can name it on the stack.
[[gnu::noinline]] void RaiseFromKnownPlace() { throw corvane::Error("known place failed"); }

namespace {

std::exception_ptr Capture(void (*raise)()) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct ExceptionCase {
    const char* name;
    void (*raise)();
    const char* typeLine;
    const char* messageLine;
    const char* stackText;
};

void PrintTo(const ExceptionCase& c, std::ostream* out) { *out << c.name; }

class ReportContentsTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ReportContentsTest, NamesTheExceptionAndWhereItWasRaised) {
    const std::string report = BuildExceptionReport(Capture(GetParam().raise));
    EXPECT_NE(report.find(GetParam().typeLine), std::string::npos) << report;
    EXPECT_NE(report.find(GetParam().messageLine), std::string::npos) << report;
    const auto stack = report.find("stack where raised:\n");
    ASSERT_NE(stack, std::string::npos);
    EXPECT_NE(report.find(GetParam().stackText, stack), std::string::npos) << report.substr(stack, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportContentsTest,
    ::testing::Values(ExceptionCase{"OwnError", RaiseFromKnownPlace, "exception class    : corvane::Error\n",
                                    "exception message  : known place failed\n",
                                    "corvane::reporter::test::RaiseFromKnownPlace()"},
                      ExceptionCase{"StandardError", [] { throw std::out_of_range("index 7"); },
                                    "exception class    : std::out_of_range\n", "exception message  : index 7\n",
                                    "not recorded for this kind of exception"},
                      ExceptionCase{"NotAnException", [] { throw 42; }, "exception class    : int\n",
                                    "exception message  : (the exception carries no message)\n",
                                    "not recorded for this kind of exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportSectionsTest, HoldsProgramThreadsModulesProcessesAndHardware) {
    const std::string report = BuildExceptionReport(Capture(RaiseFromKnownPlace));
    EXPECT_TRUE(report.starts_with(kReportStartLine));
    EXPECT_TRUE(std::regex_search(report, std::regex("date/time +: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n")));
    EXPECT_NE(report.find("program            : Corvane\n"), std::string::npos);
    EXPECT_NE(report.find("version            : 1.0.0.0\n"), std::string::npos);
    const std::string pid = std::to_string(getpid());
    EXPECT_NE(report.find("threads:\n  thread " + pid + "  "), std::string::npos) << "the main thread's id is the pid";
    EXPECT_NE(report.find("(this thread)"), std::string::npos);
    EXPECT_NE(report.find("modules:\n"), std::string::npos);
    EXPECT_NE(report.find("libQt6Core"), std::string::npos);
    EXPECT_NE(report.find("process " + pid + "  "), std::string::npos);
    EXPECT_NE(report.find("(this process)"), std::string::npos);
    for (const char* line :
         {"processor        : ", "logical cores    : ", "physical memory  : ", "operating system : "}) {
        EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    EXPECT_NE(report.find("logical cores    : " + std::to_string(std::thread::hardware_concurrency())),
              std::string::npos);
}

TEST(ReportSectionsTest, ListsEveryThreadOfTheProgram) {
    std::atomic<bool> stop{false};
    std::atomic<pid_t> workerId{0};
    std::thread worker([&] {
        workerId = gettid();
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (workerId == 0) std::this_thread::yield();
    const std::string report = BuildExceptionReport(Capture(RaiseFromKnownPlace));
    stop = true;
    worker.join();
    EXPECT_NE(report.find("  thread " + std::to_string(workerId.load()) + "  "), std::string::npos);
}

TEST(ReportSectionsTest, HoldsNoEnvironmentVariables) {
    setenv("CORVANE_TEST_SECRET", "hunter2-7f3a9c", 1);
    const std::string report = BuildExceptionReport(Capture(RaiseFromKnownPlace));
    unsetenv("CORVANE_TEST_SECRET");
    EXPECT_EQ(report.find("hunter2-7f3a9c"), std::string::npos);
    EXPECT_EQ(report.find("CORVANE_TEST_SECRET"), std::string::npos);
    const char* path = std::getenv("PATH");
    if (path != nullptr) {
        EXPECT_EQ(report.find(path), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::reporter::test
