/*
 * Builds the code page listing as one string and leaves printing to the caller. A header comes
 * first, then a line per supported page, a note if the default page is not among them, and last
 * the labels of the encoding standard. Both tables pad their number column to the same width, so
 * they line up.
 */
#include "cli/code_page_list.h"

#include <algorithm>
#include <string_view>

#include "codepage/code_page.h"
#include "codepage/code_page_names.h"

namespace corvane::cli {
namespace {

constexpr std::size_t kNumberWidth = 7;
constexpr std::size_t kNamesWidth = 32;

// Pads on the right, so "1251" gets three spaces at width 7. Text that already fills the width is
// returned whole, with no gap added.
std::string PaddedTo(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string JoinedAliases(unsigned codePage) {
    std::string names;
    for (const std::string_view alias : codepage::CodePageAliases(codePage)) {
        names.append(names.empty() ? "" : ", ").append(alias);
    }
    return names;
}

// A system ANSI code page takes precedence over the locale variables. Each phrase begins with
// "default" so that it reads well both in the brackets of a page's line and after "The " in the
// note on an unsupported page.
std::string DefaultReason(const platform::SystemLocale& system) {
    if (system.ansiCodePage) return "default: the system's ANSI code page";
    if (system.variable.empty()) return "default: LC_ALL, LC_CTYPE and LANG are not set";
    return "default, from " + system.variable + "=" + system.localeName;
}

// The standard's labels, a line per code page, each followed by what the
// standard's decoder reads differently, where it does.
std::string EncodingStandardLines() {
    std::string text = "\nAlso taken, in any case: the labels of the WHATWG Encoding Standard\n";
    for (const codepage::EncodingLabels& entry : codepage::EncodingStandardLabels()) {
        std::string labels;
        for (const std::string_view label : entry.labels) labels.append(labels.empty() ? "" : ", ").append(label);
        text += PaddedTo(std::to_string(entry.codePage), kNumberWidth) + labels + "\n";
        if (!entry.standardDifference.empty()) {
            // Indented by the width of the number column, to sit under the labels it belongs to.
            text += std::string(kNumberWidth, ' ') + "differs: " + std::string(entry.standardDifference) + "\n";
        }
    }
    return text;
}

}  // namespace

std::string CodePageList(unsigned defaultCodePage, const platform::SystemLocale& system) {
    std::string text = PaddedTo("Number", kNumberWidth) + PaddedTo("Names", kNamesWidth) + "Description\n";
    const std::vector<unsigned>& codePages = codepage::SupportedCodePages();
    for (const unsigned codePage : codePages) {
        std::string line = PaddedTo(std::to_string(codePage), kNumberWidth) +
                           PaddedTo(JoinedAliases(codePage), kNamesWidth) +
                           std::string(codepage::CodePageName(codePage));
        if (codePage == defaultCodePage) line += "  [" + DefaultReason(system) + "]";
        text += line + "\n";
    }
    // No line was marked in the loop in this case, so the default and its origin are stated here.
    if (std::find(codePages.begin(), codePages.end(), defaultCodePage) == codePages.end()) {
        text += "The " + DefaultReason(system) + ", is code page " + std::to_string(defaultCodePage) +
                ", which is not supported: give --code-page.\n";
    }
    return text + EncodingStandardLines();
}

}  // namespace corvane::cli
