// The engine's three conversions against the same conversions made of the
// Windows calls themselves (MultiByteToWideChar and WideCharToMultiByte, flags
// 0), in one process under Windows or Wine, over the inputs of the code-page
// reference check. The engine departs from the plain composition of those
// calls in three mended places, so each result is checked against a model
// that makes the same mends out of the same Windows calls:
//   round trip    Decode reads UTF-8 straight, without first passing the
//                 bytes through the ANSI code page and back (which turned
//                 every byte the page lacks into its default character);
//   cut-off tail  a UTF-8 sequence cut off by the end of the input is one
//                 U+FFFD for the bytes it got right, and the bytes after them
//                 decode on their own, as they would inside the input (the
//                 Windows call makes one U+FFFD of all the bytes that remain,
//                 so "E3 41" at the end loses the letter A);
//   whole text    Unicode2Ansi converts the text at once, so a character the
//                 page writes with two bytes keeps both and a surrogate pair
//                 is one character, instead of the first byte of each unit
//                 converted alone.
// A result equal to the model counts as "same" when the Windows composition
// gives it too, otherwise under each mend that changes it; anything else is
// unexpected and fails the run. Each mend must show at least once, or the
// inputs no longer reach it.
//
//   conversions_vs_winapi.exe [examples]    exit status 0 when all is as expected

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codepage/code_page.h"
#include "engine/conversions.h"
#include "tools/reference/dump_format.h"
#include "tools/reference/reference_cases.h"

namespace {

using corvane::engine::ConvertBytes;
using corvane::engine::Operation;
using corvane::reference::Case;
using corvane::reference::Direction;
using corvane::reference::HexField;

constexpr unsigned kUtf8 = 65001;

// The Windows calls as an ordinary caller makes them: length query, then the
// conversion into a buffer of that size.
std::u16string ToText(unsigned codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed <= 0 || MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), needed) != needed) {
        std::fprintf(stderr, "MultiByteToWideChar(%u) failed: %lu\n", codePage, GetLastError());
        std::exit(2);
    }
    return std::u16string(text.begin(), text.end());
}

std::string ToBytes(unsigned codePage, std::u16string_view units) {
    if (units.empty()) return {};
    const std::wstring text(units.begin(), units.end());
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed <= 0 ||
        WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), needed, nullptr, nullptr) != needed) {
        std::fprintf(stderr, "WideCharToMultiByte(%u) failed: %lu\n", codePage, GetLastError());
        std::exit(2);
    }
    return bytes;
}

std::u16string Units(std::string_view littleEndian) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < littleEndian.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(littleEndian[i]) |
                                              static_cast<unsigned char>(littleEndian[i + 1]) << 8));
    }
    return units;
}

std::string LittleEndian(std::u16string_view units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// UTF-8 with the cut-off tail mended: three zero bytes after the input let
// any sequence it ends with be checked in full, as one inside the input is,
// so it ends at its first wrong byte; their three U+0000 are dropped again.
std::u16string MendedUtf8ToText(std::string_view bytes) {
    if (bytes.empty()) return {};
    const std::string padding(3, '\0');
    std::u16string text = ToText(kUtf8, std::string(bytes) + padding);
    text.resize(text.size() - padding.size());
    return text;
}

enum Mend : unsigned { RoundTrip = 1, CutOffTail = 2, WholeText = 4 };
constexpr std::array<std::pair<Mend, const char*>, 3> kMends = {
    {{RoundTrip, "round trip"}, {CutOffTail, "cut-off tail"}, {WholeText, "whole text"}}};

struct Expectation {
    std::string windows;  // the plain composition of the Windows calls
    std::string model;    // the same calls with the mends
    unsigned mends;       // the mends by which model differs from windows
};

Expectation Decode(unsigned codePage, std::string_view bytes) {
    const std::string roundTrip = ToBytes(codePage, ToText(codePage, bytes));
    const std::string windows = ToBytes(codePage, ToText(kUtf8, roundTrip));
    const std::string straight = ToBytes(codePage, ToText(kUtf8, bytes));
    const std::string model = ToBytes(codePage, MendedUtf8ToText(bytes));
    return {windows, model, (windows != straight ? RoundTrip : 0u) | (straight != model ? CutOffTail : 0u)};
}

Expectation Encode(unsigned codePage, std::string_view bytes) {
    const std::string windows = ToBytes(kUtf8, ToText(codePage, bytes));
    if (codePage != kUtf8) return {windows, windows, 0};
    const std::string model = ToBytes(kUtf8, MendedUtf8ToText(bytes));
    return {windows, model, windows != model ? CutOffTail : 0u};
}

Expectation Unicode2Ansi(unsigned codePage, std::string_view littleEndian) {
    const std::u16string units = Units(littleEndian);
    std::string windows;
    for (const char16_t unit : units) windows.push_back(ToBytes(codePage, std::u16string(1, unit))[0]);
    const std::string model = ToBytes(codePage, units);
    return {windows, model, windows != model ? WholeText : 0u};
}

const char* Name(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return "Decode";
        case Operation::Encode:
            return "Encode";
        case Operation::Unicode2Ansi:
            return "Unicode2Ansi";
    }
    return "?";
}

struct Tally {
    unsigned long cases = 0;
    unsigned long same = 0;
    std::map<unsigned, unsigned long> byMend;  // by the single mend bits
    unsigned long unexpected = 0;
};

class Comparison {
public:
    explicit Comparison(unsigned examplesToShow) : examplesToShow_(examplesToShow) {}

    void Check(Operation operation, unsigned codePage, std::string_view input, const Expectation& expected) {
        Tally& tally = tallies_[{operation, codePage}];
        ++tally.cases;
        const std::string engine = ConvertBytes(operation, input, codePage);
        if (engine != expected.model) {
            ++tally.unexpected;
            Show("UNEXPECTED", operation, codePage, input, expected, engine);
            return;
        }
        if (expected.mends == 0) {
            ++tally.same;
            return;
        }
        for (const auto& [mend, name] : kMends) {
            if ((expected.mends & mend) == 0) continue;
            ++tally.byMend[mend];
            if (shownPerMend_[mend]++ < examplesToShow_) Show(name, operation, codePage, input, expected, engine);
        }
    }

    // Prints the table; true when nothing was unexpected and every mend showed.
    bool Report() const {
        std::printf("\n%-13s %9s %9s %9s %11s %13s %11s %11s\n", "operation", "code page", "cases", "same",
                    "round trip", "cut-off tail", "whole text", "unexpected");
        Tally total;
        for (const auto& [key, tally] : tallies_) {
            std::printf("%-13s %9u %9lu %9lu %11lu %13lu %11lu %11lu\n", Name(key.first), key.second, tally.cases,
                        tally.same, Count(tally, RoundTrip), Count(tally, CutOffTail), Count(tally, WholeText),
                        tally.unexpected);
            total.cases += tally.cases;
            total.same += tally.same;
            total.unexpected += tally.unexpected;
            for (const auto& [mend, count] : tally.byMend) total.byMend[mend] += count;
        }
        std::printf("%-13s %9s %9lu %9lu %11lu %13lu %11lu %11lu\n", "all", "", total.cases, total.same,
                    Count(total, RoundTrip), Count(total, CutOffTail), Count(total, WholeText), total.unexpected);
        bool good = total.unexpected == 0;
        for (const auto& [mend, name] : kMends) {
            if (Count(total, mend) == 0) {
                std::printf("no case shows the %s mend: the inputs no longer reach it\n", name);
                good = false;
            }
        }
        std::printf("%s\n", good ? "every difference from the Windows calls is a mended one"
                                 : "FAILED: differences other than the mended ones");
        return good;
    }

private:
    static unsigned long Count(const Tally& tally, unsigned mend) {
        const auto found = tally.byMend.find(mend);
        return found == tally.byMend.end() ? 0 : found->second;
    }

    void Show(const char* kind, Operation operation, unsigned codePage, std::string_view input,
              const Expectation& expected, const std::string& engine) {
        if (std::string_view(kind) == "UNEXPECTED" && shownUnexpected_++ >= 50) return;
        std::printf("%-12s %-12s %5u input %s\n  windows %s\n  model   %s\n  engine  %s\n", kind, Name(operation),
                    codePage, HexField(input).c_str(), HexField(expected.windows).c_str(),
                    HexField(expected.model).c_str(), HexField(engine).c_str());
    }

    unsigned examplesToShow_;
    std::map<std::pair<Operation, unsigned>, Tally> tallies_;
    std::map<unsigned, unsigned> shownPerMend_;
    unsigned shownUnexpected_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned examples = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 3;
    std::printf("engine kernel: %s\n", std::string(corvane::engine::KernelName(corvane::engine::BestKernel())).c_str());
    Comparison comparison(examples);
    const std::vector<unsigned>& codePages = corvane::codepage::SupportedCodePages();
    corvane::reference::GenerateCases(codePages, [&](const Case& c) {
        if (c.direction == Direction::BytesToText) {
            comparison.Check(Operation::Decode, c.codePage, c.bytes, Decode(c.codePage, c.bytes));
            comparison.Check(Operation::Encode, c.codePage, c.bytes, Encode(c.codePage, c.bytes));
            comparison.Check(Operation::Unicode2Ansi, c.codePage, c.bytes, Unicode2Ansi(c.codePage, c.bytes));
        } else {
            const std::string bytes = LittleEndian(c.text);
            comparison.Check(Operation::Unicode2Ansi, c.codePage, bytes, Unicode2Ansi(c.codePage, bytes));
        }
    });
    return comparison.Report() ? 0 : 1;
}
