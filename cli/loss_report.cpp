/*
 * Turns loss counts into English, either as finished lines for a whole run or as a phrase for one
 * file. Both forms share the helpers for plurals and for naming ill-formed input, so their wording
 * agrees. Zero counts add nothing, and with no losses the result is empty.
 */
#include "cli/loss_report.h"

#include "codepage/code_page.h"

namespace corvane::cli {
namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Without a single code page the text falls back to "their", which refers to the files named
// earlier in the sentence.
std::string PageText(std::optional<unsigned> codePage) {
    return codePage ? "code page " + std::to_string(*codePage) : "their code page";
}

// What ill-formed means for the input an operation reads.
std::string IllFormedText(engine::Operation operation, std::optional<unsigned> codePage) {
    switch (operation) {
        case engine::Operation::Decode:
            return "ill-formed UTF-8";
        case engine::Operation::Unicode2Ansi:
            return "ill-formed UTF-16";
        case engine::Operation::Encode:
            // An empty codePage compares unequal here and falls through to the "their code page"
            // wording.
            if (codePage == codepage::kUtf8CodePage) return "ill-formed UTF-8";
            return "bytes that are no character of " + PageText(codePage);
    }
    return "ill-formed input";
}

// Carries the line feed, so the run's lines come out already terminated.
constexpr const char* kStrictHint = "; --strict skips such files.\n";

}  // namespace

std::vector<std::string> LossReportLines(const engine::RunLosses& losses, engine::Operation operation,
                                         std::optional<unsigned> codePage, bool standardInput) {
    // Standard input is one source, so its count is dropped and the name stands in for "1 file".
    const auto files = [standardInput](std::int32_t count) {
        return standardInput ? std::string("Standard input")
                             : Counted(static_cast<std::uint64_t>(count), "file", "files");
    };
    std::vector<std::string> lines;
    if (losses.inexactFiles != 0) {
        lines.push_back("Lost: " + files(losses.inexactFiles) + " had characters with no exact equivalent in " +
                        PageText(codePage) + " (" + Counted(losses.inexactCharacters, "character", "characters") +
                        ", written as a similar letter or the default character)" + kStrictHint);
    }
    // Ill-formed and already UTF-8 files share one line. With 2 and 1 of them when encoding from
    // 1252: "Lost: 2 files had bytes that are no character of code page 1252, 1 file was already
    // UTF-8, encoded again", then the hint.
    std::string second;
    if (losses.illFormedFiles != 0)
        second = files(losses.illFormedFiles) + " had " + IllFormedText(operation, codePage);
    if (losses.alreadyUtf8Files != 0) {
        if (!second.empty()) second += ", ";
        second += files(losses.alreadyUtf8Files) + (standardInput || losses.alreadyUtf8Files == 1 ? " was" : " were") +
                  " already UTF-8, encoded again";
    }
    if (!second.empty()) lines.push_back("Lost: " + second + kStrictHint);
    return lines;
}

std::string FileLossText(const engine::FileLosses& losses, engine::Operation operation, unsigned codePage) {
    // Tests presence, not value, so a sequence at byte 0 counts too. This finding replaces the
    // other two rather than joining them.
    if (losses.alreadyUtf8) {
        return "already UTF-8 (a multi-byte sequence at byte " + std::to_string(*losses.alreadyUtf8) +
               "), encoded again";
    }
    std::string text;
    const engine::ConversionLosses& conversion = losses.conversion;
    // The first offset is used only when its count is nonzero.
    if (conversion.inexact != 0) {
        text = Counted(conversion.inexact, "character", "characters") + " with no exact equivalent in code page " +
               std::to_string(codePage) + " (the first at byte " + std::to_string(conversion.firstInexact) + ")";
    }
    if (conversion.illFormed != 0) {
        if (!text.empty()) text += "; ";
        text += IllFormedText(operation, codePage) + " at byte " + std::to_string(conversion.firstIllFormed);
    }
    return text;
}

}  // namespace corvane::cli
