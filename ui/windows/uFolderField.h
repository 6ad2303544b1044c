#pragma once

#include <string>

// The rules of the window's two folder fields, free of the Windows API.
namespace corvane::ui::win32 {

// The folder part of a field's text: everything up to and including its last
// "\", "/" or drive colon; empty when there is none.
std::wstring FolderPart(const std::wstring& text);

// A folder chosen in the picker as the field shows it: without a trailing
// separator, except for a drive's root ("C:\"), which has no shorter form.
std::wstring DisplayPath(std::wstring folder);

}  // namespace corvane::ui::win32
