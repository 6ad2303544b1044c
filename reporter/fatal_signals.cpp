/*
 * Turns a fatal signal into a text report, then lets the signal end the process.
 * InstallFatalSignalHandlers copies the path and hardware text into static buffers and warms up
 * the disassembler and unwinder before it registers OnFatalSignal. The handler composes header,
 * signal details, registers, code, stack and system sections in reportText, and SaveReport appends
 * them to the report file or, failing that, prints them to stderr. NoteUncaughtException can leave
 * a description beforehand, which the handler includes if it is not empty. The handling flag keeps
 * the shared buffers to a single report per process.
 */
#include "reporter/fatal_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "reporter/code_listing.h"
#include "reporter/report_builder.h"
#include "reporter/report_file.h"
#include "reporter/safe_file.h"
#include "reporter/system_info.h"

namespace corvane::reporter {
namespace {

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kPathSize = 4096;
constexpr int kMaxFrames = 64;
// The hex dump covers 5 * 16 = 80 bytes, starting 32 before the address. As 32 is two whole rows,
// the marked row is the third and begins exactly at the address: for 0x1005 the rows start at
// 0xfe5, 0xff5, 0x1005, 0x1015 and 0x1025.
constexpr int kCodeBytesBefore = 32;
constexpr int kCodeLines = 5;
constexpr int kCodeBytesPerLine = 16;

// Everything the handler touches is prepared at installation, so the handler
// itself neither allocates nor takes locks.
char reportPath[kPathSize];
char hardwareSection[4096];
char uncaughtDescription[2048];
char reportText[96 * 1024];
char scratch[kReportFileLimit + 1];
alignas(16) char alternateStack[64 * 1024];
std::atomic<bool> handling{false};

std::string_view SignalName(int signalNumber) noexcept {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGABRT:
            return "SIGABRT (abort)";
        default:
            return "unexpected signal";
    }
}

const void* InstructionPointer(const ucontext_t* context) noexcept {
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(context->uc_mcontext.pc);
#else
    (void)context;
    return nullptr;
#endif
}

void AddRegisters(SafeText& out, const ucontext_t* context) noexcept {
    out.Add("registers:\n");
#if defined(__x86_64__)
    struct Named {
        std::string_view name;
        int index;
    };
    static constexpr Named kRegisters[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
        {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
        {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
    for (const auto& reg : kRegisters) {
        out.Add("  ").AddPadded(reg.name, 7).Add("0x");
        out.AddHex(static_cast<std::uint64_t>(context->uc_mcontext.gregs[reg.index]), 16).Add('\n');
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        out.Add("  x").AddDecimal(static_cast<std::uint64_t>(i)).Add(i < 10 ? "     0x" : "    0x");
        out.AddHex(context->uc_mcontext.regs[i], 16).Add('\n');
    }
    out.Add("  sp      0x").AddHex(context->uc_mcontext.sp, 16).Add('\n');
    out.Add("  pc      0x").AddHex(context->uc_mcontext.pc, 16).Add('\n');
#else
    (void)context;
    out.Add("  not available on this processor\n");
#endif
}

// The instructions around the instruction pointer; when they cannot be
// decoded, the bytes in hex. Read through /proc/self/mem so an unmapped
// address reports an error instead of faulting.
void AddFaultingCode(SafeText& out, const void* instruction) noexcept {
    out.Add("code at the faulting address:\n");
    if (AddCodeListing(out, instruction, MarkedInstruction::StartsAt)) return;
    if (instruction == nullptr) {
        out.Add("  not available\n");
        return;
    }
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const auto address = reinterpret_cast<std::uintptr_t>(instruction);
    const std::uintptr_t first = address - kCodeBytesBefore;
    for (int line = 0; line < kCodeLines; ++line) {
        const std::uintptr_t lineStart = first + static_cast<std::uintptr_t>(line * kCodeBytesPerLine);
        unsigned char bytes[kCodeBytesPerLine];
        const ssize_t got = memory < 0 ? -1 : pread(memory, bytes, sizeof bytes, static_cast<off_t>(lineStart));
        out.Add(lineStart <= address && address < lineStart + kCodeBytesPerLine ? "> " : "  ");
        out.AddAddress(reinterpret_cast<const void*>(lineStart)).Add(' ');
        for (int i = 0; i < kCodeBytesPerLine; ++i) {
            if (i < got)
                out.Add(' ').AddHex(bytes[i], 2);
            else
                out.Add(" ??");
        }
        out.Add('\n');
    }
    if (memory >= 0) close(memory);
}

// The stack from the faulting instruction down; the handler's own frames are left out.
void AddSignalStack(SafeText& out, const void* instruction) noexcept {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    int first = 0;
    // backtrace starts inside the handler, so skip to the frame that holds the faulting
    // instruction; if that is index 3, it is printed as #0. Without a match first stays 0 and the
    // list includes the handler's frames.
    for (int i = 0; i < count; ++i) {
        if (frames[i] == instruction) {
            first = i;
            break;
        }
    }
    out.Add("stack:\n");
    for (int i = first; i < count; ++i) {
        out.Add("  #").AddDecimal(static_cast<std::uint64_t>(i - first)).Add(' ').AddAddress(frames[i]).Add(' ');
        AddModuleOffset(out, frames[i]);
        out.Add('\n');
    }
}

void WriteToStderr(std::string_view text) noexcept { WriteAll(STDERR_FILENO, text); }

// An empty reportPath, or a failed append, sends the whole report to stderr so that it is not
// lost.
void SaveReport(std::string_view report) noexcept {
    if (reportPath[0] != '\0' && AppendReportFile(reportPath, report, kReportFileLimit, scratch, sizeof scratch)) {
        WriteToStderr("Corvane: a fatal error occurred; the bug report was saved to ");
        WriteToStderr(reportPath);
        WriteToStderr("\n");
        return;
    }
    WriteToStderr("Corvane: a fatal error occurred and the bug report could not be saved:\n");
    WriteToStderr(report);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void* rawContext) {
    const int savedErrno = errno;
    // exchange lets only the first signal in. A later one, from another thread or from the report
    // code itself, skips to the default action below rather than overwrite the static buffers in
    // use.
    if (!handling.exchange(true)) {
        const auto* context = static_cast<const ucontext_t*>(rawContext);
        SafeText report(reportText, sizeof reportText);
        AddReportHeader(report);
        report.AddPadded("signal", 19).Add(": ").Add(SignalName(signalNumber)).Add('\n');
        report.AddPadded("signal code", 19).Add(": ").AddSigned(info->si_code).Add('\n');
        // Only a fault raised by the processor has a meaningful address.
        if (info->si_code > 0) report.AddPadded("fault address", 19).Add(": ").AddAddress(info->si_addr).Add('\n');
        if (uncaughtDescription[0] != '\0') {
            report.AddPadded("uncaught exception", 19).Add(": ").Add(uncaughtDescription).Add('\n');
        }
        report.Add('\n');
        AddRegisters(report, context);
        report.Add('\n');
        const void* instruction = InstructionPointer(context);
        AddFaultingCode(report, instruction);
        report.Add('\n');
        AddSignalStack(report, instruction);
        AddSystemSections(report, hardwareSection);
        SaveReport(report.View());
    }
    // End the process the way the signal would have: the default action runs
    // when the handler returns (the signal stays pending until then).
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    errno = savedErrno;
}

// Copies text and terminates it, cutting what does not fit: with size 4, "abcdef" becomes "abc".
// size must be at least 1, since size - 1 would wrap at 0.
void CopyInto(char* target, std::size_t size, std::string_view text) noexcept {
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

}  // namespace

// The text stays in the static buffer until the signal handler reads it; a later call replaces it.
void NoteUncaughtException(std::string_view description) noexcept {
    CopyInto(uncaughtDescription, sizeof uncaughtDescription, description);
}

void InstallFatalSignalHandlers(const std::filesystem::path& reportFile, const std::string& hardware) {
    const std::string path = reportFile.string();
    // A path of kPathSize or more characters becomes empty instead of being cut, because a cut
    // path would name another file; the report then goes to stderr.
    CopyInto(reportPath, sizeof reportPath, path.size() < kPathSize ? std::string_view(path) : "");
    CopyInto(hardwareSection, sizeof hardwareSection, hardware);

    // The disassembler allocates when it opens; do that now, not in the handler.
    PrepareCodeListing();
    // The first backtrace() call may load the unwinder; do that now, not in the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    // After a stack overflow the normal stack has no room for a handler, so SA_ONSTACK runs it on
    // this one. sigaltstack applies to the calling thread only.
    stack_t alternate{};
    alternate.ss_sp = alternateStack;
    alternate.ss_size = sizeof alternateStack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Registered last: from here on a signal can arrive at any moment and expects the buffers and
    // the alternate stack to be ready.
    for (const int signalNumber : kFatalSignals) sigaction(signalNumber, &action, nullptr);
}

}  // namespace corvane::reporter
