#include "engine/conversions.h"

#include <gtest/gtest.h>

#include "codepage/code_page.h"
#include "support/test_data.h"

namespace corvane::engine {
namespace {

using corvane::testing::Bytes;
using corvane::testing::Utf16Le;

struct ConversionCase {
    const char* name;
    Operation operation;
    unsigned codePage;
    std::string input;
    std::string output;
};

class ConvertBytesCases : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertBytesCases, GivesTheExpectedBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(ConvertBytes(c.operation, c.input, c.codePage), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Decode, ConvertBytesCases,
    ::testing::Values(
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
        ConversionCase{"Utf8AsAnsiPageSanitises", Operation::Decode, codepage::kUtf8CodePage, "A\xC0", "A\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Encode, ConvertBytesCases,
    ::testing::Values(
        ConversionCase{"Empty", Operation::Encode, 1252, "", ""},
        ConversionCase{"AsciiUnchangedNoBom", Operation::Encode, 1252, "plain\n", "plain\n"},
        ConversionCase{"Latin", Operation::Encode, 1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        ConversionCase{"AlreadyUtf8IsEncodedAgain", Operation::Encode, 1252, "\xC3\xA9", "\xC3\x83\xC2\xA9"},
        ConversionCase{"C1ControlByte", Operation::Encode, 1252, "\x81", "\xC2\x81"},
        ConversionCase{"ZeroBytesPass", Operation::Encode, 1252, Bytes({0x41, 0}), Bytes({0x41, 0})},
        ConversionCase{"DoubleByte932", Operation::Encode, 932, "\x82\xA0" "A", "\xE3\x81\x82" "A"},
        ConversionCase{"LeadByteAtEnd932", Operation::Encode, 932, "A\x82", "A\xE3\x83\xBB"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Unicode2Ansi, ConvertBytesCases,
    ::testing::Values(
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertBytes, UnsupportedCodePageIsAnError) {
    EXPECT_THROW(ConvertBytes(Operation::Encode, "A", 437), std::invalid_argument);
}

}  // namespace
}  // namespace corvane::engine
