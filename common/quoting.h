#pragma once

#include <string>
#include <string_view>

// Text from outside (arguments, file names) as the programs print it: on one
// line, with nothing a terminal would act on, and readable back byte for byte.
namespace corvane {

// text with every byte that would not print as a character (C0 and C1
// control characters, DEL, bytes outside well-formed UTF-8) written as \xNN.
std::string PrintableText(std::string_view text);

// text between double quotes, as in C (coreutils' "c" style): the bytes
// PrintableText escapes as \xNN, and " and \ after a backslash.
std::string Quoted(std::string_view text);

// text as it is when it prints as it is and holds no " or \; Quoted(text)
// otherwise. A line that starts with " is always a quoted one.
std::string QuotedIfNeeded(std::string_view text);

}  // namespace corvane
