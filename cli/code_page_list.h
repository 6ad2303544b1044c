#pragma once

#include <string>

#include "platform/system_locale.h"

namespace corvane::cli {

// The --list-code-pages text: one line per supported code page with its
// number, names and description; the line of defaultCodePage is marked and
// says what chose it (the locale variable on Linux, the system on Windows).
std::string CodePageList(unsigned defaultCodePage, const platform::SystemLocale& system);

}  // namespace corvane::cli
