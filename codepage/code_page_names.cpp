#include "codepage/code_page_names.h"

#include <algorithm>
#include <array>

namespace corvane::codepage {
namespace {

struct NamedCodePage {
    unsigned codePage;
    std::string_view name;
};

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

}  // namespace

std::string_view CodePageName(unsigned codePage) {
    const auto* found = std::find_if(kNames.begin(), kNames.end(),
                                     [codePage](const NamedCodePage& entry) { return entry.codePage == codePage; });
    return found == kNames.end() ? std::string_view() : found->name;
}

std::string AnsiCodePageLabel(unsigned codePage) {
    std::string label = "ANSI code page " + std::to_string(codePage);
    if (const std::string_view name = CodePageName(codePage); !name.empty()) {
        label.append(" (").append(name).append(")");
    }
    return label;
}

}  // namespace corvane::codepage
