#include "reporter/windows/crash_reporter.h"

#include <bcrypt.h>
#include <commctrl.h>
#include <dbghelp.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/version.h"
#include "platform/windows/wide_text.h"
#include "reporter/checksum_marker.h"
#include "reporter/exception_text.h"
#include "reporter/windows/report_log.h"

namespace corvane::reporter::win32 {
namespace {

constexpr char kReportStartLine[] = "======== Corvane bug report ========\n";
constexpr std::size_t kReportFileLimit = 100000;
constexpr wchar_t kErrorText[] = L"An error occurred in the application.";
constexpr wchar_t kSendFailedText[] = L"Sorry, sending the bug report didn't work.";
constexpr char kMailSubject[] = "bug report";
constexpr char kMailBody[] = "please find the bug report attached";
constexpr UINT kEndedByReporter = 1;

// What GCC's unwinder raises for a C++ throw on Windows (x86-64 SEH).
constexpr DWORD kGccThrow = 0x20474343;
constexpr USHORT kMaxFrames = 62;

struct ChecksumMarker {
    char magic[kChecksumMagicSize];
    unsigned char checksum[kChecksumSize];
};

// Filled in after linking by the build's checksum step; volatile so the
// compiler reads what the file holds instead of the zeros written here.
[[gnu::used]] volatile const ChecksumMarker kMarker = {CORVANE_CHECKSUM_MAGIC, {}};

// The stack of the latest exception raised on this thread, noted where it
// was raised: by the time a handler reports it, the stack has unwound.
thread_local std::array<void*, kMaxFrames> thrownFrames{};
thread_local USHORT thrownFrameCount = 0;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::wstring ProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (1LL << 30)) return std::nullopt;
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
         read != content.size())) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::array<unsigned char, kChecksumSize>> Sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return std::nullopt;
    std::optional<std::array<unsigned char, kChecksumSize>> digest;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
        std::array<unsigned char, kChecksumSize> result{};
        if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0) >= 0 &&
            BCryptFinishHash(hash, result.data(), static_cast<ULONG>(result.size()), 0) >= 0) {
            digest = result;
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

enum class FileCheck { Intact, Corrupt, NotRecorded };

FileCheck CheckProgramFile(const std::wstring& path) {
    bool recorded = false;
    for (std::size_t i = 0; i < kChecksumSize; ++i) recorded = recorded || kMarker.checksum[i] != 0;
    if (!recorded) return FileCheck::NotRecorded;
    std::optional<std::string> content = ReadWholeFile(path);
    if (!content) return FileCheck::Corrupt;
    std::string magic(kChecksumMagicSize, '\0');
    for (std::size_t i = 0; i < kChecksumMagicSize; ++i) magic[i] = kMarker.magic[i];
    const std::size_t first = content->find(magic);
    if (first == std::string::npos || content->find(magic, first + 1) != std::string::npos) return FileCheck::Corrupt;
    const std::size_t slot = first + magic.size();
    if (slot + kChecksumSize > content->size()) return FileCheck::Corrupt;
    const std::string recordedSum = content->substr(slot, kChecksumSize);
    content->replace(slot, kChecksumSize, kChecksumSize, '\0');
    const auto actual = Sha256(*content);
    if (!actual) return FileCheck::Corrupt;
    return std::equal(actual->begin(), actual->end(), recordedSum.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })
               ? FileCheck::Intact
               : FileCheck::Corrupt;
}

LONG CALLBACK NoteThrowSite(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == kGccThrow) {
        thrownFrameCount = CaptureStackBackTrace(1, kMaxFrames, thrownFrames.data(), nullptr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// "#3 0x... module+0xoff (function+0xoff)" for each frame, through DbgHelp.
std::string SymbolisedStack(const std::vector<void*>& frames) {
    HANDLE process = GetCurrentProcess();
    static const bool symbolsReady = [process] {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return SymInitialize(process, nullptr, TRUE) != FALSE;
    }();
    std::ostringstream out;
    for (std::size_t i = 0; i < frames.size() && frames[i] != nullptr; ++i) {
        const auto address = reinterpret_cast<std::uint64_t>(frames[i]);
        out << "  #" << i << ' ' << Hex(address);
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)) {
            wchar_t modulePath[MAX_PATH] = L"";
            GetModuleFileNameW(module, modulePath, MAX_PATH);
            out << ' ' << platform::FromWide(std::filesystem::path(modulePath).filename().wstring()) << '+'
                << Hex(address - reinterpret_cast<std::uint64_t>(module));
        }
        if (symbolsReady) {
            alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 512];
            auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
            symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
            symbol->MaxNameLen = 511;
            DWORD64 displacement = 0;
            if (SymFromAddr(process, address, &displacement, symbol)) {
                out << " (" << Demangle(symbol->Name) << '+' << Hex(displacement) << ')';
            }
        }
        out << '\n';
    }
    return out.str();
}

// The stack where the error was raised: the one the program's own errors
// carry, or the one noted when the latest exception was thrown.
std::vector<void*> ThrowStack(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const corvane::Error& raised) {
        if (!raised.Stack().empty()) return raised.Stack();
    } catch (...) {}
    return std::vector<void*>(thrownFrames.begin(), thrownFrames.begin() + thrownFrameCount);
}

std::string Line(const char* name, const std::string& value) {
    std::string line = name;
    line.resize(19, ' ');
    return line + ": " + value + "\n";
}

std::string WindowsVersion() {
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return "unknown";
    std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + " build " + std::to_string(version.dwBuildNumber);
    using WineVersionCall = const char*(CDECL*)();
    const auto wineVersion = reinterpret_cast<WineVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (wineVersion != nullptr) text += std::string(" (Wine ") + wineVersion() + ")";
    return text;
}

// The program and the machine; nothing of the user's: no environment, no
// names of the user's files beyond what the error message holds.
std::string DescriptionSection() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    std::string text = "machine:\n";
    text += Line("  system", WindowsVersion());
    text += Line("  processors", std::to_string(system.dwNumberOfProcessors));
    text += Line("  architecture", system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x86-64" : "other");
    text += Line("  physical memory", std::to_string(memory.ullTotalPhys >> 20) + " MiB");
    text += Line("  memory load", std::to_string(memory.dwMemoryLoad) + " %");
    text += Line("  ANSI code page", std::to_string(GetACP()));
    text += Line("  OEM code page", std::to_string(GetOEMCP()));
    return text;
}

std::string ReportHeader() {
    const std::time_t now = std::time(nullptr);
    char when[32] = "unknown";
    std::tm utc{};
    if (gmtime_s(&utc, &now) == 0) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::string text = kReportStartLine;
    text += Line("date/time", when);
    text += Line("program", kProductName);
    text += Line("version", kVersion);
    text += Line("program file", platform::FromWide(std::filesystem::path(ProgramFile()).filename().wstring()));
    text += Line("process id", std::to_string(GetCurrentProcessId()));
    return text;
}

std::string BuildReport(const std::string& errorType, const std::string& message, const std::vector<void*>& stack) {
    std::string text = ReportHeader();
    text += Line("exception class", errorType);
    text += Line("exception message", message);
    text += "\nstack where raised:\n";
    text += stack.empty() ? std::string("  not recorded for this kind of exception\n") : SymbolisedStack(stack);
    text += '\n';
    text += DescriptionSection();
    text += '\n';
    return text;
}

// %LOCALAPPDATA%\Corvane
std::wstring ReportFolder() {
    wchar_t* raw = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> localAppData(raw, CoTaskMemFree);
    if (FAILED(found) || raw == nullptr) throw std::runtime_error("The local application data folder is unknown.");
    return std::wstring(localAppData.get()) + L"\\" + platform::ToWide(kProductName);
}

// A security descriptor that gives the current user, and nobody else, full
// access; for a folder its files and sub-folders inherit it.
std::unique_ptr<void, LocalFreer> PrivateDescriptor(bool forFolder) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return nullptr;
    wchar_t* rawSid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) return nullptr;
    const std::unique_ptr<void, LocalFreer> sid(rawSid);
    std::wstring sddl = L"D:P(A;";
    sddl += forFolder ? L"OICI" : L"";
    sddl += L";FA;;;";
    sddl += rawSid;
    sddl += L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<void, LocalFreer>(descriptor);
}

std::string SystemMessage(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    const std::unique_ptr<void, LocalFreer> owned(raw);
    std::wstring text = length > 0 ? std::wstring(raw, length) : L"error " + std::to_wstring(code);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return platform::FromWide(text);
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " " + SystemMessage(GetLastError()));
}

// Writes content to path through a private temporary file next to it that
// then takes the name in one step: the file is never half-written, and
// whatever stood at the name (a link included) is replaced, not written through.
void ReplaceWithPrivateFile(const std::wstring& folder, const std::wstring& path, const std::string& content) {
    const auto descriptor = PrivateDescriptor(false);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    {
        const UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, descriptor ? &attributes : nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE)
            Fail("The report could not be written in \"" + platform::FromWide(folder) + "\".");
        DWORD written = 0;
        if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
            written != content.size() || !FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            SetLastError(error);
            Fail("The report could not be written.");
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        SetLastError(error);
        Fail("The report file could not be replaced.");
    }
}

// The earlier reports, when the name holds this user's plain file; a link
// or anything else there is not read through and gets replaced.
std::string EarlierReports(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK || information.nFileSizeHigh != 0 ||
        information.nFileSizeLow > 4 * kReportFileLimit) {
        return {};
    }
    std::string content(information.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!content.empty() && !ReadFile(file.get(), content.data(), information.nFileSizeLow, &read, nullptr)) return {};
    content.resize(read);
    return content;
}

std::wstring CreatePrivateFolder(const std::wstring& folder) {
    const auto descriptor = PrivateDescriptor(true);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(folder.c_str(), descriptor ? &attributes : nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail("The folder \"" + platform::FromWide(folder) + "\" could not be created.");
    }
    return folder;
}

// Appends the report to bugreport.txt, kept under the size limit; returns
// the path of a copy of this report alone, for the mail's attachment.
std::wstring SaveReport(const std::string& report) {
    const std::wstring folder = CreatePrivateFolder(ReportFolder());
    const std::wstring file = folder + L"\\bugreport.txt";
    ReplaceWithPrivateFile(folder, file,
                           AppendWithinLimit(EarlierReports(file), report, kReportStartLine, kReportFileLimit));
    const std::wstring mailFolder = CreatePrivateFolder(folder + L"\\mail");
    const std::wstring attachment = mailFolder + L"\\bugreport.txt";
    ReplaceWithPrivateFile(mailFolder, attachment, report);
    return attachment;
}

// Simple MAPI's wide structures (mapi.h of MinGW declares the narrow ones only).
struct MapiFileDescW {
    ULONG reserved;
    ULONG flags;
    ULONG position;
    PWSTR pathName;
    PWSTR fileName;
    PVOID fileType;
};
struct MapiRecipDescW {
    ULONG reserved;
    ULONG recipClass;
    PWSTR name;
    PWSTR address;
    ULONG entryIdSize;
    PVOID entryId;
};
struct MapiMessageW {
    ULONG reserved;
    PWSTR subject;
    PWSTR noteText;
    PWSTR messageType;
    PWSTR dateReceived;
    PWSTR conversationId;
    ULONG flags;
    MapiRecipDescW* originator;
    ULONG recipCount;
    MapiRecipDescW* recips;
    ULONG fileCount;
    MapiFileDescW* files;
};
constexpr ULONG kMapiLogonUi = 0x1;
constexpr ULONG kMapiDialog = 0x8;
constexpr ULONG kMapiUserAbort = 1;

// Hands the report to the user's mail program: through Simple MAPI with the
// report attached, or, without a MAPI mail program, as a mailto: address,
// which cannot carry the attachment. Returns whether a mail program took it
// (a cancel in the mail program counts as taken).
bool SendReport(HWND owner, const std::wstring& attachment) {
    std::wstring subject = platform::ToWide(kMailSubject);
    std::wstring body = platform::ToWide(kMailBody);
    if (HMODULE mapi = LoadLibraryW(L"mapi32.dll")) {
        using SendMailCall = ULONG(WINAPI*)(ULONG_PTR, ULONG_PTR, MapiMessageW*, ULONG, ULONG);
        const auto sendMail =
            reinterpret_cast<SendMailCall>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMailW")));
        ULONG result = ~0UL;
        if (sendMail != nullptr && !attachment.empty()) {
            std::wstring path = attachment;
            std::wstring name = L"bugreport.txt";
            MapiFileDescW file{0, 0, ~0UL, path.data(), name.data(), nullptr};
            MapiMessageW message{};
            message.subject = subject.data();
            message.noteText = body.data();
            message.fileCount = 1;
            message.files = &file;
            result = sendMail(0, reinterpret_cast<ULONG_PTR>(owner), &message, kMapiLogonUi | kMapiDialog, 0);
        }
        FreeLibrary(mapi);
        if (result == 0 || result == kMapiUserAbort) return true;
    }
    const std::wstring mailto = L"mailto:?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached";
    return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", mailto.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
           32;
}

bool RestartProgram() {
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring program = ProgramFile();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// A read-only view of the report, modal to owner.
void ShowReportText(HWND owner, const std::string& report) {
    std::wstring text;
    for (const wchar_t c : platform::ToWide(report)) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    static const ATOM viewerClass = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"CorvaneBugReport";
        return RegisterClassExW(&windowClass);
    }();
    HWND viewer =
        CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(viewerClass), L"bug report", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        CW_USEDEFAULT, CW_USEDEFAULT, 720, 480, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (viewer == nullptr) return;
    RECT client{};
    GetClientRect(viewer, &client);
    HWND edit = CreateWindowExW(
        0, WC_EDITW, text.c_str(),
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        0, 0, client.right, client.bottom, viewer, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)), FALSE);
    EnableWindow(owner, FALSE);
    MSG message;
    while (IsWindow(viewer) && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == viewer && message.message == WM_SIZE) MoveWindow(edit, 0, 0, 0, 0, FALSE);
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) DestroyWindow(viewer);
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
}

enum ButtonId : int { SendButton = 100, ShowButton, ContinueButton, RestartButton, CloseButton };

struct DialogState {
    std::string report;
    std::wstring attachment;
    int choice = ContinueButton;
};

HRESULT CALLBACK DialogEvent(HWND dialog, UINT notification, WPARAM wParam, LPARAM, LONG_PTR data) {
    auto* state = reinterpret_cast<DialogState*>(data);
    if (notification != TDN_BUTTON_CLICKED) return S_OK;
    switch (static_cast<int>(wParam)) {
        case SendButton:
            if (!SendReport(dialog, state->attachment)) {
                MessageBoxW(dialog, kSendFailedText, platform::ToWide(kProductName).c_str(), MB_OK | MB_ICONWARNING);
            }
            return S_FALSE;  // the dialog stays
        case ShowButton:
            ShowReportText(dialog, state->report);
            return S_FALSE;
        case RestartButton:
            if (!RestartProgram()) {
                MessageBoxW(dialog, L"The application could not be restarted.", platform::ToWide(kProductName).c_str(),
                            MB_OK | MB_ICONWARNING);
                return S_FALSE;
            }
            state->choice = RestartButton;
            return S_OK;
        default:
            state->choice = static_cast<int>(wParam);
            return S_OK;
    }
}

// The crash dialog: the error and the five choices. Continue, Escape and
// the close box all go on with the program.
int ShowCrashDialog(HWND owner, DialogState& state, const std::wstring& details) {
    using TaskDialogCall = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    const auto taskDialog = reinterpret_cast<TaskDialogCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    const std::wstring title = platform::ToWide(kProductName);
    if (taskDialog == nullptr) {
        MessageBoxW(owner, (std::wstring(kErrorText) + L"\n\n" + details).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return ContinueButton;
    }
    const TASKDIALOG_BUTTON buttons[] = {
        {SendButton, L"send bug report"},          {ShowButton, L"show bug report"},
        {ContinueButton, L"continue application"}, {RestartButton, L"restart application"},
        {CloseButton, L"close application"},
    };
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = kErrorText;
    config.pszContent = details.c_str();
    config.cButtons = static_cast<UINT>(std::size(buttons));
    config.pButtons = buttons;
    config.nDefaultButton = ContinueButton;
    config.pfCallback = DialogEvent;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
    int pressed = 0;
    if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) return ContinueButton;
    return pressed == IDCANCEL ? ContinueButton : state.choice;
}

void Report(HWND owner, const std::string& errorType, const std::string& message, const std::vector<void*>& stack,
            bool canContinue) {
    DialogState state;
    std::wstring details = platform::ToWide(message);
    try {
        state.report = BuildReport(errorType, message, stack);
    } catch (const std::exception& failure) {
        state.report = std::string(kReportStartLine) + Line("exception message", message) +
                       "(the rest of the report could not be gathered: " + failure.what() + ")\n";
    }
    try {
        state.attachment = SaveReport(state.report);
    } catch (const std::exception& failure) {
        details += L"\n\n" + platform::ToWide(failure.what());
    }
    const int choice = ShowCrashDialog(owner, state, details);
    if (choice != ContinueButton || !canContinue) {
        ExitProcess(kEndedByReporter);
    }
}

// A fault that no handler took (an access violation and the like): the
// report, the dialog, and then the program ends whatever the choice, as it
// cannot go on from where it stopped.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* exception) {
    void* frames[kMaxFrames];
    const USHORT count = CaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    Report(nullptr, "system exception " + Hex(record.ExceptionCode),
           "The program stopped at address " + Hex(reinterpret_cast<std::uint64_t>(record.ExceptionAddress)) + ".",
           std::vector<void*>(frames, frames + count), false);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void Install() {
    const std::wstring programFile = ProgramFile();
    if (CheckProgramFile(programFile) == FileCheck::Corrupt) {
        const std::wstring message =
            L"The file \"" + std::filesystem::path(programFile).filename().wstring() + L"\" seems to be corrupt!";
        MessageBoxW(nullptr, message.c_str(), platform::ToWide(kProductName).c_str(), MB_OK | MB_ICONERROR);
        ExitProcess(kEndedByReporter);
    }
    AddVectoredExceptionHandler(1, NoteThrowSite);
    SetUnhandledExceptionFilter(OnUnhandledFault);
}

void ReportException(std::exception_ptr error, HWND owner) {
    try {
        Report(owner, ExceptionType(error), ExceptionMessage(error), ThrowStack(error), true);
    } catch (...) {
        MessageBoxW(owner, kErrorText, platform::ToWide(kProductName).c_str(), MB_OK | MB_ICONERROR);
    }
}

}  // namespace corvane::reporter::win32
