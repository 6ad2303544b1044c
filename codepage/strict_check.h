#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The lossless test behind the command-line tool's --strict: would converting
// these bytes lose or guess anything? Decided with the same code-page tables
// the conversions use, piece by piece, so a file need not be held whole.
namespace corvane::codepage {

// The three conversions, seen from the bytes they read.
enum class StrictDirection {
    Utf8ToCodePage,   // Decode: UTF-8, round-tripped through the code page, to the code page
    CodePageToUtf8,   // Encode: the code page to UTF-8
    Utf16ToCodePage,  // Unicode2Ansi: little-endian UTF-16, one unit at a time, first byte kept
};

enum class StrictProblemKind {
    IllFormed,               // not valid in the input's encoding
    ChangedByRoundTrip,      // Decode: the bytes do not come back unchanged through the code page
    NoExactEquivalent,       // the character would become a best-fit letter or the default character
    NoSingleByteEquivalent,  // Unicode2Ansi: the code page writes it with two bytes, one is kept
    AlreadyUtf8,             // Encode: valid UTF-8 with a multi-byte sequence, would be encoded twice
};

struct StrictProblem {
    StrictProblemKind kind;
    std::uint64_t offset;    // of the first byte concerned, counted from 0
    std::string bytes;       // the bytes concerned (ill-formed code-page bytes, round-trip bytes)
    char32_t character = 0;  // the character concerned (no equivalent, unpaired surrogate)
};

// Which problem kinds outrank others when a file has several: the reported
// problem is the first one (by offset) of the highest-ranking kind found.
//   Utf8ToCodePage:  IllFormed, ChangedByRoundTrip, NoExactEquivalent
//   CodePageToUtf8:  AlreadyUtf8, IllFormed
//   Utf16ToCodePage: IllFormed, then NoExactEquivalent / NoSingleByteEquivalent by offset
class StrictChecker {
public:
    // Throws std::invalid_argument for a code page that is not supported.
    StrictChecker(StrictDirection direction, unsigned codePage);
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
std::optional<StrictProblem> CheckLossless(StrictDirection direction, unsigned codePage, std::string_view bytes);

// The reason as shown to the user, e.g.
// "U+0101 at byte 1234 has no exact equivalent in code page 1252".
std::string DescribeProblem(const StrictProblem& problem, StrictDirection direction, unsigned codePage);

// A short fixed name of the kind ("ill-formed", "no-exact-equivalent", ...).
std::string_view ProblemKindName(StrictProblemKind kind);

}  // namespace corvane::codepage
