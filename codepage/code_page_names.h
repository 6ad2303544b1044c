#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::codepage {

// The usual name of an ANSI code page, e.g. "Cyrillic" for 1251 and "UTF-8"
// for 65001; empty for a code page without one.
std::string_view CodePageName(unsigned codePage);

// "ANSI code page 1251 (Cyrillic)", or "ANSI code page N" when the code page
// has no name.
std::string AnsiCodePageLabel(unsigned codePage);

// The names Windows and iconv give a code page, e.g. "cp1252" and
// "windows-1252" for 1252; empty for a code page without one.
std::vector<std::string_view> CodePageAliases(unsigned codePage);

// The labels of the WHATWG Encoding Standard (those browsers and most tools
// take) for the encodings that are one of our code pages, e.g. "sjis" and
// "ms932" for 932, "latin1" and "us-ascii" for 1252; with what the standard's
// decoder reads differently from the code page (empty where nothing).
struct EncodingLabels {
    unsigned codePage;
    std::span<const std::string_view> labels;
    std::string_view standardDifference;
};
std::span<const EncodingLabels> EncodingStandardLabels();

// The code page one of those names or labels stands for, compared without
// regard to (ASCII) case; none for any other name.
std::optional<unsigned> CodePageFromAlias(std::string_view name);

}  // namespace corvane::codepage
