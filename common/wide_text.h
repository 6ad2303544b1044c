#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Paths and other text at the boundary to the Windows API (the Windows build
// only). Inside the program they are UTF-8 byte strings; the API takes
// UTF-16. A Windows name may hold a surrogate without its partner, which
// UTF-8 cannot express, so such a unit is written as its three-byte form (the
// generalized UTF-8 known as WTF-8): every UTF-16 string comes back unchanged
// from ToWide(FromWide(text)).
namespace corvane {

std::string FromWide(std::wstring_view text);

// Bytes that are not part of a well-formed (generalized) UTF-8 sequence
// become U+FFFD; FromWide never produces them.
std::wstring ToWide(std::string_view text);

// Paths from this length on get the "\\?\" prefix: MAX_PATH (260) less the
// room Windows keeps for an 8.3 name when it creates a folder.
inline constexpr std::size_t kLongPathFrom = 260 - 12;

// The path as the file calls take it: unchanged when it is shorter than
// kLongPathFrom, otherwise made absolute and given the "\\?\" prefix that
// lifts the MAX_PATH limit.
std::wstring ApiPath(std::string_view path);

// The path made absolute and given the "\\?\" prefix, which turns Windows'
// clean-up of the rest off (a prefixed path stays as it is).
std::wstring VerbatimPath(const std::wstring& path);

}  // namespace corvane
