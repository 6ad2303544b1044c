// Describes the running Corvane window for the Wine tests: its client size
// and, in tab order, each control's class, caption, place, and state.
// Usage: window_probe.exe controls | crash-dialog | close
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/wide_text.h"

namespace {

std::string Text(HWND window) {
    // WM_GETTEXT, since GetWindowTextW does not ask another process's edits.
    wchar_t text[512] = L"";
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &copied);
    return corvane::platform::FromWide(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return corvane::platform::FromWide(name);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM parentHandle) {
    const HWND parent = reinterpret_cast<HWND>(parentHandle);
    if (GetParent(control) != parent) return TRUE;
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    std::printf("%d|%s|%s|%ld,%ld,%ld,%ld|%s%s%s%s\n", GetDlgCtrlID(control), ClassOf(control).c_str(),
                Text(control).c_str(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                IsWindowEnabled(control) ? "enabled" : "disabled", (style & WS_TABSTOP) != 0 ? " tabstop" : "",
                ClassOf(control) == "Button" && checked ? " checked" : "", GetFocus() == control ? " focus" : "");
    return TRUE;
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
        // What the title bar's close box sends.
        HWND window = FindWindowW(L"TfrmMain", L"UTF-8 Encoder/Decoder");
        if (window == nullptr) return 2;
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (what == "crash-dialog") {
        HWND dialog = FindWindowW(L"#32770", L"Corvane");
        if (dialog == nullptr) return 2;
        std::printf("dialog|%s\n", Text(dialog).c_str());
        EnumChildWindows(dialog, PrintControl, reinterpret_cast<LPARAM>(dialog));
        return 0;
    }
    return 3;
}
