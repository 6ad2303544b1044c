#pragma once

#include <string>
#include <string_view>

// Paths and other text at the boundary to the Windows API. Inside the program
// they are UTF-8 byte strings; the API takes UTF-16. A Windows name may hold
// a surrogate without its partner, which UTF-8 cannot express, so such a unit
// is written as its three-byte form (the generalized UTF-8 known as WTF-8):
// every UTF-16 string comes back unchanged from ToWide(FromWide(text)).
namespace corvane::platform {

std::string FromWide(std::wstring_view text);

// Bytes that are not part of a well-formed (generalized) UTF-8 sequence
// become U+FFFD; FromWide never produces them.
std::wstring ToWide(std::string_view text);

// The path as the file calls take it: unchanged when it is short, otherwise
// made absolute and given the "\\?\" prefix that lifts the MAX_PATH limit.
std::wstring ApiPath(std::string_view path);

}  // namespace corvane::platform
