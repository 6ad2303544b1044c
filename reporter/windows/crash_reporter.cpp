/*
 * Catches and reports the program's errors on Windows. Install checks the program file and sets
 * two hooks: NoteThrowSite, which stores the registers and stack of each first C++ throw in a
 * small shared ring, and OnUnhandledFault for faults nobody handled. ReportException looks up the
 * stored raise point of its exception by the object's address. Both ways of failing meet in
 * Report, which takes the screenshot, builds and saves the text and then shows the crash dialog.
 * After a handled exception the user may continue; after a fault the process ends.
 */
#include "reporter/windows/crash_reporter.h"

#include <bcrypt.h>
#include <commctrl.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/version.h"
#include "common/unique_handle.h"
#include "common/wide_text.h"
#include "reporter/checksum_marker.h"
#include "reporter/exception_text.h"
#include "reporter/report_texts.h"
#include "reporter/windows/report_log.h"
#include "reporter/windows/report_sections.h"
#include "reporter/windows/send_assistant.h"

namespace corvane::reporter::win32 {
namespace {

// The exit code whenever the reporter itself ends the program, be it for a corrupt file at the
// start or after the dialog.
constexpr UINT kEndedByReporter = 1;

// What GCC's unwinder raises for a C++ throw on Windows (x86-64 SEH).
constexpr DWORD kGccThrow = 0x20474343;
// Bounds the frames kept per raise point, so that a RaisePoint is a plain block that can be copied
// under the lock without allocating.
constexpr std::size_t kMaxFrames = 62;

// Two byte arrays leave no room for padding, so in the program file the checksum directly follows
// the magic. CheckProgramFile relies on that.
struct ChecksumMarker {
    char magic[kChecksumMagicSize];
    unsigned char checksum[kChecksumSize];
};

// Filled in after linking by the build's checksum step; volatile so the
// compiler reads what the file holds instead of the zeros written here.
[[gnu::used]] volatile const ChecksumMarker kMarker = {CORVANE_CHECKSUM_MAGIC, {}};

// Frees what Windows allocates with LocalAlloc for the caller: the SID text, the security
// descriptor and the system's message texts.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::wstring ProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A buffer that is too small gives a length equal to its size, not the size needed. The
        // buffer is therefore doubled until the path fits with room to spare: 260, 520, 1040 and
        // so on. An empty path means that the call failed.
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
    if (!file.IsOpen()) return std::nullopt;
    LARGE_INTEGER size{};
    // The limit of 1 GiB also keeps the size within the 32-bit counts that ReadFile and
    // BCryptHashData take.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > (1LL << 30)) return std::nullopt;
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // A short read counts as a failure, since a checksum over part of the file would mean nothing.
    // An empty file is a valid, empty result.
    if (!content.empty() &&
        (!ReadFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
         read != content.size())) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::array<unsigned char, kChecksumSize>> Sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // These calls return an NTSTATUS, where negative values are the failures.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return std::nullopt;
    std::optional<std::array<unsigned char, kChecksumSize>> digest;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
        std::array<unsigned char, kChecksumSize> result{};
        // The cast only satisfies the parameter type; hashing reads the bytes and does not change
        // them.
        if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0) >= 0 &&
            BCryptFinishHash(hash, result.data(), static_cast<ULONG>(result.size()), 0) >= 0) {
            // Set only after both steps have succeeded, so that no half-made digest gets out. The
            // hash is destroyed before the provider it came from is closed, and both happen on
            // failure too.
            digest = result;
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

// NotRecorded is kept apart from Corrupt, so that a build without a recorded checksum still
// starts.
enum class FileCheck { Intact, Corrupt, NotRecorded };

FileCheck CheckProgramFile(const std::wstring& path) {
    bool recorded = false;
    // One byte that is not zero is enough to show that a checksum was filled in.
    for (std::size_t i = 0; i < kChecksumSize; ++i) recorded = recorded || kMarker.checksum[i] != 0;
    if (!recorded) return FileCheck::NotRecorded;
    std::optional<std::string> content = ReadWholeFile(path);
    if (!content) return FileCheck::Corrupt;
    std::string magic(kChecksumMagicSize, '\0');
    // The marker is volatile, so its bytes are copied one at a time instead of being handed to a
    // string function.
    for (std::size_t i = 0; i < kChecksumMagicSize; ++i) magic[i] = kMarker.magic[i];
    const std::size_t first = content->find(magic);
    // The magic has to occur exactly once. With a second occurrence it would be unclear which one
    // the checksum follows.
    if (first == std::string::npos || content->find(magic, first + 1) != std::string::npos) return FileCheck::Corrupt;
    const std::size_t slot = first + magic.size();
    if (slot + kChecksumSize > content->size()) return FileCheck::Corrupt;
    const std::string recordedSum = content->substr(slot, kChecksumSize);
    // The checksum cannot cover its own bytes, so they count as zeros. They are saved in
    // recordedSum first, as this line wipes them from content.
    content->replace(slot, kChecksumSize, kChecksumSize, '\0');
    const auto actual = Sha256(*content);
    if (!actual) return FileCheck::Corrupt;
    // The recorded bytes are plain char and may be negative. Without the cast, 0xF0 would be
    // compared as -16 with 240 and never match.
    return std::equal(actual->begin(), actual->end(), recordedSum.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })
               ? FileCheck::Intact
               : FileCheck::Corrupt;
}

std::string Hex(std::uint64_t value) {
    // Room for "0x", 16 digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Where an exception was raised, noted by the throw: its registers and
// stack. Kept for the latest few throws of any thread and found again by the
// thrown object's address, since a helper thread's error is reported on the
// window's thread.
struct RaisePoint {
    // The key for the search. It is only compared, never followed, as the object may be gone by
    // then.
    const void* object = nullptr;
    CONTEXT context{};
    std::array<void*, kMaxFrames> frames{};
    std::size_t frameCount = 0;
};
std::array<RaisePoint, kKeptRaisePoints> raisePoints;
// Counts up without being reset; the remainder by kKeptRaisePoints picks the slot. With 8 slots,
// the ninth throw overwrites the first. Like the slots themselves, it is guarded by
// raisePointLock.
std::size_t nextRaisePoint = 0;
SRWLOCK raisePointLock = SRWLOCK_INIT;

// Whether the raise is a "throw;" again of a caught exception, which comes
// through the unwinder's rethrow entry, a few frames up from the raise.
bool IsRethrow(const std::vector<void*>& frames) {
    // The frames hold return addresses, which lie a little past the function's start. With the
    // entry at 0x1000, a frame at 0x1012 matches, while 0x1000 itself and 0x1040 do not.
    const auto rethrow = reinterpret_cast<std::uintptr_t>(&_Unwind_Resume_or_Rethrow);
    for (std::size_t i = 0; i < frames.size() && i < 4; ++i) {
        const auto frame = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (frame > rethrow && frame < rethrow + 64) return true;
    }
    return false;
}

// Runs on the throwing thread for every exception in the process, before any catch block is looked
// for. It only takes notes: each path returns EXCEPTION_CONTINUE_SEARCH, so the exception goes on
// as if the handler were not there.
LONG CALLBACK NoteThrowSite(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode != kGccThrow || record.NumberParameters < 1) return EXCEPTION_CONTINUE_SEARCH;
    // The language runtime's exception header; the thrown object follows it.
    const void* object = reinterpret_cast<const char*>(record.ExceptionInformation[0]) + sizeof(_Unwind_Exception);
    // The walk allocates, so it comes before the lock. An exception raised while the lock is held
    // would enter this handler again and wait forever, as an SRW lock cannot be taken twice by one
    // thread.
    const std::vector<void*> frames = WalkStack(*exception->ContextRecord);
    // A rethrow keeps the place of the first throw.
    if (IsRethrow(frames)) return EXCEPTION_CONTINUE_SEARCH;
    AcquireSRWLockExclusive(&raisePointLock);
    RaisePoint& point = raisePoints[nextRaisePoint++ % kKeptRaisePoints];
    point.object = object;
    point.context = *exception->ContextRecord;
    // Deeper stacks are cut to the frames nearest the throw.
    point.frameCount = std::min(frames.size(), point.frames.size());
    std::copy_n(frames.begin(), point.frameCount, point.frames.begin());
    ReleaseSRWLockExclusive(&raisePointLock);
    return EXCEPTION_CONTINUE_SEARCH;
}

std::optional<RaisePoint> FindRaisePoint(const std::exception_ptr& error) {
    const void* object = nullptr;
    try {
        // An exception_ptr does not give out its object's address, so the exception is thrown
        // again and caught by reference. What comes out is the address of the std::exception part,
        // which equals the noted one when that base stands at the start of the object. Other
        // thrown types have no such part and are not looked up.
        std::rethrow_exception(error);
    } catch (const std::exception& raised) {
        object = &raised;
    } catch (...) {
        return std::nullopt;
    }
    std::optional<RaisePoint> found;
    AcquireSRWLockShared(&raisePointLock);
    for (const RaisePoint& point : raisePoints) {
        // Copied out under the lock, since the slot may be overwritten by another thread's throw
        // right after it is released.
        if (point.object == object) found = point;
    }
    ReleaseSRWLockShared(&raisePointLock);
    return found;
}

// The stack where the error was raised: the one the program's own errors
// carry, or the one noted at the throw.
std::vector<void*> ThrowStack(const std::exception_ptr& error, const std::optional<RaisePoint>& point) {
    try {
        std::rethrow_exception(error);
    } catch (const corvane::Error& raised) {
        // The error's own stack comes first. An Error without one, and every other type, falls
        // through to the noted frames, and without those to an empty stack.
        if (!raised.Stack().empty()) return raised.Stack();
    } catch (...) {}
    if (!point) return {};
    return std::vector<void*>(point->frames.begin(), point->frames.begin() + point->frameCount);
}

// A text for a mailto: address: every byte but letters and digits as %XX.
std::wstring UrlEncoded(std::string_view text) {
    std::wstring encoded;
    for (const char c : text) {
        // Made unsigned first, so that the bytes of a UTF-8 sequence come out as 80 to FF and not
        // as negative numbers.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            encoded += static_cast<wchar_t>(byte);
        } else {
            wchar_t escaped[4];
            // Four characters hold the percent sign, two digits and the terminator. "bug report"
            // becomes "bug%20report".
            std::swprintf(escaped, 4, L"%%%02X", byte);
            encoded += escaped;
        }
    }
    return encoded;
}

std::string Line(const char* name, const std::string& value) {
    std::string line = name;
    // Fills the name up to 19 columns so that the colons stand in line, also with the contact
    // lines of report_texts.h. A longer name would be cut here.
    line.resize(19, ' ');
    return line + ": " + value + "\n";
}

std::string ReportHeader() {
    const std::time_t now = std::time(nullptr);
    // Stays "unknown" when the time cannot be split into its parts.
    char when[32] = "unknown";
    std::tm utc{};
    if (gmtime_s(&utc, &now) == 0) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::string text(kReportStartLine);
    text += Line("date/time", when);
    text += Line("program", kProductName);
    text += Line("version", kVersion);
    // Only the file's name goes in, as its folder may contain the name of the user's account.
    text += Line("program file", FromWide(std::filesystem::path(ProgramFile()).filename().wstring()));
    text += Line("process id", std::to_string(GetCurrentProcessId()));
    return text;
}

// The report, section for section as the Linux one: nothing of the user's
// beyond the error message, no environment.
std::string BuildReport(const std::string& errorType, const std::string& message, const std::vector<void*>& stack,
                        const std::string& raisePointSections) {
    std::string text = ReportHeader();
    text += Line("exception class", errorType);
    text += Line("exception message", message);
    text += '\n';
    text += StackSection(stack);
    text += '\n';
    text += raisePointSections;
    text += '\n';
    text += SystemSections();
    text += '\n';
    return text;
}

// %LOCALAPPDATA%\Corvane
std::wstring ReportFolder() {
    wchar_t* raw = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    // Takes ownership before the result is checked, since the memory has to be freed whether or
    // not the call succeeded.
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> localAppData(raw, CoTaskMemFree);
    if (FAILED(found) || raw == nullptr) throw std::runtime_error("The local application data folder is unknown.");
    return std::wstring(localAppData.get()) + L"\\" + ToWide(kProductName);
}

// A security descriptor that gives the current user, and nobody else, full
// access; for a folder its files and sub-folders inherit it.
std::unique_ptr<void, LocalFreer> PrivateDescriptor(bool forFolder) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    // The first call is meant to fail: it only tells the size, which varies with the length of the
    // user's SID.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size)) return nullptr;
    wchar_t* rawSid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) return nullptr;
    const std::unique_ptr<void, LocalFreer> sid(rawSid);
    // For a folder this gives "D:P(A;OICI;FA;;;S-1-...)". P keeps out the entries inherited from
    // the parent folder, OICI passes this one on to files and sub-folders, and FA is full file
    // access. It is the only entry, so no other account is granted anything.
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
    // The system's texts end with a line break, which is trimmed below so that they fit into a
    // sentence. A code without a text gives "error 1234".
    std::wstring text = length > 0 ? std::wstring(raw, length) : L"error " + std::to_wstring(code);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return FromWide(text);
}

// Reads the calling thread's last error, so a caller that cleans up first has to put the error
// back before it calls this.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " " + SystemMessage(GetLastError()));
}

// Writes content to path through a private temporary file next to it that
// then takes the name in one step: the file is never half-written, and
// whatever stood at the name (a link included) is replaced, not written through.
void ReplaceWithPrivateFile(const std::wstring& folder, const std::wstring& path, const std::string& content) {
    const auto descriptor = PrivateDescriptor(false);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // The process id keeps two running copies of the program from writing to the same temporary
    // file. It lies in the target's folder so that the move stays on one volume and is a mere
    // rename.
    const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    {
        // Opened without sharing, so nobody else can open the file while it is written. The handle
        // must be closed before the move below, which would fail on a file open this way; the
        // inner block sees to that.
        const UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, descriptor ? &attributes : nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen()) Fail("The report could not be written in \"" + FromWide(folder) + "\".");
        DWORD written = 0;
        // Flushed so that the content is on the disk before the report's name points to it.
        if (!WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
            written != content.size() || !FlushFileBuffers(file.Get())) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            SetLastError(error);
            Fail("The report could not be written.");
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // DeleteFileW may change the last error, which Fail reads for its message.
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        SetLastError(error);
        Fail("The report file could not be replaced.");
    }
}

// The earlier reports, when the name holds this user's plain file; a link
// or anything else there is not read through and gets replaced.
std::string EarlierReports(const std::wstring& path) {
    // With this flag a link is opened itself, not its target, so the attribute check below can
    // recognise it.
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen()) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    // Anything but a disk file of at most 400000 bytes, four times the report limit, counts as no
    // earlier reports. The high half of the size is checked too, as the low half alone would make
    // a file just over 4 GiB look small.
    if (!GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        GetFileType(file.Get()) != FILE_TYPE_DISK || information.nFileSizeHigh != 0 ||
        information.nFileSizeLow > 4 * kReportFileLimit) {
        return {};
    }
    std::string content(information.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!content.empty() && !ReadFile(file.Get(), content.data(), information.nFileSizeLow, &read, nullptr)) return {};
    content.resize(read);
    return content;
}

std::wstring CreatePrivateFolder(const std::wstring& folder) {
    const auto descriptor = PrivateDescriptor(true);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // The folder is normally there from an earlier report, so ERROR_ALREADY_EXISTS is no failure.
    // An existing folder keeps the permissions it has.
    if (!CreateDirectoryW(folder.c_str(), descriptor ? &attributes : nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail("The folder \"" + FromWide(folder) + "\" could not be created.");
    }
    return folder;
}

struct SavedReport {
    std::wstring file;        // bugreport.txt
    std::wstring mailFolder;  // where the mail's attachments are written
};

// Appends the report to bugreport.txt, kept under the size limit, and makes
// the folder for the mail's attachments.
SavedReport SaveReport(const std::string& report) {
    // The folder has to exist before the file is written in it. Each step throws on failure, so
    // the caller gets either both names or none.
    const std::wstring folder = CreatePrivateFolder(ReportFolder());
    const std::wstring file = folder + L"\\" + ToWide(kReportFileName);
    ReplaceWithPrivateFile(folder, file,
                           AppendWithinLimit(EarlierReports(file), report, kReportStartLine, kReportFileLimit));
    return {file, CreatePrivateFolder(folder + L"\\" + ToWide(kMailFolderName))};
}

// Simple MAPI's wide structures (mapi.h of MinGW declares the narrow ones only).
struct MapiFileDescW {
    // The three structures are read by the mail library as raw memory, so the order and the types
    // of their members must stay as they are.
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

// Hands the attachments to the user's mail program: through Simple MAPI, or,
// without a MAPI mail program, as a mailto: address, which cannot carry them.
// Returns whether a mail program took it (a cancel in the mail program counts
// as taken).
bool HandOverMail(HWND owner, const std::vector<std::wstring>& attachments) {
    std::wstring subject = ToWide(kMailSubject);
    std::wstring body = ToWide(kMailBody);
    if (HMODULE mapi = LoadLibraryW(L"mapi32.dll")) {
        using SendMailCall = ULONG(WINAPI*)(ULONG_PTR, ULONG_PTR, MapiMessageW*, ULONG, ULONG);
        const auto sendMail =
            reinterpret_cast<SendMailCall>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMailW")));
        // Starts as a value that is neither success nor a cancel, so that a missing entry point or
        // an empty list goes on to the mailto: address.
        ULONG result = ~0UL;
        if (sendMail != nullptr && !attachments.empty()) {
            std::vector<std::wstring> paths = attachments;
            std::vector<std::wstring> names;
            // The names are complete before any pointer into them is taken. Growing the vector
            // later could move its strings and leave the pointers in files dangling.
            for (const auto& path : paths) names.push_back(std::filesystem::path(path).filename().wstring());
            std::vector<MapiFileDescW> files;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                // A position of all ones says that the attachment has no place within the message
                // text.
                files.push_back({0, 0, ~0UL, paths[i].data(), names[i].data(), nullptr});
            }
            MapiMessageW message{};
            message.subject = subject.data();
            message.noteText = body.data();
            message.fileCount = static_cast<ULONG>(files.size());
            message.files = files.data();
            result = sendMail(0, reinterpret_cast<ULONG_PTR>(owner), &message, kMapiLogonUi | kMapiDialog, 0);
        }
        FreeLibrary(mapi);
        // Any other result means that no mail was handed over, and the mailto: address is tried.
        if (result == 0 || result == kMapiUserAbort) return true;
    }
    const std::wstring mailto = L"mailto:?subject=" + UrlEncoded(kMailSubject) + L"&body=" + UrlEncoded(kMailBody);
    // ShellExecuteW returns no real handle: values above 32 mean success, the others are error
    // codes.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", mailto.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
           32;
}

bool RestartProgram() {
    // A copy, because CreateProcessW may write into the command line it is given. The program's
    // path is passed separately, so which file starts does not depend on how that line is quoted.
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring program = ProgramFile();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    // Closing the handles does not end the new process; it only lets go of this program's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The viewer's text area fills its client area at every size.
LRESULT CALLBACK ViewerProc(HWND viewer, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        // The first WM_SIZE can arrive while the window is being created and has no text area yet.
        if (HWND edit = GetWindow(viewer, GW_CHILD)) MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    return DefWindowProcW(viewer, message, wParam, lParam);
}

// A read-only view of the report, modal to owner and centred on it.
void ShowReportText(HWND owner, const std::string& report) {
    std::wstring text;
    for (const wchar_t c : ToWide(report)) {
        // The edit control breaks lines only at "\r\n", while the report uses "\n" alone.
        if (c == L'\n') text += L'\r';
        text += c;
    }
    // A window class can be registered only once per process, so the static keeps it for later
    // calls.
    static const ATOM viewerClass = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ViewerProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"CorvaneBugReport";
        return RegisterClassExW(&windowClass);
    }();
    constexpr int kWidth = 720;
    constexpr int kHeight = 480;
    RECT area{};
    // Without an owner the viewer is centred on the screen's work area. For an owner from 100 to
    // 1100 the left edge is 100 + (1000 - 720) / 2 = 240.
    if (owner == nullptr || !GetWindowRect(owner, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    HWND viewer = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(viewerClass), ToWide(kViewerTitle).c_str(),
                                  WS_OVERLAPPEDWINDOW, area.left + (area.right - area.left - kWidth) / 2,
                                  area.top + (area.bottom - area.top - kHeight) / 2, kWidth, kHeight, owner, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (viewer == nullptr) return;
    RECT client{};
    GetClientRect(viewer, &client);
    HWND edit = CreateWindowExW(
        0, WC_EDITW, text.c_str(),
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        0, 0, client.right, client.bottom, viewer, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)), FALSE);
    ShowWindow(viewer, SW_SHOW);
    // Disabling the owner is what makes the viewer modal. It is enabled again only after the loop.
    EnableWindow(owner, FALSE);
    MSG message;
    while (IsWindow(viewer) && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Caught here because the key goes to the text area when that has the focus, so ViewerProc
        // would not see it.
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) DestroyWindow(viewer);
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // WM_QUIT ends this inner loop but is meant for the program's main loop, so it is posted again
    // with its exit code.
    if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
}

// Numbered from 100 to stay clear of the system's own ids such as IDCANCEL, which ShowCrashDialog
// tells apart from these.
enum ButtonId : int { SendButton = 100, ShowButton, ContinueButton, RestartButton, CloseButton };

struct DialogState {
    std::string report;
    SavedReport saved;  // empty when the report could not be saved
    std::optional<Screenshot> screenshot;
    // Continue unless a button says otherwise, so a dialog that ends in some other way does not
    // end the program.
    int choice = ContinueButton;
};

// Writes the mail's attachments; returns their paths.
std::vector<std::wstring> WriteAttachments(const DialogState& state, const AssistantAnswers& answers) {
    const std::wstring& folder = state.saved.mailFolder;
    std::vector<std::wstring> attachments = {folder + L"\\" + ToWide(kReportFileName)};
    // Not a copy of the saved file: this one holds the current report only, with the user's
    // answers added. The name is the same, which is why it lies in the mail folder and not next to
    // bugreport.txt.
    ReplaceWithPrivateFile(folder, attachments.back(), AttachedReport(answers, state.report));
    if (answers.attachScreenshot && state.screenshot) {
        attachments.push_back(folder + L"\\" + ToWide(kScreenshotFileName));
        ReplaceWithPrivateFile(folder, attachments.back(), EightBitPng(*state.screenshot));
    }
    return attachments;
}

// "send bug report": the send assistant, then the mail program; a failure
// says where the report was saved, to send it some other way.
void SendReport(HWND dialog, const DialogState& state) {
    const auto answers = AskSendAssistant(dialog, state.screenshot.has_value());
    // A cancelled assistant is no failure, so no message follows.
    if (!answers) return;
    bool sent = false;
    // Without a mail folder there is nowhere to write the attachments, and the failure text is
    // shown at once.
    if (!state.saved.mailFolder.empty()) {
        try {
            sent = HandOverMail(dialog, WriteAttachments(state, *answers));
        } catch (const std::exception&) {
            sent = false;
        }
    }
    if (sent) return;
    std::string text = kSendFailedText;
    if (!state.saved.file.empty()) {
        std::string saved = kSavedReportText;
        // kSavedReportText has to contain "%1"; replace would throw if the search found nothing.
        saved.replace(saved.find("%1"), 2, FromWide(state.saved.file));
        text += "\n" + saved;
    }
    MessageBoxW(dialog, ToWide(text).c_str(), ToWide(kProductName).c_str(), MB_OK | MB_ICONWARNING);
}

// The program's window to show in a screenshot: the owner, or else the
// first visible top-level window of this process.
HWND ProgramWindow(HWND owner) {
    if (owner != nullptr) return owner;
    HWND found = nullptr;
    // The callback has no captures, as Windows needs a plain function, so the result travels
    // through the LPARAM. Returning FALSE stops the search at the first match.
    EnumWindows(
        [](HWND window, LPARAM result) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Escape and the close box mean "continue application". Some task dialog
// implementations ignore both without a Cancel button, so the dialog's
// cancel command is turned into a click on Continue here.
LRESULT CALLBACK CancelMeansContinue(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        // Posted, not sent, so the click is handled after this message is done. It then reaches
        // DialogEvent like a real click on Continue.
        PostMessageW(dialog, TDM_CLICK_BUTTON, ContinueButton, 0);
        return 0;
    }
    return DefSubclassProc(dialog, message, wParam, lParam);
}

HRESULT CALLBACK DialogEvent(HWND dialog, UINT notification, WPARAM wParam, LPARAM, LONG_PTR data) {
    auto* state = reinterpret_cast<DialogState*>(data);
    // The subclass can be set only once the dialog's window exists, which this notification tells.
    if (notification == TDN_CREATED) SetWindowSubclass(dialog, CancelMeansContinue, 1, 0);
    if (notification != TDN_BUTTON_CLICKED) return S_OK;
    switch (static_cast<int>(wParam)) {
        case SendButton:
            SendReport(dialog, *state);
            // S_FALSE keeps the dialog open after a click and S_OK lets it close. The user can
            // thus view or send the report and still choose how to go on.
            return S_FALSE;  // the dialog stays
        case ShowButton:
            ShowReportText(dialog, state->report);
            return S_FALSE;
        case RestartButton:
            // The new process is started before this one gives up, so after a failure the user
            // still has the dialog and the other choices.
            if (!RestartProgram()) {
                MessageBoxW(dialog, ToWide(kRestartFailedText).c_str(), ToWide(kProductName).c_str(),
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
    // Looked up at run time because only version 6 of the common controls exports it; a direct
    // import would keep the program from starting with an older one. Without it a plain message
    // box shows the error and the answer is Continue.
    const auto taskDialog = reinterpret_cast<TaskDialogCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    const std::wstring title = ToWide(kProductName);
    if (taskDialog == nullptr) {
        MessageBoxW(owner, (ToWide(kErrorText) + L"\n\n" + details).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return ContinueButton;
    }
    // These texts must live until the dialog closes, as the buttons and config only point to them.
    // Their order has to match the button list below.
    const std::wstring captions[] = {ToWide(kSendButtonText), ToWide(kShowButtonText), ToWide(kContinueButtonText),
                                     ToWide(kRestartButtonText), ToWide(kCloseButtonText)};
    const TASKDIALOG_BUTTON buttons[] = {
        {SendButton, captions[0].c_str()},    {ShowButton, captions[1].c_str()},  {ContinueButton, captions[2].c_str()},
        {RestartButton, captions[3].c_str()}, {CloseButton, captions[4].c_str()},
    };
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    const std::wstring errorText = ToWide(kErrorText);
    config.pszMainInstruction = errorText.c_str();
    config.pszContent = details.c_str();
    config.cButtons = static_cast<UINT>(std::size(buttons));
    config.pButtons = buttons;
    config.nDefaultButton = ContinueButton;
    config.pfCallback = DialogEvent;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
    int pressed = 0;
    if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) return ContinueButton;
    // A cancel that gets past the subclass still means Continue. Otherwise the choice noted by
    // DialogEvent counts.
    return pressed == IDCANCEL ? ContinueButton : state.choice;
}

// gatherReport builds the report; a failure there still leaves the header
// and the message.
template <typename GatherReport>
void Report(HWND owner, const std::string& message, GatherReport gatherReport, bool canContinue) {
    DialogState state;
    // The window as it was when the error occurred, before the dialog covers it.
    state.screenshot = CaptureWindow(ProgramWindow(owner));
    std::wstring details = ToWide(message);
    try {
        // Gathering can fail in a program that is already in trouble. The replacement text keeps
        // the start line, by which the report file is later trimmed.
        state.report = gatherReport();
    } catch (const std::exception& failure) {
        state.report = std::string(kReportStartLine) + Line("exception message", message) +
                       "(the rest of the report could not be gathered: " + failure.what() + ")\n";
    }
    try {
        state.saved = SaveReport(state.report);
    } catch (const std::exception& failure) {
        // A report that cannot be saved does not stop the dialog; the reason is added to its text,
        // and state.saved stays empty for SendReport.
        details += L"\n\n" + ToWide(failure.what());
    }
    const int choice = ShowCrashDialog(owner, state, details);
    // Close and Restart both end here; for Restart the new process is already running. Without
    // canContinue every choice ends the program.
    if (choice != ContinueButton || !canContinue) {
        ExitProcess(kEndedByReporter);
    }
}

// A fault that no handler took (an access violation and the like): the
// report, the dialog, and then the program ends whatever the choice, as it
// cannot go on from where it stopped.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const std::string message =
        "The program stopped at address " + Hex(reinterpret_cast<std::uint64_t>(record.ExceptionAddress)) + ".";
    // There is no owner window to name, so ProgramWindow looks for one for the screenshot.
    Report(
        nullptr, message,
        [&] {
            return BuildReport("system exception " + Hex(record.ExceptionCode), message,
                               WalkStack(*exception->ContextRecord),
                               RaisePointSections(exception->ContextRecord, " (at the fault)", record.ExceptionAddress,
                                                  CodeMark::FaultAt));
        },
        false);
    // Formally required: with canContinue false, Report ends in ExitProcess instead of returning.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void Install() {
    const std::wstring programFile = ProgramFile();
    // Comes before the hooks, so a damaged program stops before it does any work. Only Corrupt
    // stops it; NotRecorded passes.
    if (CheckProgramFile(programFile) == FileCheck::Corrupt) {
        const std::wstring message =
            L"The file \"" + std::filesystem::path(programFile).filename().wstring() + L"\" seems to be corrupt!";
        MessageBoxW(nullptr, message.c_str(), ToWide(kProductName).c_str(), MB_OK | MB_ICONERROR);
        ExitProcess(kEndedByReporter);
    }
    // The 1 puts the handler at the front of the list, so it sees a throw before other vectored
    // handlers registered until then.
    AddVectoredExceptionHandler(1, NoteThrowSite);
    SetUnhandledExceptionFilter(OnUnhandledFault);
}

void ReportException(std::exception_ptr error, HWND owner) {
    try {
        // First, before anything here throws and notes a newer raise point.
        const std::optional<RaisePoint> point = FindRaisePoint(error);
        const std::string message = ExceptionMessage(error);
        Report(
            owner, message,
            [&] {
                // The marked call comes from the stack noted at the throw, not from the one an
                // Error carries, because it has to fit the registers shown with it.
                const std::vector<void*> thrown =
                    point ? std::vector<void*>(point->frames.begin(), point->frames.begin() + point->frameCount)
                          : std::vector<void*>();
                return BuildReport(
                    ExceptionType(error), message, ThrowStack(error, point),
                    RaisePointSections(point ? &point->context : nullptr, " (as the system's raise call left them)",
                                       ThrowingCall(thrown), CodeMark::CallReturnsTo));
            },
            true);
    } catch (...) {
        // The last resort when the reporter itself throws. Nothing may leave this function, as its
        // caller is already dealing with an exception that escaped.
        MessageBoxW(owner, ToWide(kErrorText).c_str(), ToWide(kProductName).c_str(), MB_OK | MB_ICONERROR);
    }
}

}  // namespace corvane::reporter::win32
