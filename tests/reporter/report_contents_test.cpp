// What a report holds for an exception, and what it must never hold.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cxxabi.h>
#include <dlfcn.h>

#include "common/error.h"
#include "reporter/report_builder.h"
#include "reporter/report_file.h"

namespace corvane::reporter::test {

// Outside an anonymous namespace, so the report can name them on the stack.
[[gnu::noinline]] void RaiseFromKnownPlace() { throw corvane::Error("known place failed"); }
// noinline gives the throw a function of its own, which the tests below look up by name from the
// address of the throw's call.
[[gnu::noinline]] void RaiseStandardError() { throw std::out_of_range("index 7"); }
[[gnu::noinline]] void RaiseInt() { throw 42; }
// The throw itself happens inside the C++ library.
[[gnu::noinline]] void RaiseInLibrary() { static_cast<void>(std::vector<int>{}.at(3)); }

namespace {

// The returned pointer keeps the exception alive after the handler has ended, so a report can be
// built from it later, even on another thread. It is null when raise returns without throwing.
std::exception_ptr Capture(void (*raise)()) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// One kind of exception and the texts its report must hold. The two line fields include the label
// and the newline, so the whole value has to match and not just its beginning.
struct ExceptionCase {
    const char* name;
    void (*raise)();
    const char* typeLine;
    const char* messageLine;
    const char* stackText;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of its raw bytes.
void PrintTo(const ExceptionCase& c, std::ostream* out) { *out << c.name; }

class ReportContentsTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ReportContentsTest, NamesTheExceptionAndWhereItWasRaised) {
    const std::string report = BuildExceptionReport(Capture(GetParam().raise));
    EXPECT_THAT(report, ::testing::HasSubstr(GetParam().typeLine)) << report;
    EXPECT_THAT(report, ::testing::HasSubstr(GetParam().messageLine)) << report;
    // The search for the stack text starts at this heading, so the same text earlier in the
    // report, for example in the message, does not count.
    const auto stack = report.find("stack where raised:\n");
    ASSERT_NE(stack, std::string::npos);
    EXPECT_NE(report.find(GetParam().stackText, stack), std::string::npos) << report.substr(stack, 2000);
}

// Only the program's own error class is expected to carry a stack. The other two cases check that
// the report says so openly and still names the type, even for an int, which has no message
// either.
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

// The lines of a report's section, from its heading to the blank line after it.
std::vector<std::string> SectionLines(const std::string& report, const std::string& heading) {
    // The heading is matched as a plain substring, so callers may leave out its colon. A report
    // with "registers where raised:", one line for rip and then a blank line gives a list of one.
    // A missing heading gives an empty list, which callers check before they use it.
    std::vector<std::string> lines;
    auto at = report.find(heading);
    if (at == std::string::npos) return lines;
    at = report.find('\n', at) + 1;
    while (at < report.size() && report[at] != '\n') {
        const auto end = report.find('\n', at);
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The function that holds the code at a listing line's address, and its
// file: "function in file".
std::string FunctionAt(const std::string& line) {
    const auto address = line.find("0x");
    if (address == std::string::npos) return "";
    Dl_info info{};
    // Takes up to 16 hex digits, a full 64-bit address. stoull stops at the first character that
    // is no hex digit, so a shorter address followed by a space is read correctly too.
    const auto code = reinterpret_cast<void*>(std::stoull(line.substr(address + 2, 16), nullptr, 16));
    // Zero means that no loaded module contains the address. The lookup uses dynamic symbols, so a
    // function of the test program itself is named only if the program exports it.
    if (dladdr(code, &info) == 0) return "";
    std::string name = "?";
    if (info.dli_sname != nullptr) {
        int status = 0;
        // The demangler allocates its result with malloc, hence the free below. It returns null
        // for a name that is not mangled, such as a C function's, and the raw name is used then.
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        name = status == 0 && plain != nullptr ? plain : info.dli_sname;
        std::free(plain);
    }
    return name + " in " + (info.dli_fname != nullptr ? info.dli_fname : "?");
}

// One way to raise and where the marked call must lie. raisingFunction is looked for in
// FunctionAt's "function in file" text, so it may name either a function or a library file.
struct RaiseCase {
    const char* name;
    void (*raise)();
    const char* raisingFunction;
};

void PrintTo(const RaiseCase& c, std::ostream* out) { *out << c.name; }

class RaisePointTest : public ::testing::TestWithParam<RaiseCase> {};

// As for a fatal signal: the registers, and about five instructions with the
// throw's call marked, in the function that raised the error.
TEST_P(RaisePointTest, ReportHoldsRegistersAndTheCodeWhereRaised) {
    const std::string report = BuildExceptionReport(Capture(GetParam().raise));
    const auto registers = SectionLines(report, "registers where raised");
    ASSERT_FALSE(registers.empty()) << report.substr(0, 4000);
#if defined(__x86_64__)
    // A sample of the registers, not the full list. Each needs a line of its own with a hex value.
    for (const char* name : {"rip", "rsp", "rbx", "rbp", "r12", "r15", "rdi"}) {
        const bool listed = std::any_of(registers.begin(), registers.end(), [&](const std::string& line) {
            return line.starts_with(std::string("  ") + name + " ") && line.find("0x") != std::string::npos;
        });
        EXPECT_TRUE(listed) << name << "\n" << report.substr(0, 4000);
    }
#endif
    const auto code = SectionLines(report, "code where raised");
    // Together with the checks below this fixes the shape of the listing: one to three
    // instructions, the marked call, then exactly one more. In a listing of five lines the mark is
    // on the fourth.
    ASSERT_GE(code.size(), 3u) << report.substr(0, 4000);
    EXPECT_LE(code.size(), 5u);
    const auto marked = std::find_if(code.begin(), code.end(), [](const auto& line) { return line.starts_with(">"); });
    ASSERT_NE(marked, code.end()) << report.substr(0, 4000);
    EXPECT_EQ(std::count_if(code.begin(), code.end(), [](const auto& line) { return line.starts_with(">"); }), 1);
#if defined(__aarch64__)
    // The prefix also matches blr, the call through a register.
    EXPECT_NE(marked->find("  bl"), std::string::npos) << *marked;
#else
    EXPECT_NE(marked->find("  call "), std::string::npos) << *marked;
#endif
    EXPECT_EQ(marked + 1, code.end() - 1) << "one instruction follows the call";
    // The mark alone could sit on some other call, so its address is resolved to prove that it
    // lies in the raising function.
    EXPECT_THAT(FunctionAt(*marked), ::testing::HasSubstr(GetParam().raisingFunction)) << FunctionAt(*marked) << "\n"
                                                                                       << *marked;
}

// In the last case the throw is made inside the C++ library by at(), so the file is checked and
// not a function of the test.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RaisePointTest,
    ::testing::Values(RaiseCase{"OwnError", RaiseFromKnownPlace, "corvane::reporter::test::RaiseFromKnownPlace()"},
                      RaiseCase{"StandardError", RaiseStandardError, "corvane::reporter::test::RaiseStandardError()"},
                      RaiseCase{"NotAnException", RaiseInt, "corvane::reporter::test::RaiseInt()"},
                      RaiseCase{"InTheLibrary", RaiseInLibrary, "/libstdc++.so"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each exception keeps its own raise point, though others were raised since.
TEST(RaisePointMatchTest, AnOlderExceptionKeepsItsOwnRaisePoint) {
    const std::exception_ptr older = Capture(RaiseFromKnownPlace);
    // These later raises happen on the same thread. A report that simply took the latest raise
    // point would show RaiseStandardError here.
    for (int i = 0; i < 3; ++i) Capture(RaiseStandardError);
    const std::string report = BuildExceptionReport(older);
    const auto code = SectionLines(report, "code where raised");
    const auto marked = std::find_if(code.begin(), code.end(), [](const auto& line) { return line.starts_with(">"); });
    ASSERT_NE(marked, code.end()) << report.substr(0, 4000);
    EXPECT_THAT(FunctionAt(*marked), ::testing::HasSubstr("RaiseFromKnownPlace")) << *marked;
}

// Raise points are kept per thread: an exception raised on another thread is
// reported without one rather than with this thread's.
TEST(RaisePointMatchTest, AnExceptionFromAnotherThreadHasNone) {
    std::exception_ptr fromWorker;
    std::thread worker([&] { fromWorker = Capture(RaiseFromKnownPlace); });
    // The join orders the worker's write to fromWorker before the read below.
    worker.join();
    // Gives this thread a raise point of its own, which the report could wrongly pick up for the
    // worker's exception.
    Capture(RaiseStandardError);
    const std::string report = BuildExceptionReport(fromWorker);
    EXPECT_THAT(report, ::testing::HasSubstr("registers where raised:\n  not recorded for this exception\n"))
        << report.substr(0, 3000);
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("code where raised")));
}

TEST(ReportSectionsTest, HoldsProgramThreadsModulesProcessesAndHardware) {
    const std::string report = BuildExceptionReport(Capture(RaiseFromKnownPlace));
    EXPECT_TRUE(report.starts_with(kReportStartLine));
    EXPECT_TRUE(std::regex_search(report, std::regex("date/time +: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n")));
    EXPECT_THAT(report, ::testing::HasSubstr("program            : Corvane\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("version            : 1.0.0.0\n"));
    const std::string pid = std::to_string(getpid());
    // The heading and the entry are matched as one text, so the main thread has to come first in
    // the list.
    EXPECT_THAT(report, ::testing::HasSubstr("threads:\n  thread " + pid + "  ")) << "the main thread's id is the pid";
    EXPECT_THAT(report, ::testing::HasSubstr("(this thread)"));
    EXPECT_THAT(report, ::testing::HasSubstr("modules:\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("libQt6Core"));
    EXPECT_THAT(report, ::testing::HasSubstr("process " + pid + "  "));
    EXPECT_THAT(report, ::testing::HasSubstr("(this process)"));
    for (const char* line :
         {"processor        : ", "logical cores    : ", "physical memory  : ", "operating system : "}) {
        EXPECT_THAT(report, ::testing::HasSubstr(line)) << line;
    }
    EXPECT_THAT(report,
                ::testing::HasSubstr("logical cores    : " + std::to_string(std::thread::hardware_concurrency())));
}

TEST(ReportSectionsTest, ListsEveryThreadOfTheProgram) {
    // The worker publishes its id and then idles until stop is set, so it is sure to be alive
    // while the report is built. An id of 0 means that it has not started yet, as no thread has
    // that id.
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
    EXPECT_THAT(report, ::testing::HasSubstr("  thread " + std::to_string(workerId.load()) + "  "));
}

TEST(ReportSectionsTest, HoldsNoEnvironmentVariables) {
    // A distinctive name and value, so that finding either one in the report can only come from
    // the environment.
    setenv("CORVANE_TEST_SECRET", "hunter2-7f3a9c", 1);
    const std::string report = BuildExceptionReport(Capture(RaiseFromKnownPlace));
    unsetenv("CORVANE_TEST_SECRET");
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("hunter2-7f3a9c")));
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("CORVANE_TEST_SECRET")));
    // PATH was normally there when the process started, unlike the variable set above, so a copy
    // of the initial environment would show up here.
    const char* path = std::getenv("PATH");
    if (path != nullptr) {
        EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr(path)));
    }
}

}  // namespace
}  // namespace corvane::reporter::test
