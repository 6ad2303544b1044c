/*
 * Passes the target to ShellExecuteW without parameters or a working folder, dropping its result.
 */
#include "ui/windows/uCommonGUIGeneric.h"

#include <windows.h>

#include <shellapi.h>

namespace corvane::ui::win32 {

void ShellOpen(const std::wstring& target) {
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace corvane::ui::win32
