#pragma once

#include <string_view>

namespace corvane::codepage {

// The ANSI code page of locales Windows has no other assignment for.
inline constexpr unsigned kWesternEuropeanCodePage = 1252;

// The ANSI code page Windows gives a locale such as "ja_JP.UTF-8" or "de_DE@euro".
unsigned AnsiCodePageForLocale(std::string_view locale);

}  // namespace corvane::codepage
