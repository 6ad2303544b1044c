/*
 * Tests the check that tells whether bytes would convert without loss and, if not, names the first
 * problem by its rank and byte offset. One shared table of inputs and expected messages is run
 * twice: once through CheckLossless on the whole input, and once through StrictChecker with the
 * same bytes cut into pieces, which must give the same message. Further tests use a long input to
 * check offsets across large pieces, and an unsupported page to check that construction fails.
 */
#include "codepage/strict_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::codepage {
namespace {

using D = StrictDirection;

// Lets a leading byte-order mark pass in the two decoding directions. Its bytes still count
// towards offsets: after the three-byte UTF-8 mark, the first character is reported at byte 3.
constexpr StrictOptions kStripMark{.stripByteOrderMark = true};

struct Case {
    D direction;
    unsigned codePage;
    // Raw input in the encoding that the direction reads, UTF-16 being little-endian. Input with
    // zero bytes is built with an explicit length, since a bare literal would end at the first
    // zero.
    std::string bytes;
    std::string reason;  // "" when the bytes convert without loss
    // Last and defaulted, so that only the rows that strip a mark have to spell it out.
    StrictOptions options = {};
};

// Turns the verdict into the text a user would see, with the empty string standing for no problem.
// Comparing text checks the kind, the offset and the wording in one go.
std::string Reason(D direction, unsigned codePage, const std::string& bytes, StrictOptions options = {}) {
    const std::optional<StrictProblem> problem = CheckLossless(direction, codePage, bytes, options);
    return problem ? DescribeProblem(*problem, direction, codePage) : "";
}

// Fed piece by piece, split at every position and byte by byte.
std::vector<std::string> SplitReasons(D direction, unsigned codePage, const std::string& bytes, StrictOptions options) {
    // Collects one verdict per way of cutting: n bytes give n + 1 two-piece splits and one
    // byte-by-byte run. The four bytes "abc\xC3" thus give six, and all must report byte 3.
    std::vector<std::string> reasons;
    // Finish has to come after the last piece, because only then is a sequence left open known to
    // be cut off, and not just continued in the next piece.
    const auto describe = [&](StrictChecker& checker) {
        const std::optional<StrictProblem> problem = checker.Finish();
        reasons.push_back(problem ? DescribeProblem(*problem, direction, codePage) : "");
    };
    // Runs up to and including the size, so the first and last splits also feed an empty piece,
    // which must change nothing. Empty input still gets one round.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        StrictChecker checker(direction, codePage, options);
        // The piece is a temporary that is gone after this statement, so the checker must keep the
        // bytes of an unfinished character itself. With "\xE3\x81\x82" split at 1, the lead byte
        // has to survive until the second call.
        checker.Feed(bytes.substr(0, split));
        checker.Feed(bytes.substr(split));
        describe(checker);
    }
    // A fresh checker, as the earlier ones have been finished. Single bytes cut every multi-byte
    // character at all its inner positions at once, which no two-piece split does for three bytes
    // or more.
    StrictChecker checker(direction, codePage, options);
    for (const char byte : bytes) checker.Feed(std::string(1, byte));
    describe(checker);
    return reasons;
}

const std::vector<Case>& Cases() {
    // Built on first use and shared by both tests that walk it. Several rows hold two problems to
    // fix which one wins. From UTF-8, zero bytes come first, then an unstripped mark, then
    // ill-formed input, then a character without equivalent: "\xC4\x81 \xFF" reports byte 3, not
    // byte 0. From a code page, a UTF-16 mark beats zero bytes, and those beat the finding that
    // the input is already UTF-8. That finding needs the whole input to be valid UTF-8, so a later
    // stray 0xE9 cancels it.
    static const std::vector<Case> cases = {
        // Decode: UTF-8 to the code page, each character written whole.
        {D::Utf8ToCodePage, 1252,
         "caf\xC3\xA9 \xE2\x80\x9C"
         "ok\xE2\x80\x9D",
         ""},
        {D::Utf8ToCodePage, 1252, "", ""},
        {D::Utf8ToCodePage, 1252, "ab\xC4\x81", "U+0101 at byte 2 has no exact equivalent in code page 1252"},
        {D::Utf8ToCodePage, 1252, "x\xF0\x9F\x98\x80", "U+1F600 at byte 1 has no exact equivalent in code page 1252"},
        {D::Utf8ToCodePage, 1252, "abc\xC3", "ill-formed UTF-8 at byte 3"},
        {D::Utf8ToCodePage, 1252, "a\xED\xA0\x80", "ill-formed UTF-8 at byte 1"},  // an encoded surrogate
        {D::Utf8ToCodePage, 1252, "\xC0\xAF", "ill-formed UTF-8 at byte 0"},       // overlong
        {D::Utf8ToCodePage, 1252, "\xC4\x81 \xFF", "ill-formed UTF-8 at byte 3"},  // outranks the earlier U+0101
        {D::Utf8ToCodePage, 1252, "\xEF\xBF\xBD", "U+FFFD at byte 0 has no exact equivalent in code page 1252"},
        // Text of the double-byte pages is written two bytes a character.
        {D::Utf8ToCodePage, 932, "\xE3\x81\x82", ""},
        {D::Utf8ToCodePage, 932, "\xE3\x81\x82\xE6\xBC\xA2 \xEF\xBD\xB1", ""},
        {D::Utf8ToCodePage, 936, "\xE4\xB8\xAD\xE6\x96\x87", ""},
        {D::Utf8ToCodePage, 949, "\xED\x95\x9C\xEA\xB5\xAD", ""},
        {D::Utf8ToCodePage, 950, "\xE4\xB8\xAD\xE6\x96\x87", ""},
        // The offset is that of the character's first byte, after a multi-byte one.
        {D::Utf8ToCodePage, 932, "ab\xEB\x80\x80", "U+B000 at byte 2 has no exact equivalent in code page 932"},
        {D::Utf8ToCodePage, 932, "\xE3\x81\x82\xE0\xB8\x81",
         "U+0E01 at byte 3 has no exact equivalent in code page 932"},
        {D::Utf8ToCodePage, 949, "\xED\x95\x9C\xF0\x9F\x98\x80",
         "U+1F600 at byte 3 has no exact equivalent in code page 949"},
        // A leading byte-order mark, and what else would be reported.
        {D::Utf8ToCodePage, 1252,
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf8ToCodePage, 1252,
         "\xEF\xBB\xBF"
         "caf\xFF",
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf8ToCodePage, 65001, "\xEF\xBB\xBF", "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf8ToCodePage, 1252, "a\xEF\xBB\xBF", "U+FEFF at byte 1 has no exact equivalent in code page 1252"},
        {D::Utf8ToCodePage, 1252,
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "", kStripMark},
        {D::Utf8ToCodePage, 1252,
         "\xEF\xBB\xBF"
         "\xC4\x81",
         "U+0101 at byte 3 has no exact equivalent in code page 1252", kStripMark},
        {D::Utf8ToCodePage, 1252, "\xEF\xBB", "ill-formed UTF-8 at byte 0", kStripMark},
        {D::Utf8ToCodePage, 1252, "\xEF\xBB\xBF\xEF\xBB\xBF",
         "U+FEFF at byte 3 has no exact equivalent in code page 1252", kStripMark},
        // A zero byte outranks everything.
        {D::Utf8ToCodePage, 1252, std::string("ab\0", 3), "holds NUL bytes: not text in this encoding"},
        {D::Utf8ToCodePage, 1252, std::string("\xEF\xBB\xBF\xC4\x81\xFF\0", 7),
         "holds NUL bytes: not text in this encoding"},
        {D::Utf8ToCodePage, 65001, "\xC4\x81\xF0\x9F\x98\x80", ""},
        {D::Utf8ToCodePage, 65001, "\xC4", "ill-formed UTF-8 at byte 0"},
        // Encode: the code page to UTF-8.
        {D::CodePageToUtf8, 1252, "caf\xE9 \x81", ""},
        {D::CodePageToUtf8, 1252, "caf\xC3\xA9", "already UTF-8 (a multi-byte sequence at byte 3)"},
        {D::CodePageToUtf8, 1252, "\xEF\xBB\xBFplain", "already UTF-8 (a multi-byte sequence at byte 0)"},
        {D::CodePageToUtf8, 1252, "caf\xC3\xA9 \xE9", ""},  // not UTF-8 after all
        {D::CodePageToUtf8, 1252, "plain ASCII", ""},
        {D::CodePageToUtf8, 874, "ok\xDB", "0xDB at byte 2 is not a character in code page 874"},
        {D::CodePageToUtf8, 874, "\xDB\x80", "already UTF-8 (a multi-byte sequence at byte 0)"},  // outranks 0xDB
        {D::CodePageToUtf8, 932, "\x82\xA0\x8A\xBF", ""},
        {D::CodePageToUtf8, 932, "ab\x82", "0x82 at byte 2 is not a character in code page 932"},
        {D::CodePageToUtf8, 932, std::string("\x82\x00", 2), "holds NUL bytes: not text in this encoding"},
        {D::CodePageToUtf8, 932, "a\x85\x40", "0x85 0x40 at byte 1 is not a character in code page 932"},
        {D::CodePageToUtf8, 65001, "caf\xC3\xA9", ""},  // nothing to encode twice
        {D::CodePageToUtf8, 65001, "caf\xC3", "ill-formed UTF-8 at byte 3"},
        // Binary input: UTF-16 with or without its mark, zero bytes.
        {D::CodePageToUtf8, 1252,
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "starts with a UTF-16 byte-order mark"},
        {D::CodePageToUtf8, 1252, std::string("\xFE\xFF\0A", 4), "starts with a UTF-16 byte-order mark"},
        {D::CodePageToUtf8, 65001, "\xFF\xFE", "starts with a UTF-16 byte-order mark"},
        {D::CodePageToUtf8, 932, "\xFF\xFE", "starts with a UTF-16 byte-order mark", kStripMark},
        {D::CodePageToUtf8, 1252, "\xFF", ""},
        {D::CodePageToUtf8, 1252, "\xFE\xFE", ""},
        {D::CodePageToUtf8, 1252, std::string("A\0B\0", 4), "holds NUL bytes: not text in this encoding"},
        {D::CodePageToUtf8, 1252, std::string("caf\xC3\xA9\0", 6), "holds NUL bytes: not text in this encoding"},
        // Unicode2Ansi: UTF-16LE, each character written whole.
        {D::Utf16ToCodePage, 1252, std::string("A\0\xE9\0", 4), ""},
        {D::Utf16ToCodePage, 1252, std::string("A\0B", 3), "ill-formed UTF-16 at byte 2: a lone last byte"},
        {D::Utf16ToCodePage, 1252,
         std::string("A\0\x00\xD8"
                     "B\0",
                     6),
         "ill-formed UTF-16 at byte 2: unpaired surrogate U+D800"},
        {D::Utf16ToCodePage, 1252, std::string("\x00\xDC", 2),
         "ill-formed UTF-16 at byte 0: unpaired surrogate U+DC00"},
        {D::Utf16ToCodePage, 1252, std::string("\x01\x01\x00\xD8", 4),
         "ill-formed UTF-16 at byte 2: unpaired surrogate U+D800"},
        {D::Utf16ToCodePage, 1252, std::string("A\0\x3D\xD8\x00\xDE", 6),
         "U+1F600 at byte 2 has no exact equivalent in code page 1252"},
        {D::Utf16ToCodePage, 1252, std::string("\x01\x01", 2),
         "U+0101 at byte 0 has no exact equivalent in code page 1252"},
        {D::Utf16ToCodePage, 932, std::string("\x42\x30", 2), ""},
        {D::Utf16ToCodePage, 932, std::string("\x71\xFF", 2), ""},  // half-width katakana: one byte
        {D::Utf16ToCodePage, 936, std::string("\x2D\x4E\x87\x65", 4), ""},
        {D::Utf16ToCodePage, 949, std::string("\x5C\xD5\x6D\xAD", 4), ""},
        {D::Utf16ToCodePage, 950, std::string("\x2D\x4E\x87\x65", 4), ""},
        {D::Utf16ToCodePage, 65001, std::string("A\0\xE9\0", 4), ""},
        {D::Utf16ToCodePage, 65001, std::string("\x3D\xD8\x00\xDE", 4), ""},  // UTF-8 writes the pair whole
        {D::Utf16ToCodePage, 932, std::string("\x3D\xD8\x00\xDE", 4),
         "U+1F600 at byte 0 has no exact equivalent in code page 932"},
        // Two problems in one file: the first is reported.
        {D::Utf16ToCodePage, 932, std::string("\x42\x30\x01\x0E\xE9\x00", 6),
         "U+0E01 at byte 2 has no exact equivalent in code page 932"},
        {D::Utf16ToCodePage, 1252, std::string("\xE9\0\x01\x01\x13\x01", 6),
         "U+0101 at byte 2 has no exact equivalent in code page 1252"},
        // A leading byte-order mark; FE FF is read as the unit U+FFFE.
        {D::Utf16ToCodePage, 1252,
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf16ToCodePage, 1252, std::string("\xFF\xFE\x00\xD8", 4),
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf16ToCodePage, 65001,
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out"},
        {D::Utf16ToCodePage, 1252, std::string("\xFE\xFF", 2),
         "U+FFFE at byte 0 has no exact equivalent in code page 1252"},
        {D::Utf16ToCodePage, 1252,
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "", kStripMark},
        {D::Utf16ToCodePage, 1252, std::string("\xFF\xFE\x01\x01", 4),
         "U+0101 at byte 2 has no exact equivalent in code page 1252", kStripMark},
        {D::Utf16ToCodePage, 1252,
         std::string("\xFF\xFE"
                     "A",
                     3),
         "ill-formed UTF-16 at byte 2: a lone last byte", kStripMark},
        {D::Utf16ToCodePage, 1252, std::string("A\0\0\0", 4), ""},  // zero units are text here
    };
    return cases;
}

// Takes the whole input in one call, which gives the baseline verdict. If this passes and the
// piecewise test fails, the fault lies in what is carried from one piece to the next.
TEST(StrictCheckTest, ReasonAndOffsetOfTheFirstProblem) {
    for (const Case& c : Cases()) {
        EXPECT_EQ(Reason(c.direction, c.codePage, c.bytes, c.options), c.reason)
            << "code page " << c.codePage << ", direction " << static_cast<int>(c.direction);
    }
}

TEST(StrictCheckTest, VerdictDoesNotDependOnWherePiecesEnd) {
    for (const Case& c : Cases()) {
        // The direct comparison with the table, not with the other splits, means that pieces
        // agreeing on a wrong answer still fail.
        for (const std::string& reason : SplitReasons(c.direction, c.codePage, c.bytes, c.options)) {
            EXPECT_EQ(reason, c.reason) << "code page " << c.codePage << ", expected \"" << c.reason << "\"";
        }
    }
}

TEST(StrictCheckTest, OffsetsCountAcrossPieces) {
    // A problem deep in a long input, after a long ASCII run and a piece
    // boundary, is placed by its offset in the whole input.
    struct Long {
        D direction;
        unsigned codePage;
        std::string tail;
        // Compared in place of the message, because the text for zero bytes names no offset and so
        // can't show whether the position was counted right.
        StrictProblemKind kind;
    };
    // The tails cover different ways to find a problem: one seen at once, such as a zero byte, one
    // that needs a full sequence, and the already-UTF-8 verdict, which stands only once the rest
    // of the input has proved valid too.
    const std::vector<Long> cases = {
        {D::Utf8ToCodePage, 1252, "\xC4\x81", StrictProblemKind::NoExactEquivalent},
        {D::Utf8ToCodePage, 932, "\xEB\x80\x80", StrictProblemKind::NoExactEquivalent},
        {D::Utf8ToCodePage, 1252, std::string(1, '\0'), StrictProblemKind::NulBytes},
        {D::CodePageToUtf8, 949, std::string(1, '\0'), StrictProblemKind::NulBytes},
        {D::Utf8ToCodePage, 1252, "\xFF", StrictProblemKind::IllFormed},
        {D::CodePageToUtf8, 874, "\xDB", StrictProblemKind::IllFormed},
        {D::CodePageToUtf8, 1252, "\xC3\xA9", StrictProblemKind::AlreadyUtf8},
    };
    // Lies in the fifth piece of 65536 bytes, since four pieces make 262144. A count restarted
    // with each piece would report 300001 - 262144 = 37857 instead.
    constexpr std::size_t kAt = 300001;
    for (const Long& c : cases) {
        // The trailing letters keep the problem away from the end of the input, so it is not found
        // merely because the input stops there.
        const std::string text = std::string(kAt, 'a') + c.tail + "zz";
        StrictChecker checker(c.direction, c.codePage);
        // The last piece is shorter: the text has 300003 to 300006 bytes depending on the tail,
        // and substr cuts the requested length down to what is left.
        for (std::size_t at = 0; at < text.size(); at += 65536) checker.Feed(std::string_view(text).substr(at, 65536));
        const std::optional<StrictProblem> problem = checker.Finish();
        // Fatal, because the checks below dereference the result, which is undefined when it is
        // empty.
        ASSERT_TRUE(problem) << c.codePage << " " << c.tail;
        EXPECT_EQ(problem->offset, kAt) << c.codePage << " " << c.tail;
        EXPECT_EQ(problem->kind, c.kind) << c.codePage << " " << c.tail;
    }
}

TEST(StrictCheckTest, UnsupportedCodePageThrows) {
    // The constructor itself throws, so a bad page number shows before any input is fed and not as
    // a verdict from Finish.
    EXPECT_THROW(StrictChecker(D::Utf8ToCodePage, 437), std::invalid_argument);
}

}  // namespace
}  // namespace corvane::codepage
