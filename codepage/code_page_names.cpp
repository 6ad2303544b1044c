/*
 * Translates between code page numbers and the texts people use for them, from constant tables.
 * CodePageFromAlias turns a text into a number; the other lookups start from the number, and
 * AnsiCodePageLabel builds on CodePageName. An unknown number or text gives an empty result, not
 * an exception.
 */
#include "codepage/code_page_names.h"

#include <algorithm>
#include <array>

namespace corvane::codepage {
namespace {

struct NamedCodePage {
    unsigned codePage;
    std::string_view name;
};

// The size is written out: a row beyond it does not compile, and a missing row would leave an
// entry with number 0 and an empty name.
constexpr std::array<NamedCodePage, 15> kNames{{
    {874, "Thai"},
    {932, "Japanese"},
    {936, "Chinese Simplified"},
    {949, "Korean"},
    {950, "Chinese Traditional"},
    {1250, "Central European"},
    {1251, "Cyrillic"},
    {1252, "Western European"},
    {1253, "Greek"},
    {1254, "Turkish"},
    {1255, "Hebrew"},
    {1256, "Arabic"},
    {1257, "Baltic"},
    {1258, "Vietnamese"},
    {65001, "UTF-8"},
}};

struct CodePageAlias {
    unsigned codePage;
    std::string_view alias;
};

// Row order shows, as CodePageAliases returns a page's aliases in this order.
constexpr CodePageAlias kAliases[] = {
    {874, "cp874"},         {874, "windows-874"},    {932, "cp932"},
    {932, "shift_jis"},     {932, "windows-31j"},    {936, "cp936"},
    {936, "gbk"},           {936, "gb2312"},         {949, "cp949"},
    {949, "uhc"},           {949, "ks_c_5601-1987"}, {950, "cp950"},
    {950, "big5"},          {1250, "cp1250"},        {1250, "windows-1250"},
    {1251, "cp1251"},       {1251, "windows-1251"},  {1252, "cp1252"},
    {1252, "windows-1252"}, {1253, "cp1253"},        {1253, "windows-1253"},
    {1254, "cp1254"},       {1254, "windows-1254"},  {1255, "cp1255"},
    {1255, "windows-1255"}, {1256, "cp1256"},        {1256, "windows-1256"},
    {1257, "cp1257"},       {1257, "windows-1257"},  {1258, "cp1258"},
    {1258, "windows-1258"}, {65001, "utf-8"},        {65001, "cp65001"},
};

// Folds only A to Z, so the result does not depend on the locale. Passing both ends makes texts of
// different length unequal: "CP932" matches "cp932", but "cp93" does not.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The views point at string literals, so they outlive the returned vector.
std::vector<std::string_view> CodePageAliases(unsigned codePage) {
    std::vector<std::string_view> aliases;
    for (const CodePageAlias& entry : kAliases) {
        if (entry.codePage == codePage) aliases.push_back(entry.alias);
    }
    return aliases;
}

// The whole name has to match, with no trimming of spaces. Because kAliases is searched first, its
// rows win over the standard labels: "GB2312" gives 936 whatever page those list it under.
std::optional<unsigned> CodePageFromAlias(std::string_view name) {
    for (const CodePageAlias& entry : kAliases) {
        if (EqualIgnoringAsciiCase(entry.alias, name)) return entry.codePage;
    }
    for (const EncodingLabels& entry : EncodingStandardLabels()) {
        for (const std::string_view label : entry.labels) {
            if (EqualIgnoringAsciiCase(label, name)) return entry.codePage;
        }
    }
    return std::nullopt;
}

// AnsiCodePageLabel relies on the empty view to tell that a page has no name.
std::string_view CodePageName(unsigned codePage) {
    const auto* found = std::find_if(kNames.begin(), kNames.end(),
                                     [codePage](const NamedCodePage& entry) { return entry.codePage == codePage; });
    return found == kNames.end() ? std::string_view() : found->name;
}

// 1252 gives "ANSI code page 1252 (Western European)"; a number without a name, such as 437, gives
// just "ANSI code page 437".
std::string AnsiCodePageLabel(unsigned codePage) {
    std::string label = "ANSI code page " + std::to_string(codePage);
    if (const std::string_view name = CodePageName(codePage); !name.empty()) {
        label.append(" (").append(name).append(")");
    }
    return label;
}

}  // namespace corvane::codepage
