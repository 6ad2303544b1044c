#pragma once

// The line format both reference programs write, one line per case:
//   <group> <code page> <mb|wc> <input> <output>
// "mb" is bytes to text (MultiByteToWideChar), "wc" text to bytes
// (WideCharToMultiByte). Bytes are written as two hex digits each, 16-bit
// units as four, without separators; "-" stands for an empty buffer and
// "!<reason>" for a conversion that failed.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/reference/reference_cases.h"

namespace corvane::reference {

inline constexpr std::string_view kEmptyField = "-";

// The code pages named on a reference program's command line from argv[first] on.
inline std::vector<unsigned> CodePageArguments(int argc, char** argv, int first) {
    std::vector<unsigned> codePages;
    for (int i = first; i < argc; ++i) codePages.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    return codePages;
}

inline std::string HexField(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (bytes.empty()) return std::string(kEmptyField);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

inline std::string HexField(std::u16string_view units) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (units.empty()) return std::string(kEmptyField);
    std::string out;
    out.reserve(units.size() * 4);
    for (const char16_t unit : units) {
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
    }
    return out;
}

inline std::string_view DirectionField(Direction direction) {
    return direction == Direction::BytesToText ? "mb" : "wc";
}

inline std::string InputField(const Case& c) {
    return c.direction == Direction::BytesToText ? HexField(c.bytes) : HexField(c.text);
}

// A case line; output is already a field (HexField or "!<reason>").
inline std::string DumpLine(const Case& c, std::string_view output) {
    std::string line;
    line.reserve(c.group.size() + output.size() + 32);
    line += c.group;
    line += ' ';
    line += std::to_string(c.codePage);
    line += ' ';
    line += DirectionField(c.direction);
    line += ' ';
    line += InputField(c);
    line += ' ';
    line += output;
    line += '\n';
    return line;
}

}  // namespace corvane::reference
