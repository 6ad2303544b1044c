/*
 * Turns the state of the running process and a raised exception into the text blocks of a report.
 * WalkStack makes a list of code addresses from a set of registers; StackSection and ThrowingCall
 * then name them through FunctionName, which asks the program's own symbol table or, for other
 * modules, DbgHelp. Both name sources are set up on first use and shared by later calls, with a
 * mutex around the DbgHelp work. The listing of code bytes and the walk's step out of a function
 * without unwind data read through ReadOwnMemory, so an unreadable address there shortens the text
 * instead of faulting.
 */
#include "reporter/windows/report_sections.h"

#include <dbghelp.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/unique_handle.h"
#include "common/wide_text.h"
#include "reporter/exception_text.h"
#include "reporter/report_texts.h"

namespace corvane::reporter::win32 {
namespace {

// Also ends the walk over a damaged stack that leads round in circles.
constexpr int kMaxFrames = 62;
// Together with the two counts below, the listing spans 40 bytes, from address - 24 up to address
// + 16.
constexpr int kListingBytesPerLine = 8;
constexpr int kListingLinesBefore = 3;
// Counts the marked line itself, so one more line follows it.
constexpr int kListingLinesAfter = 2;
// NtQueryInformationThread's class for the address a thread started at.
constexpr THREADINFOCLASS kThreadStartAddress = static_cast<THREADINFOCLASS>(9);

// digits is the least number of hex digits, filled up with zeros: Hex(0x1f, 4) gives "0x001f" and
// Hex(0x1f) gives "0x1f". The buffer holds the prefix, 16 digits and the terminator, so digits
// must stay well below its size.
std::string Hex(std::uint64_t value, int digits = 0) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Pads the name to 19 characters so that the colons line up: "  processor" has 11 and gets 8
// spaces. A longer name is kept whole, because the size passed to resize is never below its own.
std::string Line(std::string name, const std::string& value) {
    name.resize(std::max<std::size_t>(name.size(), 19), ' ');
    return name + ": " + value + "\n";
}

// A null module means the program itself. The result is empty if the system gives no path.
std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A path that does not fit is cut and the buffer's size returned, so only a smaller length
        // proves the path complete; otherwise the buffer doubles and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Stays null for an address in no module. The reference count is left alone, so nobody has to free
// the handle, but it does not keep the module loaded either.
HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// The program's functions by address, read from the table the build writes
// beside the program ("<program>.sym": a line "base <image base>", then
// "<address> <type> <name>" sorted by address, as nm prints them).
class SymbolTable {
public:
    // The file is read once, on the first call, and the language makes that first call
    // thread-safe. A program app.exe reads app.sym from its own directory.
    static const SymbolTable& Program() {
        static const SymbolTable table(std::filesystem::path(ModulePath(nullptr)).replace_extension(L".sym"));
        return table;
    }

    // False if the file is missing, has no "base " line first or lists no functions.
    bool Loaded() const { return !symbols_.empty(); }
    const std::string& FileName() const { return fileName_; }

    // "function+0xoffset" for an address of the program, or nothing.
    std::optional<std::string> Name(const void* address) const {
        // The system may load the program at another base than it was linked for, so the address
        // is moved back to the linked one. Loaded at 0x7ff600000000 and linked at 0x140000000, the
        // address 0x7ff600001010 is looked up as 0x140001010.
        const auto base = reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr));
        const std::uint64_t linked = reinterpret_cast<std::uint64_t>(address) - base + linkedBase_;
        // Finds the first function that starts after the address; the one before it is the match.
        // With functions at 0x1000 and 0x2000, 0x1010 gives the first with offset 0x10. The table
        // holds no function sizes, so the offset is simply the distance from the nearest start.
        auto after = std::upper_bound(symbols_.begin(), symbols_.end(), linked,
                                      [](std::uint64_t value, const Symbol& symbol) { return value < symbol.address; });
        // The address lies below the first function, or the table is empty.
        if (after == symbols_.begin()) return std::nullopt;
        const Symbol& symbol = *(after - 1);
        return symbol.name + "+" + Hex(linked - symbol.address);
    }

private:
    struct Symbol {
        std::uint64_t address;
        std::string name;
    };

    // Any early return leaves the table empty, but fileName_ is already set, so StackSection can
    // still say which file it looked for.
    explicit SymbolTable(const std::filesystem::path& file) : fileName_(FromWide(file.filename().wstring())) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        if (!std::getline(in, line) || !line.starts_with("base ")) return;
        // Parsing stops at the first character that is no hex digit, so a carriage return at the
        // end of this line does no harm.
        linkedBase_ = std::strtoull(line.c_str() + 5, nullptr, 16);
        while (std::getline(in, line)) {
            // Binary mode keeps the carriage return of a Windows line ending, which would
            // otherwise become part of the function's name.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // "0000000140001000 T name"
            const std::size_t space = line.find(' ');
            // In the sample line the space is at 16, the type at 17 and the name starts at 19, so
            // a line shorter than 19 characters cannot be split.
            if (space == std::string::npos || line.size() < space + 3) continue;
            const char type = line[space + 1];
            // nm marks code symbols with T if global and t if local; data and the rest would give
            // misleading names to code addresses.
            if (type != 'T' && type != 't') continue;
            symbols_.push_back({std::strtoull(line.c_str(), nullptr, 16), line.substr(space + 3)});
        }
        // The binary search in Name depends on this order, so it is not left to the file. Among
        // functions at one address the file's order stays, and Name picks the last of them.
        std::stable_sort(symbols_.begin(), symbols_.end(),
                         [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    }

    std::string fileName_;
    std::uint64_t linkedBase_ = 0;
    std::vector<Symbol> symbols_;
};

// "function+0xoffset" from the system's symbol handler, for other modules.
std::optional<std::string> SystemSymbolName(const void* address) {
    // DbgHelp is not thread-safe, so the set-up and each lookup run under this lock.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    HANDLE process = GetCurrentProcess();
    // Runs once; a failure is remembered too and not tried again. Deferred loading puts off
    // reading a module's symbols until an address in it is asked for.
    static const bool ready = [process] {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return SymInitialize(process, nullptr, TRUE) != FALSE;
    }();
    if (!ready) return std::nullopt;
    // SymFromAddr writes the name past the end of the struct, into the extra bytes. MaxNameLen has
    // to stay within them.
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 512];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 511;
    DWORD64 displacement = 0;
    if (!SymFromAddr(process, reinterpret_cast<DWORD64>(address), &displacement, symbol)) return std::nullopt;
    return Demangle(symbol->Name) + "+" + Hex(displacement);
}

// An address of the program that its table cannot name is not passed on to DbgHelp. No name is
// given for an address outside all modules, such as generated code.
std::optional<std::string> FunctionName(const void* address) {
    const HMODULE module = ModuleOf(address);
    if (module == nullptr) return std::nullopt;
    if (module == GetModuleHandleW(nullptr)) return SymbolTable::Program().Name(address);
    return SystemSymbolName(address);
}

// "module+0xoffset", or "[unmapped]".
std::string ModuleOffset(const void* address) {
    const HMODULE module = ModuleOf(address);
    if (module == nullptr) return "[unmapped]";
    // A module handle is the address the module is loaded at, so the difference is an offset that
    // stays the same wherever the module is loaded.
    return FromWide(std::filesystem::path(ModulePath(module)).filename().wstring()) + "+" +
           Hex(reinterpret_cast<std::uint64_t>(address) - reinterpret_cast<std::uint64_t>(module));
}

// "0x... module+0xoff (function+0xoff)"
std::string DescribeAddress(const void* address) {
    std::string text = Hex(reinterpret_cast<std::uint64_t>(address)) + " " + ModuleOffset(address);
    if (const auto name = FunctionName(address)) text += " (" + *name + ")";
    return text;
}

// Reading through the system call makes an unmapped address a false result, where a plain read
// would raise an exception. A partial read counts as failure too.
bool ReadOwnMemory(std::uint64_t from, void* into, std::size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(from), into, size, &read) &&
           read == size;
}

// Empty if the file has no version resource; ModulesSection then leaves the version out.
std::string Version(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info points into data and must not outlive it.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) return {};
    // Each half holds two 16-bit numbers: a high half of 0x000A0001 reads as "10.1".
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

std::string ThreadsSection() {
    using QueryThreadCall = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    // Both functions are looked up at run time, so the program also starts on a system that lacks
    // one; the detail it would give is then left out.
    const auto queryThread = reinterpret_cast<QueryThreadCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    using DescriptionCall = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto threadDescription = reinterpret_cast<DescriptionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    std::string text = "threads:\n";
    // A thread snapshot covers the whole system whatever process id is given, hence the owner
    // check in the loop.
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int listed = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // The first thread past the limit writes the dots and the later ones are skipped, so the
        // dots appear once.
        if (listed++ == kMostListed) text += "  ...\n";
        if (listed > kMostListed) continue;
        text += "  thread " + std::to_string(entry.th32ThreadID);
        const UniqueHandle thread(
            OpenThread(THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        void* start = nullptr;
        // An NTSTATUS of zero or more means success. A thread that could not be opened is still
        // listed by its id.
        if (thread.IsOpen() && queryThread != nullptr &&
            queryThread(thread.Get(), kThreadStartAddress, &start, sizeof start, nullptr) >= 0 && start != nullptr) {
            text += "  started at " + DescribeAddress(start);
        }
        PWSTR description = nullptr;
        if (thread.IsOpen() && threadDescription != nullptr &&
            SUCCEEDED(threadDescription(thread.Get(), &description)) && description != nullptr) {
            if (description[0] != L'\0') text += "  \"" + FromWide(description) + "\"";
            // The system allocates the text for the caller, so it is freed even when it is empty
            // and not printed.
            LocalFree(description);
        }
        if (entry.th32ThreadID == GetCurrentThreadId()) text += "  (this thread)";
        text += '\n';
    }
    return text;
}

std::string ModulesSection() {
    std::string text = "modules:\n";
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int listed = 0;
    for (BOOL more = Module32FirstW(snapshot.Get(), &entry); more && listed < kMostListed;
         more = Module32NextW(snapshot.Get(), &entry), ++listed) {
        const std::string version = Version(entry.szExePath);
        text += "  " + Hex(reinterpret_cast<std::uint64_t>(entry.modBaseAddr)) + "  size " + Hex(entry.modBaseSize) +
                "  " + FromWide(entry.szExePath) + (version.empty() ? "" : "  version " + version) + "\n";
    }
    return text;
}

std::string ProcessesSection() {
    std::string text = "processes:\n";
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int listed = 0;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (listed++ == kMostListed) text += "  ...\n";
        if (listed > kMostListed) continue;
        text += "  process " + std::to_string(entry.th32ProcessID) + "  " + FromWide(entry.szExeFile);
        if (entry.th32ProcessID == GetCurrentProcessId()) text += "  (this process)";
        text += '\n';
    }
    return text;
}

std::string ProcessorName() {
    wchar_t name[256] = L"";
    // The size is in bytes, not characters, as the registry call expects.
    DWORD size = sizeof name;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                     RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS ||
        name[0] == L'\0') {
        return "unknown";
    }
    std::string text = FromWide(name);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string OperatingSystem() {
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real version, while GetVersionEx may give an older one to a
    // program whose manifest does not name the newer system.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return "unknown";
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + " build " + std::to_string(version.dwBuildNumber) +
                       (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? " x86-64" : "");
    using WineVersionCall = const char*(CDECL*)();
    // Wine's ntdll exports this function and Windows' does not, so finding it tells the two apart.
    const auto wineVersion = reinterpret_cast<WineVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (wineVersion != nullptr) text += std::string(" (Wine ") + wineVersion() + ")";
    return text;
}

std::string HardwareSection() {
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    std::string text = "hardware:\n";
    text += Line("  processor", ProcessorName());
    // Counting over all groups matters on machines with more than 64 logical processors, which
    // Windows splits into groups.
    text += Line("  logical cores", std::to_string(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    // Bytes to units of 1024: 17179869184 becomes 16777216 kB.
    text += Line("  physical memory", std::to_string(memory.ullTotalPhys >> 10) + " kB");
    text += Line("  free memory", std::to_string(memory.ullAvailPhys >> 10) + " kB");
    text += Line("  operating system", OperatingSystem());
    text += Line("  ANSI code page", std::to_string(GetACP()));
    text += Line("  OEM code page", std::to_string(GetOEMCP()));
    return text;
}

}  // namespace

// The context is a copy because each step overwrites it with the caller's registers. The first
// entry is the address in Rip itself, the later ones are return addresses.
std::vector<void*> WalkStack(CONTEXT context) {
    std::vector<void*> frames;
    while (frames.size() < kMaxFrames && context.Rip != 0) {
        frames.push_back(reinterpret_cast<void*>(context.Rip));
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A function without unwind data keeps nothing on the stack but its return address.
            DWORD64 returnAddress = 0;
            if (!ReadOwnMemory(context.Rsp, &returnAddress, sizeof returnAddress)) break;
            // Does what the function's own return would do: takes the address from the top of the
            // stack and moves the stack pointer 8 bytes up.
            context.Rip = returnAddress;
            context.Rsp += sizeof returnAddress;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 establisherFrame = 0;
        // Replaces context with the registers of the calling function. With this flag no exception
        // handler is looked for, so the walk only restores registers.
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisherFrame,
                         nullptr);
    }
    return frames;
}

std::string StackSection(const std::vector<void*>& frames) {
    if (frames.empty()) return "stack where raised:\n  not recorded for this kind of exception\n";
    std::string text = "stack where raised:\n";
    // The system's walk may run past the thread's first frame into nulls.
    for (std::size_t i = 0; i < frames.size() && frames[i] != nullptr; ++i) {
        text += "  #" + std::to_string(i) + " " + DescribeAddress(frames[i]) + "\n";
    }
    const SymbolTable& table = SymbolTable::Program();
    text += table.Loaded() ? "  (the program's functions named from " + table.FileName() +
                                 ", made from its symbol table at build time; other modules' from DbgHelp)\n"
                           : "  (no " + table.FileName() + " beside the program: its own functions are not named)\n";
    return text;
}

// Looks for the C++ runtime's __cxa_throw and returns the frame after it, which is where the
// throwing function would go on. It depends on that function being nameable, so null can also mean
// that its module gave no name.
void* ThrowingCall(const std::vector<void*>& frames) {
    // Written as i + 1 < size so that the next frame exists and an empty list does not wrap round
    // below zero.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const auto name = FunctionName(frames[i]);
        // The plus sign that ends the name keeps out longer ones such as
        // __cxa_throw_bad_array_new_length.
        if (name && name->starts_with("__cxa_throw+")) return frames[i + 1];
    }
    return nullptr;
}

// Without a context the code section is left out as well. registersNote goes straight into the
// heading, so with a context it must not be null; an empty text adds nothing.
std::string RaisePointSections(const CONTEXT* context, const char* registersNote, const void* code, CodeMark mark) {
    if (context == nullptr) return "registers where raised:\n  not recorded for this exception\n";
    const std::pair<const char*, DWORD64> registers[] = {
        {"rax", context->Rax}, {"rbx", context->Rbx},       {"rcx", context->Rcx}, {"rdx", context->Rdx},
        {"rsi", context->Rsi}, {"rdi", context->Rdi},       {"rbp", context->Rbp}, {"rsp", context->Rsp},
        {"r8", context->R8},   {"r9", context->R9},         {"r10", context->R10}, {"r11", context->R11},
        {"r12", context->R12}, {"r13", context->R13},       {"r14", context->R14}, {"r15", context->R15},
        {"rip", context->Rip}, {"eflags", context->EFlags},
    };
    std::string text = std::string("registers where raised") + registersNote + ":\n";
    for (const auto& [name, value] : registers) {
        std::string padded = name;
        // The longest name, eflags, has six letters, so one space is left before its value.
        padded.resize(7, ' ');
        text += "  " + padded + Hex(value, 16) + "\n";
    }
    if (code == nullptr) return text + "\ncode where raised:\n  not available\n";
    text += "\ncode where raised, at " + ModuleOffset(code) + ":\n";
    // No disassembler builds with MinGW: the bytes around the address, the
    // line marked ">" starting at it.
    text += mark == CodeMark::CallReturnsTo
                ? "  (code bytes, no disassembly; the raising call ends where the marked line starts)\n"
                : "  (code bytes, no disassembly; the faulting instruction starts the marked line)\n";
    const auto address = reinterpret_cast<std::uint64_t>(code);
    for (int line = -kListingLinesBefore; line < kListingLinesAfter; ++line) {
        // A negative line wraps round as an unsigned number and the sum wraps back: line -3 adds
        // -24 and gives address - 24.
        const std::uint64_t from = address + static_cast<std::uint64_t>(line * kListingBytesPerLine);
        unsigned char bytes[kListingBytesPerLine];
        // An unreadable line is dropped alone, so code at the very start of a mapped page still
        // shows the lines that follow.
        if (!ReadOwnMemory(from, bytes, sizeof bytes)) continue;
        text += (line == 0 ? "> " : "  ") + Hex(from) + " ";
        for (const unsigned char byte : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            text += hex;
        }
        text += '\n';
    }
    return text;
}

// Each section ends with a line break, so the one added between them makes an empty line.
std::string SystemSections() {
    return ThreadsSection() + "\n" + ModulesSection() + "\n" + ProcessesSection() + "\n" + HardwareSection();
}

}  // namespace corvane::reporter::win32
