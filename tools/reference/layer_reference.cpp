// Our side of the code-page reference check: the same dump as
// winapi_reference.exe, produced by our code-page layer.
//
//   corvane_layer_reference code-pages                  the pages our layer supports
//   corvane_layer_reference acp                         GetACP() of this process
//   corvane_layer_reference acp-for-locale <locale>     AnsiCodePageForLocale(locale)
//   corvane_layer_reference conversions <cp>...         writes the dump to stdout
//   corvane_layer_reference strict <cp>...              the verdicts of our lossless check
//   corvane_layer_reference strict-slices <folder>      the same for the real-text slices in folder

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/locale_code_page.h"
#include "codepage/strict_check.h"
#include "engine/ansi_code_page.h"
#include "tools/reference/dump_format.h"
#include "tools/reference/reference_cases.h"
#include "tools/reference/strict_cases.h"

namespace {

using corvane::reference::Case;
using corvane::reference::Direction;
using corvane::reference::HexField;

// A throwing conversion is a difference to report, not the end of the run.
std::string Convert(const Case& c) {
    namespace codepage = corvane::codepage;
    try {
        // The result's character type selects the HexField overload: four digits per 16-bit unit
        // for text, two per byte for bytes.
        if (c.direction == Direction::BytesToText) return HexField(codepage::MultiByteToWideChar(c.codePage, c.bytes));
        return HexField(codepage::WideCharToMultiByte(c.codePage, c.text));
    } catch (const std::exception& error) {
        std::string reason = error.what();
        // A space separates fields and a newline ends the line, so either one inside the reason
        // would make CompareDumps reject the dump as malformed. "bad code page" becomes
        // "bad_code_page".
        for (char& ch : reason) {
            if (ch == ' ' || ch == '\n') ch = '_';
        }
        // The leading "!" is neither a hex digit nor "-", so a failure cannot compare equal to the
        // output of a successful conversion.
        return "!threw-" + reason;
    }
}

int WriteConversions(const std::vector<unsigned>& codePages) {
    // Static because stdout keeps using this buffer after the function returns, until the stream
    // is closed at exit.
    static char buffer[1 << 16];
    // setvbuf has to come before any other operation on the stream, so nothing may be printed to
    // stdout ahead of this call.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // Each case is converted and written as it is generated, so the dump is never held in memory
    // as a whole.
    corvane::reference::GenerateCases(codePages, [](const Case& c) {
        const std::string line = corvane::reference::DumpLine(c, Convert(c));
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    // Flushing here, rather than leaving it to program exit, lets a failure to write the remaining
    // output become exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Prints the pages on one line separated by spaces, as in "932 1252", the form in which the
// conversions and strict modes take them as arguments.
int PrintCodePages() {
    std::string list;
    for (unsigned codePage : corvane::codepage::SupportedCodePages()) {
        if (!list.empty()) list += ' ';
        list += std::to_string(codePage);
    }
    std::printf("%s\n", list.c_str());
    return 0;
}

// Our strict verdict for a case of strict_cases.h.
std::string StrictVerdict(const Case& c) {
    namespace codepage = corvane::codepage;
    // The group, not c.direction, selects the check. Cases outside the two groups tested below
    // keep this direction.
    codepage::StrictDirection direction = codepage::StrictDirection::Utf16ToCodePage;
    if (c.group == corvane::reference::kStrictDecode) direction = codepage::StrictDirection::Utf8ToCodePage;
    if (c.group == corvane::reference::kStrictEncode) direction = codepage::StrictDirection::CodePageToUtf8;
    // The input is taken from c.bytes in all three directions, including UTF-16. An empty result
    // means no problem was found and becomes "ok".
    const std::optional<codepage::StrictProblem> problem = codepage::CheckLossless(direction, c.codePage, c.bytes);
    return problem ? std::string(codepage::ProblemKindName(problem->kind)) : "ok";
}

// Both strict modes pass this function as their callback, so generated cases and real-text slices
// produce lines of the same form.
void WriteStrictVerdict(const Case& c) {
    const std::string line = corvane::reference::DumpLine(c, corvane::reference::VerdictField(StrictVerdict(c)));
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int WriteStrictVerdicts(const std::vector<unsigned>& codePages) {
    static char buffer[1 << 16];
    // One run executes a single mode, so stdout is given only one of the buffers in this file.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    corvane::reference::GenerateStrictCases(codePages, WriteStrictVerdict);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int WriteSliceVerdicts(const std::string& folder) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // A false result becomes exit status 2, distinct from the 1 of a failed flush, and the message
    // goes to stderr to stay out of the dump.
    if (!corvane::reference::GenerateSliceCases(folder, WriteStrictVerdict)) {
        std::fprintf(stderr, "no real-text slices in %s\n", folder.c_str());
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Modes with a fixed number of arguments test argc exactly, so a surplus or missing argument falls
// through to the usage text and status 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "code-pages" && argc == 2) return PrintCodePages();
    if (mode == "acp" && argc == 2) {
        std::printf("%u\n", corvane::engine::GetACP());
        return 0;
    }
    if (mode == "acp-for-locale" && argc == 3) {
        std::printf("%u\n", corvane::codepage::AnsiCodePageForLocale(argv[2]));
        return 0;
    }
    // At least one code page is required; the list starts at argv[2], after the mode.
    if (mode == "conversions" && argc > 2) {
        return WriteConversions(corvane::reference::CodePageArguments(argc, argv, 2));
    }
    if (mode == "strict" && argc > 2) {
        return WriteStrictVerdicts(corvane::reference::CodePageArguments(argc, argv, 2));
    }
    if (mode == "strict-slices" && argc == 3) return WriteSliceVerdicts(argv[2]);
    std::fprintf(stderr,
                 "usage: corvane_layer_reference strict <code page>... | strict-slices <folder> | code-pages | acp | "
                 "acp-for-locale <locale> |"
                 " conversions <code page>...\n");
    return 2;
}
