#pragma once

#include <string>
#include <string_view>
#include <vector>

// Stand-ins for the Windows code-page calls MultiByteToWideChar and
// WideCharToMultiByte (flags 0), giving the same results byte for byte.
namespace corvane::codepage {

inline constexpr unsigned kUtf8CodePage = 65001;

// The code pages these calls accept: the tabled ANSI pages and UTF-8.
const std::vector<unsigned>& SupportedCodePages();
bool IsSupportedCodePage(unsigned codePage);

// Bytes in codePage to UTF-16 text. Never fails: bytes that have no character
// become what Windows makes of them. Throws std::invalid_argument for a code
// page outside SupportedCodePages().
std::u16string MultiByteToWideChar(unsigned codePage, std::string_view bytes);

// UTF-16 text to bytes in codePage, with best-fit mappings and the default
// character for everything the code page cannot hold.
std::string WideCharToMultiByte(unsigned codePage, std::u16string_view text);

}  // namespace corvane::codepage
