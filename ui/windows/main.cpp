/*
 * Installs the crash reporter before anything else, readies the common controls and COM, then runs
 * the window's message loop until WM_QUIT and returns its exit code, or 1 when an exception gets
 * this far.
 */
#include <windows.h>

#include <objbase.h>

#include <commctrl.h>

#include "reporter/windows/crash_reporter.h"
#include "ui/windows/ufrmMain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    corvane::reporter::win32::Install();
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder picker is a COM object that wants a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int status = 0;
    try {
        corvane::ui::win32::TfrmMain frmMain(instance);
        frmMain.Show(showCommand);
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error, so a plain test for non-zero would
        // loop on errors.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!frmMain.PreTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        status = static_cast<int>(message.wParam);
    } catch (...) {
        corvane::reporter::win32::ReportException(std::current_exception(), nullptr);
        status = 1;
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
