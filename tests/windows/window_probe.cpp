// Describes the running Corvane window for the Wine tests: its client size
// and, in tab order, each control's class, caption, place, and state.
// Usage: window_probe.exe controls | crash-dialog | close | window TITLE | locate TITLE CAPTION
//        | set-text TITLE ID TEXT (UTF-8, %XX escaped: for what xdotool cannot type into Wine)
//        | fault (an access violation on a new thread of the window's process)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/wide_text.h"

namespace {

std::string Text(HWND window) {
    // WM_GETTEXT, since GetWindowTextW does not ask another process's edits.
    wchar_t text[512] = L"";
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &copied);
    return corvane::FromWide(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return corvane::FromWide(name);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM parentHandle) {
    const HWND parent = reinterpret_cast<HWND>(parentHandle);
    if (GetParent(control) != parent) return TRUE;
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    std::printf("%d|%s|%s|%ld,%ld,%ld,%ld|%s%s%s%s%s\n", GetDlgCtrlID(control), ClassOf(control).c_str(),
                Text(control).c_str(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                IsWindowEnabled(control) ? "enabled" : "disabled", (style & WS_TABSTOP) != 0 ? " tabstop" : "",
                ClassOf(control) == "Button" && checked ? " checked" : "", GetFocus() == control ? " focus" : "",
                (style & WS_VISIBLE) == 0 ? " hidden" : "");
    return TRUE;
}

struct Search {
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK FindCaption(HWND control, LPARAM searchAddress) {
    auto* search = reinterpret_cast<Search*>(searchAddress);
    if ((GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) == 0 || corvane::ToWide(Text(control)) != search->caption) {
        return TRUE;
    }
    search->found = control;
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "controls";
    if (what == "controls") {
        HWND window = FindWindowW(L"TfrmMain", L"UTF-8 Encoder/Decoder");
        if (window == nullptr) return 2;
        RECT client{};
        GetClientRect(window, &client);
        std::printf("client|%ld,%ld|%s\n", client.right, client.bottom, IsWindowVisible(window) ? "visible" : "hidden");
        // The focus of another thread's window is read through its input queue.
        AttachThreadInput(GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr), TRUE);
        EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(window));
        return 0;
    }
    if (what == "close") {
        // What the title bar's close box sends; returns once the window has
        // handled it (1 when it did not within the bound).
        HWND window = FindWindowW(L"TfrmMain", L"UTF-8 Encoder/Decoder");
        if (window == nullptr) return 2;
        DWORD_PTR ignored = 0;
        constexpr UINT kHandledWithinMs = 30000;
        return SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_NORMAL, kHandledWithinMs, &ignored) != 0
                   ? 0
                   : 1;
    }
    if (what == "crash-dialog") {
        HWND dialog = FindWindowW(L"#32770", L"Corvane");
        if (dialog == nullptr) return 2;
        std::printf("dialog|%s\n", Text(dialog).c_str());
        EnumChildWindows(dialog, PrintControl, reinterpret_cast<LPARAM>(dialog));
        return 0;
    }
    if (what == "fault") {
        // strlen(nullptr) on a thread of its own: msvcrt.dll lies at the same
        // address in every process of the session.
        HWND window = FindWindowW(L"TfrmMain", L"UTF-8 Encoder/Decoder");
        DWORD processId = 0;
        if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) return 2;
        HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                         PROCESS_VM_WRITE | PROCESS_VM_READ,
                                     FALSE, processId);
        const auto strlenCall = reinterpret_cast<LPTHREAD_START_ROUTINE>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "strlen")));
        if (process == nullptr || strlenCall == nullptr) return 2;
        HANDLE thread = CreateRemoteThread(process, nullptr, 0, strlenCall, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
        CloseHandle(process);
        return thread != nullptr ? 0 : 2;
    }
    if (what == "set-text" && argc > 4) {
        HWND window = FindWindowW(nullptr, corvane::ToWide(argv[2]).c_str());
        if (window == nullptr) return 2;
        // The text in UTF-8 with %XX escapes, so that it passes any code page of argv.
        std::string text;
        for (const char* at = argv[4]; *at != '\0'; ++at) {
            if (at[0] == '%' && at[1] != '\0' && at[2] != '\0') {
                const char hex[3] = {at[1], at[2], '\0'};
                text += static_cast<char>(std::strtol(hex, nullptr, 16));
                at += 2;
            } else {
                text += *at;
            }
        }
        SendMessageW(GetDlgItem(window, std::atoi(argv[3])), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(corvane::ToWide(text).c_str()));
        return 0;
    }
    if ((what == "window" || what == "locate") && argc > 2) {
        HWND window = FindWindowW(nullptr, corvane::ToWide(argv[2]).c_str());
        if (window == nullptr) return 2;
        RECT rect{};
        GetWindowRect(window, &rect);
        if (what == "window") {
            // The top-level window's place on the screen, then its controls.
            std::printf("window|%s|%ld,%ld,%ld,%ld\n", argv[2], rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top);
            AttachThreadInput(GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr), TRUE);
            EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(window));
            return 0;
        }
        // The screen point at the middle of the visible control with the caption, for a click.
        if (argc < 4) return 3;
        Search search{corvane::ToWide(argv[3])};
        EnumChildWindows(window, FindCaption, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) return 2;
        GetWindowRect(search.found, &rect);
        std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return 0;
    }
    return 3;
}
