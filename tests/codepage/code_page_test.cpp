/*
 * Holds the conversions between code page bytes and UTF-16 to fixed results. Two case tables drive
 * one parameterized test per direction, and their expected values include the substitutes written
 * for malformed or unmappable input, so lossy output is a passing result here. The plain tests
 * after them cover what a table can't: a round trip over whole single-byte pages, rejection of
 * unknown pages, and agreement between the list of supported pages and the encoding labels that
 * resolve to them.
 */
#include "codepage/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <stdexcept>

#include "codepage/code_page_names.h"
#include "support/test_data.h"

namespace corvane::codepage {
namespace {

using corvane::testing::Bytes;

struct BytesToTextCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the table and
    // use only letters, digits and underscores.
    const char* name;
    unsigned codePage;
    std::string bytes;
    // May hold zero units. Such a value needs the constructor with an explicit length, as in
    // std::u16string(u"A\0B", 3), because the one without stops at the first zero and would leave
    // just "A".
    std::u16string text;
};

class BytesToText : public ::testing::TestWithParam<BytesToTextCase> {};

// Malformed bytes are expected to yield replacement characters, not an exception, so one
// comparison serves good and bad input alike.
TEST_P(BytesToText, GivesWhatWindowsGives) {
    EXPECT_EQ(MultiByteToWideChar(GetParam().codePage, GetParam().bytes), GetParam().text);
}

// How much a bad sequence swallows is the point of the malformed cases. In 932, 0x81 0x20 0x41
// gives U+30FB and A, the bad trail byte being used up, while 0x82 0x00 0x41 gives U+30FB, a zero
// unit and A. In UTF-8, E0 80 AF gives two U+FFFD for three bytes, but F0 9F 98 cut off by the end
// gives one. Literals such as "\x80" "A" are split because a hex escape takes in all the hex
// digits that follow it, and A is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BytesToText,
    ::testing::Values(
        BytesToTextCase{"Empty", 1252, "", u""},
        BytesToTextCase{"ZeroBytesAreCharacters", 1252, Bytes({0x41, 0, 0x42}), std::u16string(u"A\0B", 3)},
        BytesToTextCase{"C1ControlKeptIn1252", 1252, Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}),
                        u"\u0081\u008D\u008F\u0090\u009D"},
        BytesToTextCase{"EuroSignIn1252", 1252, Bytes({0x80}), u"\u20AC"},
        BytesToTextCase{"CyrillicIn1251", 1251, Bytes({0xCF, 0xF0, 0xE8}), u"При"},
        BytesToTextCase{"PrivateUseIn1255", 1255, Bytes({0xFD, 0xFE}), u"\u200E\u200F"},
        BytesToTextCase{"ValidPairIn932", 932, Bytes({0x82, 0xA0}), u"あ"},
        BytesToTextCase{"HalfwidthKatakanaIn932", 932, Bytes({0xB1}), u"\uFF71"},
        BytesToTextCase{"InvalidTrailTakesBothBytes", 932, Bytes({0x81, 0x20, 0x41}), u"\u30FBA"},
        BytesToTextCase{"LeadByteAtEnd", 932, Bytes({0x41, 0x82}), u"A\u30FB"},
        BytesToTextCase{"LeadBeforeZeroByteLeavesIt", 932, Bytes({0x82, 0x00, 0x41}), std::u16string(u"\u30FB\0A", 3)},
        BytesToTextCase{"LeadByteAtEndIn936", 936, Bytes({0xB0}), u"?"},
        BytesToTextCase{"PairIn949", 949, Bytes({0xB0, 0xA1}), u"가"},
        BytesToTextCase{"PairIn950", 950, Bytes({0xA4, 0x40}), u"一"},
        BytesToTextCase{"Utf8Valid", kUtf8CodePage, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"Aé€\U0001F600"},
        BytesToTextCase{"Utf8Bom", kUtf8CodePage, "\xEF\xBB\xBF", u"\uFEFF"},
        BytesToTextCase{"Utf8LoneContinuation", kUtf8CodePage,
                        "\x80"
                        "A",
                        u"\uFFFDA"},
        BytesToTextCase{"Utf8NeverLeadBytes", kUtf8CodePage, "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        BytesToTextCase{"Utf8OverlongThreeByte", kUtf8CodePage, "\xE0\x80\xAF", u"\uFFFD\uFFFD"},
        BytesToTextCase{"Utf8EncodedSurrogate", kUtf8CodePage, "\xED\xA0\x80", u"\uFFFD\uFFFD"},
        BytesToTextCase{"Utf8OverlongFourByte", kUtf8CodePage, "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        BytesToTextCase{"Utf8BeyondUnicode", kUtf8CodePage, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        BytesToTextCase{"Utf8BadSecondByte", kUtf8CodePage,
                        "\xE2"
                        "A\x82",
                        u"\uFFFDA\uFFFD"},
        BytesToTextCase{"Utf8BadThirdByte", kUtf8CodePage,
                        "\xE2\x82"
                        "AB",
                        u"\uFFFDAB"},
        BytesToTextCase{"Utf8CutOffAtEndIsOneReplacement", kUtf8CodePage, "A\xF0\x9F\x98", u"A\uFFFD"},
        // Cut off by the end, the sequence is one U+FFFD and what follows its lead byte still counts.
        BytesToTextCase{"Utf8CutOffKeepsWhatFollows", kUtf8CodePage,
                        "\xE2"
                        "A",
                        u"\uFFFDA"},
        BytesToTextCase{"Utf8CutOffBeforeTwoBytes", kUtf8CodePage,
                        "x\xF0\x9F"
                        "AB",
                        u"x\uFFFDAB"},
        BytesToTextCase{"Utf8CutOffLeadAlone", kUtf8CodePage, "x\xC3", u"x\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextToBytesCase {
    const char* name;
    unsigned codePage;
    std::u16string text;
    std::string bytes;
};

class TextToBytes : public ::testing::TestWithParam<TextToBytesCase> {};

TEST_P(TextToBytes, GivesWhatWindowsGives) {
    EXPECT_EQ(WideCharToMultiByte(GetParam().codePage, GetParam().text), GetParam().bytes);
}

// A character the page lacks becomes either a lookalike, as Ā becomes A, or the default ?, as 中
// does. The default is written per UTF-16 unit, so U+1F600, a surrogate pair, becomes two of them
// in 1252. UTF-8 joins a proper pair into four bytes and writes a lone surrogate as EF BF BD,
// which is U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToBytes,
    ::testing::Values(TextToBytesCase{"Empty", 1252, u"", ""}, TextToBytesCase{"BestFitMacron", 1252, u"Ā", "A"},
                      TextToBytesCase{"BestFitFullwidth", 1252, u"Ａｚ", "Az"},
                      TextToBytesCase{"DefaultCharacter", 1252, u"中", "?"},
                      TextToBytesCase{"C1ControlRoundTrips", 1252, u"\u0081", Bytes({0x81})},
                      TextToBytesCase{"SurrogatePairIsTwoUnits", 1252, u"\U0001F600", "??"},
                      TextToBytesCase{"GreekIn1253", 1253, u"αβ", Bytes({0xE1, 0xE2})},
                      TextToBytesCase{"DoubleByteIn932", 932, u"α", Bytes({0x83, 0xBF})},
                      TextToBytesCase{"HiraganaIn932", 932, u"あA", Bytes({0x82, 0xA0, 0x41})},
                      TextToBytesCase{"Utf8", kUtf8CodePage, u"é€\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      TextToBytesCase{"Utf8LoneHighSurrogate", kUtf8CodePage,
                                      u"\xD800"
                                      "A",
                                      "\xEF\xBF\xBD"
                                      "A"},
                      TextToBytesCase{"Utf8LoneLowSurrogate", kUtf8CodePage, u"\xDC00", "\xEF\xBF\xBD"},
                      TextToBytesCase{"Utf8HighSurrogateAtEnd", kUtf8CodePage, u"A\xD83D", "A\xEF\xBF\xBD"},
                      TextToBytesCase{"Utf8ZeroUnit", kUtf8CodePage, std::u16string(1, u'\0'), std::string(1, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePages, EverySingleBytePageRoundTripsItsOwnCharacters) {
    for (const unsigned codePage : SupportedCodePages()) {
        // In the double-byte pages a byte can be just the first half of a character, and in UTF-8
        // a byte from 0x80 up is never a whole one, so single bytes have no round trip to check
        // there. A new multi-byte page must be added to this condition.
        if (codePage == kUtf8CodePage || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950)
            continue;
        // An int, since an unsigned char would wrap from 255 to 0 and the loop would never end.
        for (int byte = 0; byte < 256; ++byte) {
            const std::string input(1, static_cast<char>(byte));
            const std::u16string text = MultiByteToWideChar(codePage, input);
            // One byte must give exactly one unit, even where the page assigns it no character.
            // The fatal check ends the test at the first byte that breaks this.
            ASSERT_EQ(text.size(), 1u);
            // Bytes without a character map to a private or control code that comes back as itself.
            EXPECT_EQ(WideCharToMultiByte(codePage, text), input) << "code page " << codePage << " byte " << byte;
        }
    }
}

// Neither direction falls back to another page: an unknown number throws, even for plain ASCII
// input that many pages would convert alike.
TEST(CodePages, UnknownCodePageIsRejected) {
    EXPECT_FALSE(IsSupportedCodePage(437));
    EXPECT_THROW(MultiByteToWideChar(437, "A"), std::invalid_argument);
    EXPECT_THROW(WideCharToMultiByte(20127, u"A"), std::invalid_argument);
}

// Works one way only: a page dropped from support fails here, but a newly supported one passes
// unnoticed. The label test below fails for such a page if it has no labels.
TEST(CodePages, TheIssuedListIsSupported) {
    for (const unsigned codePage :
         {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, kUtf8CodePage}) {
        EXPECT_TRUE(IsSupportedCodePage(codePage)) << codePage;
    }
}

// Every label of the encoding standard names exactly one supported code page,
// in any case, and never one that a Windows or iconv name gives to another.
TEST(CodePages, EveryEncodingStandardLabelResolvesToItsCodePage) {
    // A set, so that a page listed under two entries counts once and can't hide a missing one in
    // the size comparison at the end.
    std::set<unsigned> covered;
    for (const EncodingLabels& entry : EncodingStandardLabels()) {
        ASSERT_TRUE(IsSupportedCodePage(entry.codePage)) << entry.codePage;
        covered.insert(entry.codePage);
        for (const std::string_view label : entry.labels) {
            std::string upper(label);
            // Changes ASCII letters only, leaving digits and hyphens alone, and does not depend on
            // the C locale as toupper would.
            for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            EXPECT_EQ(CodePageFromAlias(label), entry.codePage) << label;
            EXPECT_EQ(CodePageFromAlias(upper), entry.codePage) << upper;
        }
    }
    // The pages collected were all checked to be supported, so equal sizes mean that no supported
    // page lacks an entry.
    EXPECT_EQ(covered.size(), SupportedCodePages().size());
    // Unknown names give no value instead of a near match: gb18030 is not taken for 936, and a
    // trailing space is not trimmed.
    EXPECT_EQ(CodePageFromAlias("gb18030"), std::nullopt);
    EXPECT_EQ(CodePageFromAlias("sjis "), std::nullopt);
}

}  // namespace
}  // namespace corvane::codepage
