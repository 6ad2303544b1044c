#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codepage/code_page_data.h"

// The lossless test behind the command-line tool's --strict: would converting
// these bytes lose or guess anything? Decided with the same code-page tables
// the conversions use, piece by piece, so a file need not be held whole.
namespace corvane::codepage {

struct CodePageData;

// The three conversions, seen from the bytes they read.
enum class StrictDirection {
    Utf8ToCodePage,   // Decode: UTF-8 to the code page
    CodePageToUtf8,   // Encode: the code page to UTF-8
    Utf16ToCodePage,  // Unicode2Ansi: little-endian UTF-16 to the code page, whole characters
};

enum class StrictProblemKind {
    NulBytes,            // Decode, Encode: a zero byte, so the input is no text in its encoding
    Utf16ByteOrderMark,  // Encode: starts with FF FE or FE FF, so the input is UTF-16
    ByteOrderMark,       // Decode, Unicode2Ansi: starts with U+FEFF, which would be converted as a character
    IllFormed,           // not valid in the input's encoding
    NoExactEquivalent,   // the character would become a best-fit letter or the default character
    AlreadyUtf8,         // Encode: valid UTF-8 with a multi-byte sequence, would be encoded twice
};

struct StrictProblem {
    StrictProblemKind kind;
    std::uint64_t offset;    // of the first byte concerned, counted from 0
    std::string bytes;       // the bytes concerned (ill-formed code-page bytes or UTF-16 unit)
    char32_t character = 0;  // the character concerned (no equivalent, unpaired surrogate)
};

struct StrictOptions {
    // A leading byte-order mark (EF BB BF for Decode, FF FE for Unicode2Ansi)
    // is dropped by the conversion, so it is no problem; offsets still count
    // from the first byte of the input.
    bool stripByteOrderMark = false;
};

// The check judges the conversion as the engine makes it: Decode reads the
// UTF-8 straight (no trip through the code page first) and every character is
// written whole, on double-byte code pages too; Unicode2Ansi writes whole
// characters, and only UTF-8 joins a surrogate pair into one.
//
// Which problem kinds outrank others when a file has several: the reported
// problem is the first one (by offset) of the highest-ranking kind found.
//   Utf8ToCodePage:  NulBytes, ByteOrderMark, IllFormed, NoExactEquivalent
//   CodePageToUtf8:  Utf16ByteOrderMark, NulBytes, AlreadyUtf8, IllFormed
//   Utf16ToCodePage: ByteOrderMark, IllFormed, NoExactEquivalent
class StrictChecker {
public:
    // Throws std::invalid_argument for a code page that is not supported.
    StrictChecker(StrictDirection direction, unsigned codePage, StrictOptions options = {});
    // The same with the page's tables already found (null: UTF-8).
    StrictChecker(StrictDirection direction, const CodePageData* page, StrictOptions options = {});
    ~StrictChecker();
    StrictChecker(StrictChecker&&) noexcept;
    StrictChecker& operator=(StrictChecker&&) noexcept;

    void Feed(std::string_view piece);
    // True once no further byte can change the verdict; feeding more is useless.
    bool Decided() const;
    // Ends the input and returns the problem to report, if any.
    std::optional<StrictProblem> Finish();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The whole check on one buffer.
std::optional<StrictProblem> CheckLossless(StrictDirection direction, unsigned codePage, std::string_view bytes,
                                           StrictOptions options = {});

// The reason as shown to the user, e.g.
// "U+0101 at byte 1234 has no exact equivalent in code page 1252".
std::string DescribeProblem(const StrictProblem& problem, StrictDirection direction, unsigned codePage);

// What the test accepts, one character at a time, for the conversions' own
// loss counts (a tabled page, not UTF-8):
// the unit written to the page reads back as itself.
bool IsExactInCodePage(const CodePageData& page, char16_t unit);
// The byte (or lead << 8 | trail) reads as a character of the page, unit.
bool IsDefinedInCodePage(const CodePageData& page, std::uint16_t value, char16_t unit);

// The same for every unit, and every byte and pair, at once: bit u & 63 of
// bits[u >> 6] is set for each unit without an exact equivalent, and for each
// byte or pair (lead << 8 | trail, and lead << 8 for a lead before a zero
// byte) that is no character.
void MarkInexactUnits(const CodePageData& page, std::uint64_t (&bits)[1024]);
void MarkUndefinedBytes(const CodePageData& page, std::uint64_t (&bits)[1024]);

// Encode: whether the input is well-formed UTF-8 holding a multi-byte
// sequence (it would be encoded twice). Stops looking at the first byte that
// is not UTF-8, so real code-page text costs next to nothing.
class AlreadyUtf8Check {
public:
    AlreadyUtf8Check();
    ~AlreadyUtf8Check();
    void Feed(std::string_view piece);
    bool Decided() const;  // not UTF-8: further bytes change nothing
    // The offset of the first multi-byte sequence, when the input is UTF-8 holding one.
    std::optional<std::uint64_t> Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A short fixed name of the kind ("ill-formed", "no-exact-equivalent", ...).
std::string_view ProblemKindName(StrictProblemKind kind);

}  // namespace corvane::codepage
