// The installer's custom actions (a DLL in its Binary table): the install
// folder on the user's PATH, put there and taken out again so that every
// other character of PATH stays as it was, and a refusal to uninstall while
// one of the installed programs runs.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/windows/path_entry.h"

namespace {

using corvane::setup::PathAddition;
using corvane::setup::WithoutAddition;

// A failure of an action, with the message the installer shows and logs.
class SetupError : public std::runtime_error {
public:
    explicit SetupError(std::wstring message) : std::runtime_error("setup error"), message_(std::move(message)) {}
    const std::wstring& Message() const noexcept { return message_; }

private:
    std::wstring message_;
};

std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = size ? std::wstring(text, size) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message;
}

[[noreturn]] void Fail(const std::wstring& what, DWORD code) { throw SetupError(what + L": " + SystemMessage(code)); }

class RegistryKey {
public:
    enum class Mode { Create, OpenExisting };

    // With OpenExisting, a key that does not exist reads as holding no values.
    RegistryKey(const wchar_t* path, Mode mode) : path_(path) {
        const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
        const LONG status = mode == Mode::Create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access,
                                                                   nullptr, &key_, nullptr)
                                                 : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key_);
        if (status == ERROR_FILE_NOT_FOUND && mode == Mode::OpenExisting)
            key_ = nullptr;
        else if (status != ERROR_SUCCESS)
            Fail(L"Cannot open HKEY_CURRENT_USER\\" + path_, status);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }

    struct Value {
        DWORD type;
        std::wstring text;
    };

    // A string value as stored (%VARS% not expanded), or nothing when absent.
    std::optional<Value> Read(const wchar_t* name) const {
        if (!key_) return std::nullopt;
        DWORD type = 0;
        DWORD bytes = 0;
        LONG status = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes);
        std::vector<wchar_t> data;
        while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
            data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            status = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
            if (status == ERROR_SUCCESS) break;
        }
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS) Fail(L"Cannot read " + Name(name), status);
        if (type != REG_SZ && type != REG_EXPAND_SZ) throw SetupError(Name(name) + L" is not a string value");
        // The stored data need not end in a null character; a trailing one is not part of the text.
        std::wstring text(data.data(), bytes / sizeof(wchar_t));
        if (!text.empty() && text.back() == L'\0') text.pop_back();
        return Value{type, std::move(text)};
    }

    void Write(const wchar_t* name, const Value& value) const {
        const LONG status = RegSetValueExW(key_, name, 0, value.type, reinterpret_cast<const BYTE*>(value.text.c_str()),
                                           static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) Fail(L"Cannot write " + Name(name), status);
    }

    void Delete(const wchar_t* name) const {
        if (!key_) return;
        const LONG status = RegDeleteValueW(key_, name);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Fail(L"Cannot delete " + Name(name), status);
    }

private:
    std::wstring Name(const wchar_t* name) const { return L"HKEY_CURRENT_USER\\" + path_ + L"\\" + name; }

    HKEY key_ = nullptr;
    std::wstring path_;
};

constexpr const wchar_t* kEnvironmentKey = L"Environment";
constexpr const wchar_t* kPathValue = L"Path";
// What the install appended to PATH, kept for its removal; when PATH was empty
// before, "PathBefore": "none" (no value) or "empty"; "PathPending" from the
// moment this install appended until it has completed, so that a rollback
// takes off only what its own install added (not an entry a repair or an
// upgrade found in place).
constexpr const wchar_t* kRecordKey = L"Software\\" CORVANE_PRODUCT_NAME_W;
constexpr const wchar_t* kAdditionValue = L"PathAddition";
constexpr const wchar_t* kBeforeValue = L"PathBefore";
constexpr const wchar_t* kPendingValue = L"PathPending";
constexpr const wchar_t* kNoPath = L"none";
constexpr const wchar_t* kEmptyPath = L"empty";

std::wstring WithoutTrailingSlashes(std::wstring text) {
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return text;
}

std::wstring Expanded(const std::wstring& text) {
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return text;
    std::wstring expanded(size, L'\0');
    expanded.resize(ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size) - 1);
    return expanded;
}

bool SameTextIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// An entry names the folder in any case, quoted or not, with or without a
// trailing backslash, written with %VARS% or without.
corvane::setup::IsFolderEntry NamesFolder(const std::wstring& folder) {
    return [plain = WithoutTrailingSlashes(folder)](std::wstring_view entry) {
        std::wstring text(entry);
        if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
        return SameTextIgnoringCase(WithoutTrailingSlashes(Expanded(text)), plain);
    };
}

// Consoles and Explorer read PATH again when told that the environment changed.
void AnnounceEnvironmentChange() {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &result);
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    DWORD size = 0;
    wchar_t empty[1] = L"";
    UINT status = MsiGetPropertyW(install, name, empty, &size);
    if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS)
        Fail(L"Cannot read the property " + std::wstring(name), status);
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    status = MsiGetPropertyW(install, name, value.data(), &size);
    if (status != ERROR_SUCCESS) Fail(L"Cannot read the property " + std::wstring(name), status);
    value.resize(size);
    return value;
}

// pending: the entry is this install's to take off again should it fail.
void AddToUserPath(const std::wstring& folder, bool pending) {
    const RegistryKey environment(kEnvironmentKey, RegistryKey::Mode::Create);
    const std::optional<RegistryKey::Value> path = environment.Read(kPathValue);
    const std::optional<std::wstring> addition =
        PathAddition(path ? path->text : std::wstring(), folder, NamesFolder(folder));
    if (!addition) return;  // already there: left alone now and on removal
    // The record first: a rollback after a failed write then finds nothing to take out.
    const RegistryKey record(kRecordKey, RegistryKey::Mode::Create);
    record.Write(kAdditionValue, {REG_SZ, *addition});
    if (pending) record.Write(kPendingValue, {REG_SZ, L"1"});
    if (!path || path->text.empty())
        record.Write(kBeforeValue, {REG_SZ, path ? kEmptyPath : kNoPath});
    else
        record.Delete(kBeforeValue);
    environment.Write(
        kPathValue, {path ? path->type : static_cast<DWORD>(REG_EXPAND_SZ), path ? path->text + *addition : *addition});
    AnnounceEnvironmentChange();
}

void RemoveFromUserPath() {
    const RegistryKey record(kRecordKey, RegistryKey::Mode::OpenExisting);
    const std::optional<RegistryKey::Value> addition = record.Read(kAdditionValue);
    if (!addition) return;  // nothing was added
    const std::optional<RegistryKey::Value> before = record.Read(kBeforeValue);
    const bool created = before && before->text == kNoPath;
    const RegistryKey environment(kEnvironmentKey, RegistryKey::Mode::OpenExisting);
    const std::optional<RegistryKey::Value> path = environment.Read(kPathValue);
    if (path && !addition->text.empty()) {
        const std::wstring folder = addition->text.substr(addition->text.front() == L';' ? 1 : 0);
        const std::wstring rest = WithoutAddition(path->text, addition->text, before.has_value(), NamesFolder(folder));
        if (rest.empty() && created)
            environment.Delete(kPathValue);
        else if (rest != path->text)
            environment.Write(kPathValue, {path->type, rest});
        AnnounceEnvironmentChange();
    }
    record.Delete(kAdditionValue);
    record.Delete(kBeforeValue);
    record.Delete(kPendingValue);
}

void UndoAddToUserPath() {
    if (RegistryKey(kRecordKey, RegistryKey::Mode::OpenExisting).Read(kPendingValue)) RemoveFromUserPath();
}

void ConfirmAddToUserPath() { RegistryKey(kRecordKey, RegistryKey::Mode::OpenExisting).Delete(kPendingValue); }

class FileHandle {
public:
    explicit FileHandle(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

    // The volume and file number, the same whichever name or drive reached the file.
    std::optional<std::pair<DWORD, ULONGLONG>> Identity() const {
        BY_HANDLE_FILE_INFORMATION info;
        if (handle_ == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle_, &info)) return std::nullopt;
        return std::make_pair(info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
    }

private:
    HANDLE handle_;
};

class Snapshot {
public:
    Snapshot() : handle_(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {
        if (handle_ == INVALID_HANDLE_VALUE) Fail(L"Cannot list the running programs", GetLastError());
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() { CloseHandle(handle_); }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

std::optional<std::wstring> ImageOf(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return std::nullopt;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const BOOL found = QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    if (!found) return std::nullopt;
    image.resize(size);
    return image;
}

struct Program {
    std::wstring name;
    std::pair<DWORD, ULONGLONG> identity;
};

std::vector<Program> ProgramsIn(const std::wstring& folder) {
    std::vector<Program> programs;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return programs;
    do {
        if (const auto identity = FileHandle(folder + found.cFileName).Identity())
            programs.push_back({found.cFileName, *identity});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return programs;
}

// The installed programs that run now, by the file of each process's image.
std::wstring RunningPrograms(const std::wstring& folder) {
    const std::vector<Program> programs = ProgramsIn(folder);
    if (programs.empty()) return {};
    std::vector<bool> running(programs.size(), false);
    const Snapshot snapshot;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        const std::optional<std::wstring> image = ImageOf(entry.th32ProcessID);
        if (!image) continue;
        const auto identity = FileHandle(*image).Identity();
        for (std::size_t i = 0; i < programs.size(); ++i)
            if (identity == programs[i].identity) running[i] = true;
    }
    std::wstring names;
    for (std::size_t i = 0; i < programs.size(); ++i)
        if (running[i]) names += (names.empty() ? L"" : L", ") + programs[i].name;
    return names;
}

void Report(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& message) {
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, message.c_str());
    MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(kind | MB_OK | MB_ICONERROR), record);
}

template <typename Action>
UINT Run(MSIHANDLE install, Action action) {
    try {
        return action();
    } catch (const SetupError& error) {
        Report(install, INSTALLMESSAGE_ERROR, error.Message());
    } catch (const std::exception& error) {
        Report(install, INSTALLMESSAGE_ERROR,
               L"Unexpected failure: " +
                   std::wstring(error.what(), error.what() + std::char_traits<char>::length(error.what())));
    } catch (...) {
        Report(install, INSTALLMESSAGE_ERROR, L"Unexpected failure");
    }
    return ERROR_INSTALL_FAILURE;
}

}  // namespace

// Deferred: the install folder (the action's CustomActionData) at the end of the user's PATH.
extern "C" __declspec(dllexport) UINT __stdcall AddFolderToUserPath(MSIHANDLE install) {
    return Run(install, [&] {
        AddToUserPath(Property(install, L"CustomActionData"), true);
        return UINT{ERROR_SUCCESS};
    });
}

// Rollback of AddFolderToUserPath: takes out what it added in this install.
extern "C" __declspec(dllexport) UINT __stdcall UndoAddFolderToUserPath(MSIHANDLE install) {
    return Run(install, [&] {
        UndoAddToUserPath();
        return UINT{ERROR_SUCCESS};
    });
}

// Immediate, once the install has completed: what it added is no longer the rollback's.
extern "C" __declspec(dllexport) UINT __stdcall ConfirmFolderOnUserPath(MSIHANDLE install) {
    return Run(install, [&] {
        ConfirmAddToUserPath();
        return UINT{ERROR_SUCCESS};
    });
}

// Rollback of RemoveFolderFromUserPath: an uninstall that fails leaves the
// program installed, so the install folder (the action's CustomActionData)
// goes back on the user's PATH where it is missing, as a repair would put it.
extern "C" __declspec(dllexport) UINT __stdcall UndoRemoveFolderFromUserPath(MSIHANDLE install) {
    return Run(install, [&] {
        AddToUserPath(Property(install, L"CustomActionData"), false);
        return UINT{ERROR_SUCCESS};
    });
}

// Deferred, at uninstall: takes out what the install added.
extern "C" __declspec(dllexport) UINT __stdcall RemoveFolderFromUserPath(MSIHANDLE install) {
    return Run(install, [&] {
        RemoveFromUserPath();
        return UINT{ERROR_SUCCESS};
    });
}

// Immediate, before anything is removed: ends the uninstall when an installed program runs.
extern "C" __declspec(dllexport) UINT __stdcall CheckProgramsClosed(MSIHANDLE install) {
    return Run(install, [&] {
        const std::wstring running = RunningPrograms(Property(install, L"INSTALLDIR"));
        if (running.empty()) return UINT{ERROR_SUCCESS};
        Report(install, INSTALLMESSAGE_ERROR,
               Property(install, L"ProductName") + L" is running (" + running +
                   L"). Close it and run the uninstall again; nothing has been removed.");
        return UINT{ERROR_INSTALL_FAILURE};
    });
}
