#pragma once

#include <string>
#include <string_view>
#include <vector>

// Stand-ins for the Windows code-page calls GetACP, MultiByteToWideChar and
// WideCharToMultiByte (flags 0), giving the same results byte for byte.
namespace corvane::platform {

inline constexpr unsigned kUtf8CodePage = 65001;

// The code pages these calls accept: the tabled ANSI pages and UTF-8.
const std::vector<unsigned>& SupportedCodePages();
bool IsSupportedCodePage(unsigned codePage);

// The process's ANSI code page. On Windows, GetACP itself; elsewhere derived
// once per process from LC_ALL, LC_CTYPE or LANG (the first that is set).
unsigned GetACP();

// The ANSI code page Windows gives a locale such as "ja_JP.UTF-8" or "de_DE@euro".
unsigned AnsiCodePageForLocale(std::string_view locale);

// Bytes in codePage to UTF-16 text. Never fails: bytes that have no character
// become what Windows makes of them. Throws std::invalid_argument for a code
// page outside SupportedCodePages().
std::u16string MultiByteToWideChar(unsigned codePage, std::string_view bytes);

// UTF-16 text to bytes in codePage, with best-fit mappings and the default
// character for everything the code page cannot hold.
std::string WideCharToMultiByte(unsigned codePage, std::u16string_view text);

}  // namespace corvane::platform
