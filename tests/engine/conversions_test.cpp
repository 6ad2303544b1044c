/*
 * Checks the in-memory conversions byte for byte, then how a kernel is picked by name and refused
 * when the processor lacks it. Tables of inputs and expected outputs are crossed with
 * AvailableKernels(), so one table row becomes one test per kernel and each kernel must give the
 * same bytes. The UTF-8 rules go through the same ConvertBytes call, but with the bad bytes
 * shifted through a longer text. The tests share only constant tables, so they may run in any
 * order.
 */
#include "engine/conversions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "codepage/code_page.h"
#include "support/test_data.h"

namespace corvane::engine {

// Kernels by name in the parameters of failing tests (the same in each test file).
inline void PrintTo(Kernel kernel, std::ostream* out) { *out << KernelName(kernel); }

namespace {

using corvane::testing::Bytes;
using corvane::testing::Utf16Le;

// One row of the tables below. The rows are aggregates, so the order of the fields is the order of
// the values in each row.
struct ConversionCase {
    // Becomes part of a GoogleTest test name: letters, digits and underscores only, and not
    // repeated within one suite.
    const char* name;
    // Sets what the two strings hold: Decode takes UTF-8 to the code page, Encode takes the code
    // page to UTF-8, and Unicode2Ansi takes little-endian UTF-16 to the code page.
    Operation operation;
    unsigned codePage;
    // A std::string made from a literal ends at the literal's first zero byte, so rows with zero
    // bytes build their strings with Bytes or Utf16Le.
    std::string input;
    std::string output;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConversionCase. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// Every case runs on every kernel this processor has.
class ConvertBytesCases : public ::testing::TestWithParam<std::tuple<ConversionCase, Kernel>> {};

// Comparing std::string objects covers the length and any zero bytes, so a dropped or extra
// trailing byte fails too.
TEST_P(ConvertBytesCases, GivesTheExpectedBytes) {
    const auto& [c, kernel] = GetParam();
    EXPECT_EQ(ConvertBytes(c.operation, c.input, c.codePage, kernel), c.output);
}

// The kernel has to be in the name: the same row runs once per kernel, and GoogleTest refuses two
// tests of one name in a suite.
std::string CaseAndKernelName(const ::testing::TestParamInfo<std::tuple<ConversionCase, Kernel>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::string(KernelName(std::get<1>(info.param)));
}

// Variadic because braces do not shield commas from the preprocessor: each ConversionCase{...}
// arrives as several macro arguments, and __VA_ARGS__ puts them together again.
#define CORVANE_ON_EVERY_KERNEL(...) \
    ::testing::Combine(::testing::Values(__VA_ARGS__), ::testing::ValuesIn(AvailableKernels()))

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Decode, ConvertBytesCases,
    CORVANE_ON_EVERY_KERNEL(
        ConversionCase{"Empty", Operation::Decode, 1252, "", ""},
        ConversionCase{"Ascii", Operation::Decode, 1252, "plain text\r\n", "plain text\r\n"},
        ConversionCase{"Latin", Operation::Decode, 1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
        ConversionCase{"BomBecomesDefaultCharacter", Operation::Decode, 1252, "\xEF\xBB\xBF" "A", "?A"},
        ConversionCase{"IllFormedBecomesDefault", Operation::Decode, 1252, "a\xFF" "b\xC3", "a?b?"},
        ConversionCase{"GreekOutside1252", Operation::Decode, 1252, "\xCE\xB1", "a"},
        ConversionCase{"ZeroBytesPass", Operation::Decode, 1252, Bytes({0, 0x41, 0}), Bytes({0, 0x41, 0})},
        ConversionCase{"CyrillicIn1251", Operation::Decode, 1251, "\xD0\x9F\xD1\x80", "\xCF\xF0"},
        // No round trip through the ANSI page first: valid UTF-8 survives under 932.
        ConversionCase{"MacronUnder932HasNoBestFit", Operation::Decode, 932, "\xC4\x80", "?"},
        ConversionCase{"HiraganaUnder932", Operation::Decode, 932, "\xE3\x81\x82", "\x82\xA0"},
        ConversionCase{"Utf8AsAnsiPageSanitises", Operation::Decode, codepage::kUtf8CodePage, "A\xC0", "A\xEF\xBF\xBD"},
        // A sequence cut off by the end is one default character; what follows its lead byte still counts.
        ConversionCase{"CutOffTailKeepsWhatFollows", Operation::Decode, 1252, "x\xE2" "A", "x?A"},
        ConversionCase{"CutOffTailOfFourBytes", Operation::Decode, 1252, "x\xF0\x9F" "AB", "x?AB"},
        ConversionCase{"CutOffTailAtTheVeryEnd", Operation::Decode, 1252, "x\xF0\x9F\x98", "x?"},
        ConversionCase{"CutOffTailUnder932", Operation::Decode, 932, "\xE3\x81\x82\xE3" "A", "\x82\xA0?A"}),
    CaseAndKernelName);

// Input is always read as the given page, even if it looks like UTF-8: C3 A9 under 1252 is two
// characters and gives C3 83 C2 A9. A 932 lead byte without a valid second byte becomes U+30FB (E3
// 83 BB), and a zero byte after it is kept. Literals such as "\x82\xA0" "A" are split because a
// hex escape would otherwise swallow the following A.
INSTANTIATE_TEST_SUITE_P(
    Encode, ConvertBytesCases,
    CORVANE_ON_EVERY_KERNEL(
        ConversionCase{"Empty", Operation::Encode, 1252, "", ""},
        ConversionCase{"AsciiUnchangedNoBom", Operation::Encode, 1252, "plain\n", "plain\n"},
        ConversionCase{"Latin", Operation::Encode, 1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        ConversionCase{"AlreadyUtf8IsEncodedAgain", Operation::Encode, 1252, "\xC3\xA9", "\xC3\x83\xC2\xA9"},
        ConversionCase{"C1ControlByte", Operation::Encode, 1252, "\x81", "\xC2\x81"},
        ConversionCase{"ZeroBytesPass", Operation::Encode, 1252, Bytes({0x41, 0}), Bytes({0x41, 0})},
        ConversionCase{"DoubleByte932", Operation::Encode, 932, "\x82\xA0" "A", "\xE3\x81\x82" "A"},
        ConversionCase{"LeadByteAtEnd932", Operation::Encode, 932, "A\x82", "A\xE3\x83\xBB"},
        ConversionCase{"LeadByteBeforeZero932", Operation::Encode, 932, Bytes({0x82, 0, 0x41}),
                       Bytes({0xE3, 0x83, 0xBB, 0, 0x41})},
        ConversionCase{"CutOffTailUnderUtf8KeepsWhatFollows", Operation::Encode, codepage::kUtf8CodePage,
                       "x\xE2" "A", "x\xEF\xBF\xBD" "A"}),
    CaseAndKernelName);

// Input is taken two bytes at a time, low byte first, and an odd last byte is dropped: five bytes
// give two characters. The bytes 00 41 are therefore U+4100, which 1252 lacks, and become one
// question mark. Each half of a surrogate pair counts as a unit of its own under 1252, hence two
// question marks, while page 65001 joins the pair into four bytes.
INSTANTIATE_TEST_SUITE_P(
    Unicode2Ansi, ConvertBytesCases,
    CORVANE_ON_EVERY_KERNEL(
        ConversionCase{"Empty", Operation::Unicode2Ansi, 1252, "", ""},
        ConversionCase{"OneByteIsDropped", Operation::Unicode2Ansi, 1252, "A", ""},
        ConversionCase{"FiveBytesGiveTwo", Operation::Unicode2Ansi, 1252, Utf16Le(u"AB") + "C", "AB"},
        ConversionCase{"BomIsConverted", Operation::Unicode2Ansi, 1252, Utf16Le(u"\uFEFFA"), "?A"},
        ConversionCase{"BigEndianReadAsLittle", Operation::Unicode2Ansi, 1252, Bytes({0x00, 0x41}), "?"},
        ConversionCase{"Latin", Operation::Unicode2Ansi, 1252, Utf16Le(u"é€Ā"), "\xE9\x80" "A"},
        ConversionCase{"SurrogatePairGivesTwoDefaults", Operation::Unicode2Ansi, 1252, Utf16Le(u"\U0001F600"), "??"},
        ConversionCase{"ZeroUnitsPass", Operation::Unicode2Ansi, 1252, Bytes({0, 0, 0x41, 0}), Bytes({0, 0x41})},
        // The whole text in one conversion: both bytes of a double-byte character stay.
        ConversionCase{"DoubleByteCharacterKept", Operation::Unicode2Ansi, 932, Utf16Le(u"αA"), "\x83\xBF" "A"},
        ConversionCase{"Utf8AsAnsiPagePairsSurrogates", Operation::Unicode2Ansi, codepage::kUtf8CodePage,
                       Utf16Le(u"\U0001F600"), "\xF0\x9F\x98\x80"}),
    CaseAndKernelName);
// clang-format on

// The rules of the UTF-8 decoder. Expected units from the Windows API under
// Wine (MultiByteToWideChar, code page 65001, flags 0), not from our decoder.
struct Utf8Rule {
    const char* name;
    std::string input;
    // The number of U+FFFD matters as much as their place: E2 82 cut off by a B gives one, the
    // overlong E0 80 AF gives two, and F4 90 80 80, beyond the last code point, gives three.
    std::u16string units;
};

void PrintTo(const Utf8Rule& rule, std::ostream* out) { *out << rule.name; }

// clang-format off
const Utf8Rule kUtf8Rules[] = {
    {"StandAlone80", "A\x80" "BB", u"A\uFFFDBB"},
    {"StandAloneBF", "A\xBF" "B", u"A\uFFFDB"},
    {"StandAloneC0", "A\xC0" "B", u"A\uFFFDB"},
    {"StandAloneC1", "A\xC1" "B", u"A\uFFFDB"},
    {"StandAloneF5", "A\xF5" "B", u"A\uFFFDB"},
    {"StandAloneFF", "A\xFF" "B", u"A\uFFFDB"},
    {"TwoByteBadSecond", "A\xC3" "AB", u"A\uFFFDAB"},
    {"ThreeByteBadSecond", "A\xE2" "ABB", u"A\uFFFDABB"},
    {"ThreeByteBadThird", "A\xE2\x82" "BB", u"A\uFFFDBB"},
    {"FourByteBadSecond", "A\xF0" "ABBB", u"A\uFFFDABBB"},
    {"FourByteBadThird", "A\xF0\x9F" "ABB", u"A\uFFFDABB"},
    {"FourByteBadFourth", "A\xF0\x9F\x98" "AB", u"A\uFFFDAB"},
    {"OverlongE080", "A\xE0\x80\xAF" "B", u"A\uFFFD\uFFFDB"},
    {"OverlongE09F", "A\xE0\x9F\xBF" "B", u"A\uFFFD\uFFFDB"},
    {"LastBeforeSurrogatesED9F", "A\xED\x9F\xBF" "B", u"A\uD7FFB"},
    {"SurrogateEDA0", "A\xED\xA0\x80" "B", u"A\uFFFD\uFFFDB"},
    {"SurrogateEDBF", "A\xED\xBF\xBF" "B", u"A\uFFFD\uFFFDB"},
    {"OverlongF080", "A\xF0\x80\x80\x80" "B", u"A\uFFFD\uFFFD\uFFFDB"},
    {"OverlongF08F", "A\xF0\x8F\xBF\xBF" "B", u"A\uFFFD\uFFFD\uFFFDB"},
    {"FirstBeyondBmpF090", "A\xF0\x90\x80\x80" "B", u"A\U00010000B"},
    {"LastCodePointF48F", "A\xF4\x8F\xBF\xBF" "B", u"A\U0010FFFFB"},
    {"BeyondLimitF490", "A\xF4\x90\x80\x80" "B", u"A\uFFFD\uFFFD\uFFFDB"},
    {"BeyondLimitF4BF", "A\xF4\xBF\xBF\xBF" "B", u"A\uFFFD\uFFFD\uFFFDB"},
    {"TwoCutOffSequences", "x\xE2" "A\xC3" "B", u"x\uFFFDA\uFFFDB"},
};
// clang-format on

// The UTF-8 form of units, each surrogate pair joined and U+FFFD as EF BF BD.
std::string Utf8Of(std::u16string_view units) { return codepage::WideCharToMultiByte(codepage::kUtf8CodePage, units); }

// In 1252 every non-ASCII unit of these cases has no byte: the default character.
std::string Western(std::u16string_view units) {
    std::string bytes;
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
    }
    return bytes;
}

class Utf8Rules : public ::testing::TestWithParam<std::tuple<Utf8Rule, Kernel>> {};

// Alone, then after every length of ASCII up to two AVX-512 blocks and before
// text that the vector paths take (Latin letters, typographic quotes, the euro
// sign), so a vector step meets the bad spot at every position of its block.
TEST_P(Utf8Rules, DecodeAtEveryOffsetInText) {
    const auto& [rule, kernel] = GetParam();
    // Well-formed, so under 65001 it must come back unchanged. A decoder that loses its place
    // after the bad bytes damages this part.
    const std::string after =
        "caf\xC3\xA9 \xE2\x80\x9Cna\xC3\xAFve\xE2\x80\x9D \xE2\x82\xAC 5, and then some plain text.";
    // The same text in 1252, with each two- or three-byte sequence as one byte (E2 82 AC becomes
    // 80). Change both strings together.
    const std::string afterIn1252 = "caf\xE9 \x93na\xEFve\x94 \x80 5, and then some plain text.";
    // Offsets 0 to 128 inclusive. The assertions inside are fatal, so a broken kernel reports its
    // first bad offset and not a long run of them.
    for (std::size_t offset = 0; offset <= 2 * 64; ++offset) {
        const std::string before(offset, 'a');
        const std::string input = before + rule.input + after;
        // The expected bytes come from UTF-16 units through WideCharToMultiByte, so the UTF-8
        // decoder under test does not produce its own reference.
        ASSERT_EQ(ConvertBytes(Operation::Decode, input, codepage::kUtf8CodePage, kernel),
                  before + Utf8Of(rule.units) + after)
            << "under 65001 after " << offset;
        // With 65001 as the code page, both sides of Encode are UTF-8 as well, so it must replace
        // ill-formed bytes exactly as Decode does.
        ASSERT_EQ(ConvertBytes(Operation::Encode, input, codepage::kUtf8CodePage, kernel),
                  before + Utf8Of(rule.units) + after)
            << "Encode under 65001 after " << offset;
        // Here the repaired text is also narrowed: at offset 0, A E2 82 B B starts the output as
        // "A?BB".
        ASSERT_EQ(ConvertBytes(Operation::Decode, input, 1252, kernel), before + Western(rule.units) + afterIn1252)
            << "under 1252 after " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, Utf8Rules,
                         ::testing::Combine(::testing::ValuesIn(kUtf8Rules), ::testing::ValuesIn(AvailableKernels())),
                         [](const auto& info) {
                             // Same naming scheme as CaseAndKernelName, which cannot serve here
                             // because its parameter type is tied to ConversionCase.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::string(KernelName(std::get<1>(info.param)));
                         });

// The input is plain ASCII, which would convert alike under many pages, so the exception can only
// come from the page number.
TEST(ConvertBytes, UnsupportedCodePageIsAnError) {
    EXPECT_THROW(ConvertBytes(Operation::Encode, "A", 437), std::invalid_argument);
}

// CORVANE_KERNEL's value: a kernel this processor has is taken; anything
// else leaves the best one and says so.
TEST(ChooseKernel, TakesAnAvailableKernelAndWarnsOfAnyOtherName) {
    // Relies on AvailableKernels() being non-empty and listing the best kernel last.
    const Kernel best = AvailableKernels().back();
    struct Case {
        std::string forced;
        Kernel chosen;
        bool warns;
    };
    // "PLAIN" must be refused although "plain" may be available: names are matched with their
    // case.
    std::vector<Case> cases{{"", best, false}, {"bogus", best, true}, {"PLAIN", best, true}};
    for (const Kernel kernel : AvailableKernels()) cases.push_back({std::string(KernelName(kernel)), kernel, false});
    // Adds the known names this processor lacks, such as "neon" on an x86 machine. The none_of
    // test keeps out available ones, which the loop above already expects to be taken without a
    // warning.
    for (const char* name : {"plain", "sse", "avx2", "avx512", "neon"}) {
        const auto available = AvailableKernels();
        if (std::none_of(available.begin(), available.end(), [&](Kernel k) { return KernelName(k) == name; }))
            cases.push_back({name, best, true});
    }
    for (const Case& c : cases) {
        // A new stream for each case, so that a warning from an earlier one cannot satisfy or
        // spoil the checks.
        std::ostringstream warnings;
        EXPECT_EQ(ChooseKernel(c.forced, warnings), c.chosen) << c.forced;
        // Fails both for a missing warning and for an unwanted one.
        EXPECT_EQ(warnings.str().empty(), !c.warns) << c.forced;
        if (c.warns) {
            // The warning has to name the refused value and, in the next check, the kernel used in
            // its place.
            EXPECT_THAT(warnings.str(), ::testing::HasSubstr(c.forced)) << warnings.str();
            EXPECT_THAT(warnings.str(), ::testing::HasSubstr(KernelName(best))) << warnings.str();
        }
    }
}

// Asking for a kernel this processor lacks is an error, not a silent fallback.
TEST(StreamConverter, RefusesAKernelThatIsNotAvailable) {
    // Listed by hand: a new Kernel value is tested here only once it is added. Sse and Neon belong
    // to different processor families, so at least one kernel gets past the skip below on any
    // machine.
    for (const Kernel kernel : {Kernel::Plain, Kernel::Sse, Kernel::Avx2, Kernel::Avx512, Kernel::Neon}) {
        // Held in a local so that begin() and end() surely belong to the same container.
        const auto available = AvailableKernels();
        if (std::find(available.begin(), available.end(), kernel) != available.end()) continue;
        // The constructor itself must throw, before any input is given.
        EXPECT_THROW(StreamConverter(Operation::Decode, 1252, kernel), std::invalid_argument) << KernelName(kernel);
    }
}

}  // namespace
}  // namespace corvane::engine
