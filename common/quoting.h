#pragma once

#include <string>
#include <string_view>

// Text from outside (arguments, file names) as the programs print it: on one
// line, with nothing a terminal would act on, and readable back byte for byte.
namespace corvane {

// text with every byte that would not print as a character (C0 and C1
// control characters, DEL, bytes outside well-formed UTF-8) written as \xNN.
std::string PrintableText(std::string_view text);

// How Quoted writes a backslash. Escaped: always doubled, as in C. Where it
// separates folders (Windows, whose names hold no backslash), it is doubled
// only where a reader would take it for an escape: before x, ", a backslash
// or an escaped byte, and at the end. Either way a reader that undoes \xNN,
// \" and \\ and keeps any other backslash reads the text back.
enum class Backslashes { Escaped, Separators };
#ifdef _WIN32
inline constexpr Backslashes kNativeBackslashes = Backslashes::Separators;
#else
inline constexpr Backslashes kNativeBackslashes = Backslashes::Escaped;
#endif

// text between double quotes, as in C (coreutils' "c" style): the bytes
// PrintableText escapes as \xNN, and " and \ after a backslash.
std::string Quoted(std::string_view text, Backslashes backslashes = kNativeBackslashes);

// text as it is when Quoted would change nothing between its quotes;
// Quoted(text) otherwise. A line that starts with " is always a quoted one.
std::string QuotedIfNeeded(std::string_view text, Backslashes backslashes = kNativeBackslashes);

}  // namespace corvane
