/*
 * Words the results of code page detection, both for a single file and as a summary of counts per
 * page.
 */
#include "cli/code_page_tally.h"

#include "codepage/code_page.h"

namespace corvane::cli {
namespace {

constexpr const char* kUtf8OrAscii = "UTF-8 or ASCII";

}  // namespace

std::string DetectedPageText(unsigned codePage) {
    if (codePage == codepage::kUtf8CodePage) return std::string(" (already ") + kUtf8OrAscii + ")";
    return " from " + std::to_string(codePage);
}

std::string CodePageTally::Line() const {
    std::string line = "Code pages found:";
    const auto add = [&line](const std::string& name, std::int32_t files) {
        // The line ends in a colon only before the first entry, so later entries get a comma.
        if (line.back() != ':') line += ",";
        line += " " + name + ": " + std::to_string(files) + (files == 1 ? " file" : " files");
    };
    for (const auto& [codePage, files] : files_) {
        // The map yields pages in ascending order; UTF-8 is held back to come last.
        if (codePage != codepage::kUtf8CodePage) add(std::to_string(codePage), files);
    }
    if (const auto utf8 = files_.find(codepage::kUtf8CodePage); utf8 != files_.end()) add(kUtf8OrAscii, utf8->second);
    return line + ".\n";
}

}  // namespace corvane::cli
