#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

// What the operating system says about the process's ANSI code page: on
// Windows the code page itself (GetACP); elsewhere the locale it follows,
// from LC_ALL, LC_CTYPE or LANG (the first that is set, "" when none is).
struct SystemLocale {
    std::optional<unsigned> ansiCodePage;
    std::string localeName;
    std::string variable;  // the variable localeName came from
};
SystemLocale QuerySystemLocale();

}  // namespace corvane::platform
