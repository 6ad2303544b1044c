/*
 * Builds the text of a bug report in three parts: the header, the error's own sections and the
 * system sections. AddReportHeader and AddSystemSections write into a caller's fixed SafeText
 * buffer without allocating. The helpers for the stack and the raise point use strings and
 * streams, so they belong to ordinary code only. BuildExceptionReport joins the parts and uses one
 * buffer twice, copying the text out in between.
 */
#include "reporter/report_builder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "common/error.h"
#include "common/version.h"
#include "reporter/code_listing.h"
#include "reporter/raise_points.h"
#include "reporter/report_file.h"
#include "reporter/system_info.h"

namespace corvane::reporter {
namespace {

// Limits the header and the system sections separately, not the whole report. Text past it is cut
// with SafeText's mark.
constexpr std::size_t kReportBufferSize = 96 * 1024;

// "#3 0x... module+0xoff (function+0xoff)" for each frame.
std::string SymbolisedStack(const std::vector<void*>& frames) {
    std::ostringstream out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char lineBuffer[1024];
        SafeText line(lineBuffer, sizeof lineBuffer);
        line.Add("  #").AddDecimal(i).Add(' ').AddAddress(frames[i]).Add(' ');
        AddModuleOffset(line, frames[i]);
        out << line.View();
        // dli_sname is null when no symbol covers the address, and the line then ends after the
        // module offset. A frame at 0x401234 in a function starting at 0x401200 gets "+0x34".
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
            const auto offset = static_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_saddr);
            out << " (" << Demangle(info.dli_sname) << "+0x" << std::hex << offset << std::dec << ')';
        }
        out << '\n';
    }
    return out.str();
}

// Rethrowing is how the type behind the pointer is found. error must not be null, which
// BuildExceptionReport checks before calling.
std::string StackSection(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const corvane::Error& raised) {
        return "stack where raised:\n" + SymbolisedStack(raised.Stack());
    } catch (...) {
        return "stack where raised:\n  not recorded for this kind of exception\n";
    }
}

// The registers and the code at the throw that raised the exception.
std::string RaisePointSections(const std::optional<RaisePoint>& point) {
    if (!point) {
        return "registers where raised:\n  not recorded for this exception\n";
    }
    std::vector<char> buffer(8 * 1024);
    SafeText out(buffer.data(), buffer.size());
    // The return address stands for the instruction pointer; the listing
    // below marks the call before it.
    out.Add("registers where raised (as the raising call left them):\n");
    // Only the first registerCount entries are filled. A register "rbx" holding 16 gives "  rbx
    // 0x0000000000000010".
    for (std::size_t i = 0; i < point->registerCount; ++i) {
        const RaisePoint::Register& reg = point->registers[i];
        out.Add("  ").AddPadded(reg.name, 7).Add("0x").AddHex(reg.value, 16).Add('\n');
    }
    out.Add("\ncode where raised, at ");
    AddModuleOffset(out, point->returnAddress);
    out.Add(":\n");
    PrepareCodeListing();
    if (!AddCodeListing(out, point->returnAddress, MarkedInstruction::EndsAt)) {
        out.Add("  not available\n");
    }
    return std::string(out.View());
}

}  // namespace

void AddReportHeader(SafeText& out) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char programFile[1024];
    // readlink does not terminate its result, so the length it returns delimits the name. Zero or
    // -1 gives "unknown".
    const ssize_t length = readlink("/proc/self/exe", programFile, sizeof programFile - 1);
    // Must stay the first text of a report, because AppendReportFile finds where reports begin by
    // this line.
    out.Add(kReportStartLine);
    out.AddPadded("date/time", 19).Add(": ").AddUtcTime(now.tv_sec).Add('\n');
    out.AddPadded("program", 19).Add(": ").Add(kProductName).Add('\n');
    out.AddPadded("version", 19).Add(": ").Add(kVersion).Add('\n');
    out.AddPadded("program file", 19).Add(": ");
    out.Add(length > 0 ? std::string_view(programFile, static_cast<std::size_t>(length)) : "unknown").Add('\n');
    out.AddPadded("process id", 19).Add(": ").AddDecimal(static_cast<std::uint64_t>(getpid())).Add('\n');
}

void AddSystemSections(SafeText& out, std::string_view hardware) noexcept {
    out.Add('\n');
    AddThreads(out);
    out.Add('\n');
    AddModules(out);
    out.Add('\n');
    AddProcesses(out);
    out.Add('\n').Add(hardware).Add('\n');
}

std::string BuildExceptionReport(const std::exception_ptr& error) {
    // First, before anything here throws and records a newer raise point.
    const std::optional<RaisePoint> raisePoint = FindRaisePoint(error);
    std::vector<char> buffer(kReportBufferSize);
    SafeText header(buffer.data(), buffer.size());
    AddReportHeader(header);
    // Copied out here, since the system sections overwrite the same buffer below.
    std::string report(header.View());

    std::ostringstream exception;
    exception << "exception class    : " << ExceptionType(error) << '\n';
    exception << "exception message  : " << ExceptionMessage(error) << "\n\n";
    // A null error has no stack or raise point, so both sections are left out.
    if (error) exception << StackSection(error) << '\n' << RaisePointSections(raisePoint);
    report += exception.str();

    SafeText system(buffer.data(), buffer.size());
    AddSystemSections(system, HardwareSection());
    report += system.View();
    return report;
}

}  // namespace corvane::reporter
