// Checks of the Windows platform layer that need the Windows API, run under
// Wine: text crosses the UTF-16 boundary losslessly (lone surrogates
// included), long paths get the "\\?\" prefix after Windows' own clean-up,
// the listing takes every entry the search returns, the safe write keeps a
// replaced file's attributes and leaves nothing behind when it is not
// committed, and threads held at the batch run's start gate all go when it
// opens. A lost wake-up hangs the program; the test running it has a deadline.
//
//   platform_check.exe <empty folder>    prints each failure; exit status 0 when none

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/start_gate.h"
#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "common/wide_text.h"
#include "platform/windows/name_paths.h"

namespace {

using corvane::ApiPath;
using corvane::FromWide;
using corvane::ToWide;
using corvane::platform::FileError;
using corvane::platform::Folder;
using corvane::platform::InputFile;
using corvane::platform::OutputFile;
using corvane::platform::OutputFolderLock;

int failures = 0;

std::string Hex(std::wstring_view text) {
    std::string out;
    char unit[8];
    for (const wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

void Expect(bool good, const std::string& what) {
    if (good) return;
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
}

// What Windows itself makes of well-formed UTF-16 in UTF-8.
std::string SystemUtf8(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

void EveryUnitComesBack() {
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        const std::wstring texts[] = {
            std::wstring(1, static_cast<wchar_t>(unit)), std::wstring{L'a', static_cast<wchar_t>(unit), L'b'},
            std::wstring{static_cast<wchar_t>(unit), static_cast<wchar_t>(0xDC00 + unit % 0x400)},
            std::wstring{static_cast<wchar_t>(0xD800 + unit % 0x400), static_cast<wchar_t>(unit)}};
        for (const std::wstring& text : texts) {
            const std::wstring back = ToWide(FromWide(text));
            if (back != text) Expect(false, "round trip of " + Hex(text) + "gave " + Hex(back));
        }
    }
}

void WellFormedTextIsPlainUtf8() {
    const std::wstring texts[] = {L"plain", L"Gr\u00FC\u00DFe \u65E5\u672C", L"\U0001F600 \U0010FFFF", L""};
    for (const std::wstring& text : texts) Expect(FromWide(text) == SystemUtf8(text), "UTF-8 of " + Hex(text));
    // A lone surrogate keeps its three-byte form, which well-formed UTF-8 never has.
    Expect(FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))) == "\xED\xA0\x80", "lone high surrogate");
}

void IllFormedBytesBecomeReplacementCharacters() {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"a\x80"
         "b",
         L"a\uFFFDb"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xE6\x97", L"\uFFFD\uFFFD"},                      // cut off
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const Case& c : cases) Expect(ToWide(c.bytes) == c.text, "ToWide of ill-formed " + Hex(ToWide(c.bytes)));
}

void LongPathsGetThePrefix() {
    const std::string shortPath = "C:\\data/in\\..\\a.txt";
    Expect(ApiPath(shortPath) == L"C:\\data/in\\..\\a.txt", "a short path stays as it is");
    const std::string folder(120, 'x');
    const std::wstring wideFolder(120, L'x');
    Expect(ApiPath("C:\\" + folder + "/" + folder + "\\skip\\..\\a.txt") ==
               L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt",
           "long drive path: " + FromWide(ApiPath("C:\\" + folder + "/" + folder + "\\skip\\..\\a.txt")));
    Expect(ApiPath("\\\\server\\share\\" + folder + "\\" + folder + "\\a.txt") ==
               L"\\\\?\\UNC\\server\\share\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt",
           "long UNC path");
    const std::wstring prefixed = L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt";
    Expect(ApiPath(FromWide(prefixed)) == prefixed, "a prefixed path stays as it is");
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    OutputFile output(path);
    output.Write(bytes);
    output.Commit();
}

std::string ReadWhole(const std::string& path) {
    const std::size_t nameStart = path.find_last_of('\\') + 1;
    const Folder folder = Folder::Open(path.substr(0, nameStart));
    InputFile input(folder, path.substr(nameStart));
    std::string bytes;
    char buffer[4096];
    while (const std::size_t got = input.Read(buffer, sizeof buffer)) bytes.append(buffer, got);
    return bytes;
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()); }

void ListingTakesEveryEntry(const std::string& folder) {
    CreateDirectoryW(ToWide(folder + "\\list").c_str(), nullptr);
    CreateDirectoryW(ToWide(folder + "\\list\\sub").c_str(), nullptr);
    WriteWhole(folder + "\\list\\a.txt", "a");
    WriteWhole(folder + "\\list\\hidden.txt", "h");
    SetFileAttributesW(ToWide(folder + "\\list\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    const Folder list = Folder::Open(folder + "\\list\\");
    std::vector<std::string> names = list.List("*", false, {}).matches;
    std::sort(names.begin(), names.end());
    Expect(names == std::vector<std::string>{".", "..", "a.txt", "hidden.txt", "sub"},
           "the listing holds \".\", \"..\", the hidden file and the sub-folder");
    Expect(list.HoldsRegularFile("hidden.txt") && !list.HoldsRegularFile("sub") && !list.HoldsRegularFile("."),
           "the file test passes hidden files and fails folders");
    Expect(list.List("", false, {}).matches.empty() &&
               Folder::Open(folder + "\\").List("list", false, {}).matches == std::vector<std::string>{"list"},
           "empty pattern, bare folder");
}

void ReplacedFileKeepsItsAttributes(const std::string& folder) {
    const std::string path = folder + "\\kept.txt";
    WriteWhole(path, "old");
    SetFileAttributesW(ToWide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteWhole(path, "new");
    Expect(ReadWhole(path) == "new", "the replacing content is in place");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    Expect((Attributes(path) & kept) == kept, "hidden and system stay set on the replaced file");
}

void UncommittedWriteLeavesTheOldFile(const std::string& folder) {
    const std::string path = folder + "\\rolled-back.txt";
    WriteWhole(path, "old");
    {
        OutputFile output(path);
        output.Write("never committed");
    }
    Expect(ReadWhole(path) == "old", "the old content stays");
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(ToWide(folder + "\\*.tmp").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    Expect(search == INVALID_HANDLE_VALUE, "no temporary file is left");
}

// One run per output folder, whatever path names it; a temporary file left
// by a killed run goes when the next run takes the folder.
void OutputFolderLockIsExclusive(const std::string& folder) {
    const std::string locked = folder + "\\locked";
    CreateDirectoryW(ToWide(locked).c_str(), nullptr);
    const std::string abandoned = locked + "\\.corvane-0123456789abcdef.tmp";
    WriteWhole(abandoned, "left by a killed run");
    bool refused = false;
    {
        const OutputFolderLock lock(Folder::Open(locked + "\\"));
        Expect(Attributes(abandoned) == INVALID_FILE_ATTRIBUTES, "an abandoned temporary file is removed");
        try {
            const OutputFolderLock second(Folder::Open(folder + "\\.\\LOCKED\\"));
        } catch (const FileError& error) {
            refused = std::string(error.what()).ends_with("\" is in use by another conversion.");
        }
    }
    Expect(refused, "a second lock on the same folder, by another path, is refused");
    try {
        const OutputFolderLock again(Folder::Open(locked + "\\"));
    } catch (const FileError&) {
        Expect(false, "the lock is free again once released");
    }
}

void FailuresNameTheFile(const std::string& folder) {
    const std::string missing = folder + "\\missing.txt";
    std::string message;
    try {
        InputFile input(Folder::Open(folder + "\\"), "missing.txt");
    } catch (const FileError& error) {
        message = error.what();
        Expect(error.ErrorNumber() == ERROR_FILE_NOT_FOUND, "the error code is kept");
        Expect(error.Code() == std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()),
               "the code is the system's own, in the system category");
    }
    Expect(message == "Cannot open file \"" + missing + "\". " + corvane::platform::SystemMessage(ERROR_FILE_NOT_FOUND),
           "open error: " + message);
}

// A folder that cannot be opened says whether it is missing or no folder (a
// file on the way makes it missing), and which error a file created in it
// gets: the one creating that file really gives.
void FolderOpenErrorsTellWhatIsThere(const std::string& folder) {
    WriteWhole(folder + "\\file", "x");
    struct Case {
        std::string prefix;
        corvane::platform::FolderProblem problem;
    };
    const Case cases[] = {{folder + "\\missing\\", corvane::platform::FolderProblem::Missing},
                          {folder + "\\missing\\deeper\\", corvane::platform::FolderProblem::Missing},
                          {folder + "\\file\\", corvane::platform::FolderProblem::NotAFolder},
                          {folder + "\\file\\deeper\\", corvane::platform::FolderProblem::Missing}};
    for (const Case& c : cases) {
        int creationError = 0;
        try {
            const OutputFile output(c.prefix + "a.txt");
        } catch (const FileError& error) {
            creationError = error.ErrorNumber();
        }
        try {
            corvane::platform::Folder::Open(c.prefix);
            Expect(false, c.prefix + " opens");
        } catch (const corvane::platform::FolderOpenError& error) {
            Expect(error.Problem() == c.problem, c.prefix + ": the problem found");
            Expect(error.FileCreationError() == creationError, c.prefix + ": the error of a file created there is " +
                                                                   std::to_string(creationError) + ", not " +
                                                                   std::to_string(error.FileCreationError()));
        }
    }
    DeleteFileW(ToWide(folder + "\\file").c_str());
}

// Names a listing returns that the path clean-up would change reach their
// own files through the "\\?\" prefix; other names keep the plain path.
void ListedNamesReachTheirOwnFiles(const std::string& folder) {
    struct Case {
        const char* name;
        bool verbatim;
    };
    const Case cases[] = {
        {"NUL", true},         {"aux.txt", true}, {"COM1.txt", true},     {"con.txt", true},      {"lpt1", true},
        {"prn.TXT", true},     {"trail.", true},  {"trail ", true},       {"nul .txt", true},     {"com0", true},
        {"COM\xC2\xB9", true}, {"conin$", true},  {"console.txt", false}, {"com10", false},       {"lpt", false},
        {"a.txt", false},      {".", false},      {"..", false},          {"nul-not.txt", false}, {"x.nul", false},
    };
    for (const Case& c : cases) {
        Expect(corvane::platform::NeedsVerbatimPath(c.name) == c.verbatim, std::string("verbatim: ") + c.name);
    }
    Expect(corvane::platform::ApiPathOfName("C:\\data\\", "con.txt") == L"\\\\?\\C:\\data\\con.txt",
           "a device name gets the prefix");
    Expect(corvane::platform::ApiPathOfName("\\\\server\\share\\", "trail.") == L"\\\\?\\UNC\\server\\share\\trail.",
           "on a share too");
    Expect(corvane::platform::ApiPathOfName("in\\", "a.txt") == L"in\\a.txt", "a plain name stays relative");
    // The file layer writes, reads and replaces such names as the files they are.
    CreateDirectoryW(ToWide(folder + "\\devices").c_str(), nullptr);
    const corvane::platform::Folder devices = corvane::platform::Folder::Open(folder + "\\devices\\");
    for (const char* name : {"con.txt", "trail.", "NUL"}) {
        for (const char* content : {"first", "second"}) {
            OutputFile output(devices, name, 0666);
            output.Write(content);
            output.Commit();
        }
        InputFile input(devices, name);
        char buffer[16];
        const std::size_t got = input.Read(buffer, sizeof buffer);
        Expect(input.IsRegularFile() && std::string(buffer, got) == "second", std::string("written and read: ") + name);
        Expect(devices.HoldsRegularFile(name), std::string("a regular file: ") + name);
    }
}

// Windows takes names that differ only in case for one name, by the file
// systems' rule (no language's): the key says which do.
void NameKeysIgnoreCase() {
    using corvane::platform::NameKey;
    Expect(corvane::platform::kNamesIgnoreCase, "names ignore case on Windows");
    Expect(NameKey("A.txt") == NameKey("a.txt"), "ASCII letters");
    Expect(NameKey("\xC3\x84rger.txt") == NameKey("\xC3\xA4rger.txt"), "letters outside ASCII");
    Expect(NameKey("a.txt") != NameKey("b.txt") && NameKey("stra\xC3\x9F"
                                                           "e") != NameKey("strasse"),
           "different names stay apart");
}

// A process that ends before committing (a second Ctrl-C, a kill) leaves no
// temporary file behind, and the old file as it was: the temporary file
// deletes itself when the process's handles close.
void AbandonedOutputDeletesItself(const std::string& folder) {
    const std::string path = folder + "\\abandoned.txt";
    WriteWhole(path, "old");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --abandon \"" + ToWide(path) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Expect(false, "starting the abandoning process");
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Expect(exitCode == 3, "the abandoning process ended as planned");
    Expect(ReadWhole(path) == "old", "the old content stays when the process ends before committing");
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(ToWide(folder + "\\.corvane-*.tmp").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    Expect(search == INVALID_HANDLE_VALUE, "no temporary file is left by a process that ended before committing");
}

// The child of AbandonedOutputDeletesItself: writes and ends at once, no destructor run.
[[noreturn]] void WriteAndAbandon(const std::string& path) {
    auto* output = new OutputFile(path);  // never deleted: the process ends first
    output->Write(std::string(1 << 20, 'x'));
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);
}

// The arguments as UTF-8, from the UTF-16 command line.
std::vector<std::string> Arguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                  &LocalFree);
    std::vector<std::string> result;
    for (int i = 1; arguments && i < count; ++i) result.push_back(FromWide(arguments.get()[i]));
    return result;
}

}  // namespace

// Fresh threads each round, since the open races with threads that are about
// to wait. std::atomic::wait lost that race about once in 3,000 such rounds
// under Wine, so this catches a gate that can lose it only now and then; a
// thread takes some milliseconds to start under Wine, which limits the rounds.
void StartGateReleasesEveryThread() {
    constexpr int kRounds = 1'000;
    constexpr int kHelpers = 3;
    std::atomic<int> released = 0;
    for (int round = 0; round < kRounds; ++round) {
        corvane::StartGate gate;
        std::vector<std::jthread> helpers;
        for (int i = 0; i < kHelpers; ++i) {
            helpers.emplace_back([&gate, &released] {
                gate.WaitOpen();
                ++released;
            });
        }
        gate.Open();
    }
    Expect(released == kRounds * kHelpers, "threads released by the start gate");
}

// Fails every call of one kind with ERROR_ACCESS_DENIED.
class FailCall : public corvane::platform::internal::FaultInjector {
public:
    explicit FailCall(corvane::platform::internal::Call call) : call_(call) {
        corvane::platform::internal::SetFaultInjector(this);
    }
    ~FailCall() override { corvane::platform::internal::SetFaultInjector(nullptr); }
    FailCall(const FailCall&) = delete;
    FailCall& operator=(const FailCall&) = delete;
    int Before(corvane::platform::internal::Call call, const std::string& /*subject*/) override {
        return call == call_ ? ERROR_ACCESS_DENIED : 0;
    }

private:
    corvane::platform::internal::Call call_;
};

// The fault seam reaches the Windows calls too: each one failed gives its
// error with the system's text for the code, and leaves no file behind.
void FaultSeamFailsEachCall(const std::string& folder) {
    using corvane::platform::internal::Call;
    const std::string seam = folder + "\\seam";
    CreateDirectoryW(ToWide(seam).c_str(), nullptr);
    WriteWhole(seam + "\\in.txt", "input");
    WriteWhole(seam + "\\old.txt", "old");
    const auto write = [&](const char* name) {
        const Folder seamFolder = Folder::Open(seam + "\\");
        OutputFile output(seamFolder, name, 0666);
        output.Write("new");
        output.Commit();
    };
    const auto read = [&] {
        InputFile input(Folder::Open(seam + "\\"), "in.txt");
        char buffer[16];
        input.Read(buffer, sizeof buffer);
    };
    struct Case {
        const char* name;
        Call call;
        std::function<void()> work;
        std::string message;
    };
    const std::string denied = ". " + corvane::platform::SystemMessage(ERROR_ACCESS_DENIED);
    const Case cases[] = {
        {"open folder", Call::OpenFolder, [&] { Folder::Open(seam + "\\"); },
         "Cannot open folder \"" + seam + "\"" + denied},
        {"make folder", Call::MakeFolder, [&] { Folder::Open(seam + "\\").MakeSub("sub", 0777); },
         "Cannot create folder \"" + seam + "\\sub\"" + denied},
        {"list folder", Call::ListFolder, [&] { Folder::Open(seam + "\\").List("*", false, {}); },
         "Cannot open folder \"" + seam + "\"" + denied},
        {"open input", Call::OpenInput, read, "Cannot open file \"" + seam + "\\in.txt\"" + denied},
        {"read", Call::Read, read, "Cannot read file \"" + seam + "\\in.txt\"" + denied},
        {"create output", Call::CreateNamed, [&] { write("new.txt"); },
         "Cannot create file \"" + seam + "\\new.txt\"" + denied},
        {"write", Call::Write, [&] { write("new.txt"); }, "Cannot write file \"" + seam + "\\new.txt\"" + denied},
        {"flush", Call::Fsync, [&] { write("old.txt"); }, "Cannot write file \"" + seam + "\\old.txt\"" + denied},
        {"rename", Call::Rename, [&] { write("old.txt"); }, "Cannot create file \"" + seam + "\\old.txt\"" + denied},
    };
    for (const Case& c : cases) {
        std::string message = "no error";
        {
            const FailCall failing(c.call);
            try {
                c.work();
            } catch (const FileError& error) {
                message = error.what();
                Expect(error.ErrorNumber() == ERROR_ACCESS_DENIED, std::string("the code is kept: ") + c.name);
            }
        }
        Expect(message == c.message, std::string(c.name) + ": " + message);
        std::vector<std::string> names = Folder::Open(seam + "\\").List("*", false, {}).matches;
        std::sort(names.begin(), names.end());
        Expect(names == std::vector<std::string>{".", "..", "in.txt", "old.txt"},
               std::string("nothing is left behind: ") + c.name);
        Expect(ReadWhole(seam + "\\old.txt") == "old", std::string("the old file stays: ") + c.name);
    }
    {
        const FailCall failing(Call::StatEntry);
        Expect(!Folder::Open(seam + "\\").HoldsRegularFile("in.txt"), "a failed file test finds no file");
    }
}

int main() {
    const std::vector<std::string> arguments = Arguments();
    if (arguments.size() == 2 && arguments[0] == "--abandon") WriteAndAbandon(arguments[1]);
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: platform_check.exe <empty folder>\n");
        return 2;
    }
    const std::string& folder = arguments[0];
    EveryUnitComesBack();
    WellFormedTextIsPlainUtf8();
    IllFormedBytesBecomeReplacementCharacters();
    LongPathsGetThePrefix();
    ListingTakesEveryEntry(folder);
    ReplacedFileKeepsItsAttributes(folder);
    UncommittedWriteLeavesTheOldFile(folder);
    OutputFolderLockIsExclusive(folder);
    FailuresNameTheFile(folder);
    FolderOpenErrorsTellWhatIsThere(folder);
    ListedNamesReachTheirOwnFiles(folder);
    NameKeysIgnoreCase();
    AbandonedOutputDeletesItself(folder);
    StartGateReleasesEveryThread();
    FaultSeamFailsEachCall(folder);
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
