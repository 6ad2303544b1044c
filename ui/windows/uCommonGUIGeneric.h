#pragma once

#include <string>

namespace corvane::ui::win32 {

// Hands a document or web address to the Windows shell with the verb "open".
// A failure (no browser registered, no such file) is ignored: nothing is shown.
void ShellOpen(const std::wstring& target);

}  // namespace corvane::ui::win32
