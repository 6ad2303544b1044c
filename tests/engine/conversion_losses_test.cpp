// What the conversions count as lost: characters without an exact
// equivalent and ill-formed input, with the offset of the first of each, the
// same on every kernel and whatever the split into pieces, and the same
// verdict as the --strict test.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "support/piece_losses.h"
#include "support/test_data.h"

namespace corvane::engine {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::PieceLossesOf;
using testing::Utf16Le;
// The value a first-loss offset holds when there was no loss of that kind. Offset 0 cannot serve
// for this, as it is a real position.
constexpr auto kNone = ConversionLosses::kNone;

// One input for one conversion and the losses it must report. The rows hold unpadded inputs, so a
// test that puts text in front has to shift the expected offsets.
struct LossCase {
    const char* what;
    Operation operation;
    unsigned codePage;
    std::string input;
    // Well-formed characters the target cannot hold exactly, whether they become a best-fit letter
    // or the default character. A surrogate pair counts as one.
    std::uint64_t inexact;
    std::uint64_t illFormed;
    // Both offsets count bytes of the input, for UTF-16 too: in u"x\U0001F600" the pair starts at
    // unit 1, so its offset is 2.
    std::uint64_t firstInexact;
    std::uint64_t firstIllFormed;
};

// Converts input in two pieces, split at byte cut, and drops the output, since only the counts
// matter here. The default cut of 0 gives an empty first piece and then the whole input. A cut
// beyond the input's size would make substr throw.
ConversionLosses Losses(Operation operation, unsigned codePage, const std::string& input, Kernel kernel,
                        std::size_t cut = 0) {
    StreamConverter converter(operation, codePage, kernel);
    std::string output;
    converter.Convert(std::string_view(input).substr(0, cut), output);
    converter.Convert(std::string_view(input).substr(cut), output);
    // Finish has to come before the losses are read. Only the end of the input shows that a
    // pending lead byte or half a surrogate pair will not be completed: "ok\xC3" owes its one
    // ill-formed sequence, at offset 2, to this.
    converter.Finish(output);
    return converter.Losses();
}

// The case's input after exact text long enough for every kernel's vector
// steps (what follows a case may be part of it: a lead byte's trail).
std::string Padded(const LossCase& lossCase, std::size_t& before) {
    const std::string ascii(3000, 'a');
    // UTF-16 input needs padding of whole units, or every unit after it would be read from the
    // wrong byte. The 3000 letters thus take 6000 bytes there and 3000 elsewhere, which is why the
    // size is handed back through before.
    const std::string padding =
        lossCase.operation == Operation::Unicode2Ansi ? Utf16Le(std::u16string(ascii.begin(), ascii.end())) : ascii;
    before = padding.size();
    return padding + lossCase.input;
}

// Padding is lossless, so it leaves both counts as they are and moves only the offsets, by shift
// bytes.
void ExpectLosses(const ConversionLosses& losses, const LossCase& lossCase, std::uint64_t shift) {
    EXPECT_EQ(losses.inexact, lossCase.inexact);
    EXPECT_EQ(losses.illFormed, lossCase.illFormed);
    // The marker for no loss must stay unshifted: with 3000 added it would be an ordinary number
    // that no result equals.
    EXPECT_EQ(losses.firstInexact, lossCase.firstInexact == kNone ? kNone : lossCase.firstInexact + shift);
    EXPECT_EQ(losses.firstIllFormed, lossCase.firstIllFormed == kNone ? kNone : lossCase.firstIllFormed + shift);
}

const std::vector<LossCase>& Cases() {
    // A traced row: in "\xE2\x82x\xC4\x80" the cut sequence E2 82 is one ill-formed loss at 0, x
    // is kept, and C4 80 is one inexact character at 3. Some literals are written in two parts
    // because a following letter such as b or a is a hex digit and would be taken into the escape.
    static const std::vector<LossCase> cases = {
        // "Ā ł € 😀": Ā and ł become best-fit letters, 😀 the default character; € is in the page.
        {"best fit and default character", Operation::Decode, 1252, "\xC4\x80 \xC5\x82 \xE2\x82\xAC \xF0\x9F\x98\x80",
         3, 0, 0, kNone},
        {"Cyrillic in a Western page", Operation::Decode, 1252, "\xD0\x9C\xD0\xB8\xD1\x80", 3, 0, 0, kNone},
        {"a character 932 lacks", Operation::Decode, 932, "\xE6\x97\xA5\xE0\xB9\x84", 1, 0, 3, kNone},
        {"U+FFFD in the text is a character", Operation::Decode, 1252, "a\xEF\xBF\xBD", 1, 0, 1, kNone},
        {"stray byte and a cut sequence at the end", Operation::Decode, 1252,
         "a\xFF"
         "b\xC3",
         0, 2, kNone, 1},
        {"broken sequence, then a lossy character", Operation::Decode, 1251, "\xE2\x82x\xC4\x80", 1, 1, 3, 0},
        {"encoded surrogate under UTF-8", Operation::Decode, codepage::kUtf8CodePage, "\xED\xA0\x80", 0, 2, kNone, 0},
        {"four-byte character under UTF-8", Operation::Decode, codepage::kUtf8CodePage, "\xF0\x9F\x98\x80", 0, 0, kNone,
         kNone},
        {"Encode under UTF-8 reads UTF-8", Operation::Encode, codepage::kUtf8CodePage, "ok\xC3", 0, 1, kNone, 2},
        {"lead byte without its trail at the end", Operation::Encode, 932, "\x82\xA0\x82", 0, 1, kNone, 2},
        {"lead byte before a zero byte", Operation::Encode, 936, Bytes({0xB0, 0x00, 'x'}), 0, 1, kNone, 0},
        {"byte that is no character of 1253", Operation::Encode, 1253, "x\xAA", 0, 1, kNone, 1},
        {"byte 81 of 1252 reads as U+0081", Operation::Encode, 1252, "\x81", 0, 0, kNone, kNone},
        {"surrogate pair is one lost character", Operation::Unicode2Ansi, 1252, Utf16Le(u"x\U0001F600"), 1, 0, 2,
         kNone},
        {"unpaired high surrogate", Operation::Unicode2Ansi, 1252,
         Utf16Le(u"\xD800"
                 u"a"),
         0, 1, kNone, 0},
        {"unpaired low surrogate", Operation::Unicode2Ansi, 949, Utf16Le(u"a\xDC00"), 0, 1, kNone, 2},
        {"high surrogate at the end", Operation::Unicode2Ansi, codepage::kUtf8CodePage, Utf16Le(u"a\xD800"), 0, 1,
         kNone, 2},
        {"surrogate pair under UTF-8", Operation::Unicode2Ansi, codepage::kUtf8CodePage, Utf16Le(u"\U0001F600"), 0, 0,
         kNone, kNone},
        {"odd last byte", Operation::Unicode2Ansi, 1252, "a\0b"s, 0, 1, kNone, 2},
        {"a letter of the page, then one outside it", Operation::Unicode2Ansi, 1250, Utf16Le(u"\u00C9\u0100"), 1, 0, 2,
         kNone},
    };
    return cases;
}

TEST(ConversionLosses, CountedOnEveryKernelWhereverTheInputIsSplit) {
    for (const LossCase& lossCase : Cases()) {
        SCOPED_TRACE(lossCase.what);
        for (const Kernel kernel : AvailableKernels()) {
            SCOPED_TRACE(std::string(KernelName(kernel)));
            // Both ends are included, so the whole input comes once as the second piece and once
            // as the first. The cuts between them also fall inside characters: a four-byte one
            // split after its first, second or third byte must still count once, at the offset of
            // its first byte in the earlier piece.
            for (std::size_t cut = 0; cut <= lossCase.input.size(); ++cut) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                ExpectLosses(Losses(lossCase.operation, lossCase.codePage, lossCase.input, kernel, cut), lossCase, 0);
            }
            std::size_t before = 0;
            const std::string padded = Padded(lossCase, before);
            ExpectLosses(Losses(lossCase.operation, lossCase.codePage, padded, kernel), lossCase, before);
        }
    }
}

TEST(ConversionLosses, AgreeWithTheStrictTest) {
    for (const LossCase& lossCase : Cases()) {
        const auto problem =
            codepage::CheckLossless(StrictDirectionOf(lossCase.operation), lossCase.codePage, lossCase.input);
        // Only the verdict is compared, not the place or the number of losses. Byte 81 under 1252
        // has both counts at zero, so the strict check must report no problem.
        EXPECT_EQ(problem.has_value(), lossCase.inexact + lossCase.illFormed != 0) << lossCase.what;
    }
}

// Many lossy characters in text the vector steps take: each step's stretch
// that holds one is given to the plain loops, and none is missed or counted twice.
TEST(ConversionLosses, ScatteredThroughLongTextTheSameAsThePlainLoops) {
    // A fixed seed makes a failure repeatable. The generator runs on from page to page, so each
    // page gets a different text.
    std::mt19937 random(27);
    for (const unsigned codePage : {1252u, 1251u, 932u, 936u, 949u}) {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            // Out of 200 draws, about one gives U+0100, one a Thai letter, 58 a Cyrillic letter,
            // 30 a CJK character and 110 an e. None of the five pages has the Thai letter, so each
            // text holds losses whatever else its page can represent.
            const unsigned kind = random() % 200;
            text += kind == 0   ? "\xC4\x80"
                    : kind == 1 ? "\xE0\xB9\x84"
                    : kind < 60 ? "\xD0\xB8"
                    : kind < 90 ? "\xE6\x97\xA5"
                                : "e";
        }
        for (const Operation operation : {Operation::Decode, Operation::Unicode2Ansi}) {
            const std::string input = operation == Operation::Decode
                                          ? text
                                          : Utf16Le(codepage::MultiByteToWideChar(codepage::kUtf8CodePage, text));
            const ConversionLosses plain = Losses(operation, codePage, input, Kernel::Plain);
            // Without this, a text that loses nothing would let the comparisons below pass with
            // zeros on both sides.
            EXPECT_GT(plain.inexact, 0u);
            for (const Kernel kernel : AvailableKernels()) {
                // The plain run took the input in one piece. A cut at a third may fall inside a
                // character, so this also checks that the split leaves the totals alone.
                const ConversionLosses losses = Losses(operation, codePage, input, kernel, input.size() / 3);
                EXPECT_EQ(losses.inexact, plain.inexact) << KernelName(kernel) << " " << codePage;
                EXPECT_EQ(losses.firstInexact, plain.firstInexact) << KernelName(kernel) << " " << codePage;
            }
        }
    }
}

// A surrogate pair in UTF-16 that loses every character: a step's stretch
// that holds one has marks that are not one character each, wherever in a
// group of units the pair falls, and a stretch without one counts its marks.
TEST(ConversionLosses, SurrogatePairAmongLossyUnitsCountedOnceWhereverItFalls) {
    // 24 neighbouring places put the pair at every position of a group of 8 or 16 units.
    for (std::size_t at = 0; at < 24; ++at) {
        std::u16string text(700, u'\u65E5');
        text.insert(400 + at, u"\U0001F600");
        const std::string input = Utf16Le(text);
        for (const Kernel kernel : AvailableKernels()) {
            // The cut at 256 bytes is 128 whole units, well before the pair, so the pair lies
            // inside the second piece with lossy units on both sides.
            const ConversionLosses losses = Losses(Operation::Unicode2Ansi, 1252, input, kernel, 256);
            // 700 units that 1252 lacks, plus one for the pair; counting its halves separately
            // would give 702.
            EXPECT_EQ(losses.inexact, 701u) << KernelName(kernel) << " pair at unit " << 400 + at;
            EXPECT_EQ(losses.firstInexact, 0u) << KernelName(kernel);
        }
    }
}

// Random bytes: every kernel counts what the plain loops count.
TEST(ConversionLosses, RandomBytesCountedAsByThePlainLoops) {
    std::mt19937 random(2027);
    for (const unsigned codePage : codepage::SupportedCodePages()) {
        const std::string input = testing::MostlyAsciiBytes(random, 20000, 7);
        // The same bytes are read as UTF-8, as code-page text and as UTF-16 units, so each
        // conversion meets its own kinds of ill-formed input.
        for (const Operation operation : {Operation::Decode, Operation::Encode, Operation::Unicode2Ansi}) {
            const ConversionLosses plain = Losses(operation, codePage, input, Kernel::Plain);
            for (const Kernel kernel : AvailableKernels()) {
                // 4099 is odd, so for UTF-16 the first piece ends after 2049 units and one byte,
                // and the converter must join that byte to the next piece.
                const ConversionLosses losses = Losses(operation, codePage, input, kernel, 4099);
                EXPECT_EQ(losses.inexact, plain.inexact) << KernelName(kernel) << " " << codePage;
                EXPECT_EQ(losses.illFormed, plain.illFormed) << KernelName(kernel) << " " << codePage;
                EXPECT_EQ(losses.firstIllFormed, plain.firstIllFormed) << KernelName(kernel) << " " << codePage;
            }
        }
    }
}

TEST(FileLosses, EncodingUtf8AgainIsNamedOnlyWhenItHoldsAMultiByteSequence) {
    struct Case {
        const char* what;
        unsigned codePage;
        std::string input;
        // Offset of the first multi-byte sequence: 1 for "O\xC3\xB9", 2 for "ab\xE6\x97\xA5". It
        // is empty unless the whole input is well-formed UTF-8, so the closing E9 in "O\xC3\xB9
        // caf\xE9" cancels what the valid C3 B9 suggested.
        std::optional<std::uint64_t> alreadyUtf8;
    } const cases[] = {
        {"UTF-8 text", 1252, "O\xC3\xB9", 1},
        {"UTF-8 text under a double-byte page", 932, "ab\xE6\x97\xA5", 2},
        {"ASCII is no UTF-8 to worry about", 1252, "plain", std::nullopt},
        {"code-page text", 1251, "\xCC\xE8\xF0", std::nullopt},
        {"half UTF-8, then a code-page byte", 1252, "O\xC3\xB9 caf\xE9", std::nullopt},
        {"under UTF-8 nothing is encoded twice", codepage::kUtf8CodePage, "O\xC3\xB9", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(PieceLossesOf(Operation::Encode, test.codePage, test.input).alreadyUtf8, test.alreadyUtf8)
            << test.what;
    }
    // Offsets count a stripped mark.
    EXPECT_EQ(PieceLossesOf(Operation::Decode, 1252, "\xEF\xBB\xBFx\xC4\x80", {true, false}).conversion.firstInexact,
              4u);
}

}  // namespace
}  // namespace corvane::engine
