#pragma once

#include <string>
#include <string_view>

namespace corvane::codepage {

// The usual name of an ANSI code page, e.g. "Cyrillic" for 1251 and "UTF-8"
// for 65001; empty for a code page without one.
std::string_view CodePageName(unsigned codePage);

// "ANSI code page 1251 (Cyrillic)", or "ANSI code page N" when the code page
// has no name.
std::string AnsiCodePageLabel(unsigned codePage);

}  // namespace corvane::codepage
