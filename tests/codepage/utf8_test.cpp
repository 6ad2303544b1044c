/*
 * Checks that UTF-8 converted piece by piece gives the same result as the whole input converted at
 * once, with MultiByteToWideChar as the reference for decoding. DecodeInPieces sends all slices
 * through one decoder, because a sequence begun in one slice is completed by the next, and then
 * calls Finish to settle what is still open. The encoder test splits a surrogate pair between two
 * calls in the same way.
 */
#include "codepage/utf8.h"

#include <gtest/gtest.h>

#include <random>

#include "codepage/code_page.h"
#include "support/test_data.h"

namespace corvane::codepage {
namespace {

// Cuts must ascend and stay within the input: a cut below the one before it would wrap the
// unsigned length and feed bytes twice, and one past the end makes substr throw. Equal cuts feed
// an empty piece.
std::u16string DecodeInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    std::u16string text;
    auto emit = [&](char16_t unit) { text.push_back(unit); };
    Utf8Decoder decoder;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        decoder.Decode(bytes.substr(start, cut - start), emit);
        start = cut;
    }
    decoder.Decode(bytes.substr(start), emit);
    decoder.Finish(emit);
    return text;
}

// Sequences that probe every rule of the decoder, glued together.
const char* const kTrickyUtf8[] = {
    "A\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xE0\x80\xAF",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xF0\x80\x80\x80",
    "\xC0\xAF",
    "\x80\xBF",
    "\xE2"
    "A",
    "\xF0\x9F"
    "B",
    "\xFE\xFF",
    "\xEF\xBB\xBF",
};

TEST(Utf8Decoder, EverySplitOfTrickyInputGivesTheWholeResult) {
    std::string all;
    for (const char* piece : kTrickyUtf8) all += piece;
    // The added tails vary how the input ends: F0 9F 98 lacks its last byte, so only Finish can
    // settle it, while E2 followed by A is broken off by a byte that must survive.
    for (const std::string& input : {all, all + "\xF0\x9F\x98", all + "\xE2",
                                     all + "\xE2"
                                           "A",
                                     all + "\xF0\x9F"
                                           "AB"}) {
        const std::u16string whole = MultiByteToWideChar(kUtf8CodePage, input);
        for (std::size_t first = 0; first <= input.size(); ++first) {
            for (std::size_t second = first; second <= input.size(); ++second) {
                ASSERT_EQ(DecodeInPieces(input, {first, second}), whole) << "cuts " << first << ", " << second;
            }
        }
    }
}

TEST(Utf8Decoder, ByteByByteFeedingOfRandomInputGivesTheWholeResult) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const std::string input = corvane::testing::RandomBytes(random, random() % 64);
        std::vector<std::size_t> everyByte;
        // Three bytes give cuts 1 and 2, so three pieces of one byte each.
        for (std::size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
        ASSERT_EQ(DecodeInPieces(input, everyByte), MultiByteToWideChar(kUtf8CodePage, input));
    }
}

// The end of the input acts like three zero bytes after it whose U+0000 are
// dropped: a cut-off sequence is one U+FFFD and the bytes after its lead byte
// decode on their own.
TEST(Utf8Decoder, EndOfInputActsLikeZeroBytesAfterIt) {
    std::mt19937 random(11);
    const std::string alphabet = "A\x80\xBF\xC3\xE0\xE2\xED\xF0\xF4\x9F\xA0\x90";
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        for (std::size_t i = random() % 7; i > 0; --i) input.push_back(alphabet[random() % alphabet.size()]);
        const std::u16string padded = MultiByteToWideChar(kUtf8CodePage, input + std::string(3, '\0'));
        // Proves that the padding came out as three separate U+0000 before the next line cuts it
        // off; otherwise that cut could remove text belonging to the input.
        ASSERT_EQ(padded.substr(padded.size() - 3), std::u16string(3, u'\0'));
        ASSERT_EQ(MultiByteToWideChar(kUtf8CodePage, input), padded.substr(0, padded.size() - 3))
            << ::testing::PrintToString(input);
    }
}

TEST(Utf8Encoder, HighSurrogateAtTheEndOfOnePieceStillPairs) {
    Utf8Encoder encoder;
    std::string bytes;
    encoder.Encode(u"\xD83D", bytes);
    // D83D and DE00 together are U+1F600, which takes four bytes. Encoded separately, neither half
    // is a valid character.
    encoder.Encode(u"\xDE00", bytes);
    encoder.Finish(bytes);
    EXPECT_EQ(bytes, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace corvane::codepage
