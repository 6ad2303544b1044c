/*
 * Reads the two dumps in lockstep, one case per line, and counts the lines whose outputs differ.
 * The fields of a line pair must agree in all but the output; otherwise the outputs would answer
 * different questions and the comparison throws. Parsed fields are views into the loop's two line
 * buffers, so they last only until the next pair is read, and whatever must outlive a line is
 * copied into the maps as strings. Differences are printed during reading, up to a limit, and
 * totals follow the last line, so a throw leaves a report without totals.
 */
#include "tools/reference/dump_compare.h"

#include <array>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::reference {
namespace {

constexpr std::size_t kShownItems = 24;  // items of a long buffer shown around a difference

struct DumpLine {
    std::string_view group, codePage, direction, input, output;
};

DumpLine ParseLine(std::string_view line, std::size_t lineNumber, std::string_view side) {
    std::array<std::string_view, 5> fields;
    std::size_t count = 0;
    while (!line.empty() && count < fields.size()) {
        const std::size_t space = line.find(' ');
        fields[count++] = line.substr(0, space);
        // Without another space, substr above has already taken the whole rest, so emptying the
        // line ends the loop.
        line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    }
    // Both tests are needed: the first catches missing fields, the second text left over after the
    // fifth. An empty buffer is written as "-" and therefore still counts as a field.
    if (count != fields.size() || !line.empty()) {
        throw std::runtime_error("line " + std::to_string(lineNumber) + " of " + std::string(side) +
                                 " dump is malformed");
    }
    return {fields[0], fields[1], fields[2], fields[3], fields[4]};
}

// For "mb" the comparison is true, so input true gives false (bytes) and input false gives true
// (text). Every other direction is treated like "wc".
bool IsText(std::string_view direction, bool input) {
    // mb: bytes in, text out; wc: text in, bytes out.
    return (direction == "mb") != input;
}

// "81 40" for bytes, "U+3000 U+0041" for text; items [first, last) only.
std::string ItemsOf(std::string_view hex, bool text, std::size_t first, std::size_t last) {
    const std::size_t width = text ? 4 : 2;
    std::string out;
    // An incomplete item at the end is dropped: "814" read as bytes yields only "81".
    for (std::size_t i = first; i < last && (i + 1) * width <= hex.size(); ++i) {
        if (!out.empty()) out += ' ';
        if (text) out += "U+";
        for (const char digit : hex.substr(i * width, width)) {
            out += (digit >= 'a' && digit <= 'f') ? static_cast<char>(digit - 'a' + 'A') : digit;
        }
    }
    return out;
}

std::size_t ItemCount(std::string_view hex, bool text) { return hex.size() / (text ? 4 : 2); }

std::string Describe(std::string_view field, bool text, std::size_t first, std::size_t last) {
    // Empty and failed fields hold no hex digits, so they are handled before items are counted,
    // and the requested window does not apply to them.
    if (field == "-") return "(nothing)";
    if (!field.empty() && field[0] == '!') return "failed: " + std::string(field.substr(1));
    const std::size_t total = ItemCount(field, text);
    std::string out = first > 0 ? "... " : "";
    out += ItemsOf(field, text, first, last < total ? last : total);
    if (last < total) out += " ...";
    if (first > 0 || last < total) out += " (" + std::to_string(total) + " in all)";
    return out;
}

// Index of the first item where two outputs differ.
std::size_t FirstDifference(std::string_view expected, std::string_view got, bool text) {
    const std::size_t width = text ? 4 : 2;
    std::size_t i = 0;
    // When one output is a prefix of the other, the loop stops at the shorter one's item count:
    // bytes "8140" against "814081" give 2.
    while ((i + 1) * width <= expected.size() && (i + 1) * width <= got.size() &&
           expected.substr(i * width, width) == got.substr(i * width, width)) {
        ++i;
    }
    return i;
}

void ReportDifference(std::ostream& report, const DumpLine& windows, std::string_view ourOutput,
                      std::size_t lineNumber) {
    const bool inputIsText = IsText(windows.direction, true);
    const bool outputIsText = IsText(windows.direction, false);
    // This index counts output items and names no matching place in the input, so the input is
    // shown from its start, up to 48 items.
    const std::size_t at = FirstDifference(windows.output, ourOutput, outputIsText);
    // Puts the difference near the middle of the window: at 40 shows items 28 to 51. Up to 12 the
    // window starts at 0, since the unsigned subtraction would wrap around.
    const std::size_t from = at > kShownItems / 2 ? at - kShownItems / 2 : 0;
    report << "code page " << windows.codePage << ", "
           << (windows.direction == "mb" ? "MultiByteToWideChar" : "WideCharToMultiByte") << ", " << windows.group
           << " case (line " << lineNumber << ")\n"
           << "  input:    " << (inputIsText ? "text " : "bytes ")
           << Describe(windows.input, inputIsText, 0, 2 * kShownItems) << '\n'
           << "  expected: " << Describe(windows.output, outputIsText, from, from + kShownItems) << '\n'
           << "  got:      " << Describe(ourOutput, outputIsText, from, from + kShownItems) << '\n';
}

}  // namespace

DumpComparison CompareDumps(std::istream& windows, std::istream& ours, std::ostream& report,
                            std::size_t shownPerPageAndDirection) {
    using Key = std::tuple<unsigned long, std::string, std::string>;  // code page, direction, group
    // The code page is a number here so that the summary sorts 932 before 1252; as strings, "1252"
    // would come first.
    std::map<Key, std::size_t> counts;
    std::map<std::pair<std::string, std::string>, std::size_t> shown;
    DumpComparison result;
    std::string windowsText, ourText;
    for (std::size_t lineNumber = 1;; ++lineNumber) {
        // Both streams are read before either result is tested, so they stay on the same line and
        // a dump that ends early is noticed.
        const bool haveWindows = static_cast<bool>(std::getline(windows, windowsText));
        const bool haveOurs = static_cast<bool>(std::getline(ours, ourText));
        if (!haveWindows && !haveOurs) break;
        if (haveWindows != haveOurs) {
            throw std::runtime_error(std::string(haveWindows ? "our" : "the Windows") + " dump ends early, at line " +
                                     std::to_string(lineNumber));
        }
        const DumpLine expected = ParseLine(windowsText, lineNumber, "the Windows");
        const DumpLine got = ParseLine(ourText, lineNumber, "our");
        if (expected.group != got.group || expected.codePage != got.codePage || expected.direction != got.direction ||
            expected.input != got.input) {
            throw std::runtime_error("the dumps describe different inputs at line " + std::to_string(lineNumber));
        }
        ++result.cases;
        if (expected.output == got.output) continue;
        ++result.differences;
        ++counts[{std::stoul(std::string(expected.codePage)), std::string(expected.direction),
                  std::string(expected.group)}];
        // A new entry starts at zero. All groups of one code page and direction share the limit:
        // with 5, the sixth difference is still counted but not printed.
        std::size_t& shownHere = shown[{std::string(expected.codePage), std::string(expected.direction)}];
        if (shownHere++ < shownPerPageAndDirection) ReportDifference(report, expected, got.output, lineNumber);
    }
    report << result.differences << " differences in " << result.cases << " cases\n";
    for (const auto& [key, count] : counts) {
        const auto& [codePage, direction, group] = key;
        report << "  code page " << codePage << ' ' << (direction == "mb" ? "bytes to text" : "text to bytes") << ", "
               << group << ": " << count << '\n';
    }
    return result;
}

}  // namespace corvane::reference
