#include <gtest/gtest.h>

#include <random>

#include "engine/conversions.h"
#include "codepage/code_page.h"
#include "support/test_data.h"

namespace corvane::engine {
namespace {

using codepage::kUtf8CodePage;

// The conversions spelled out with the plain code-page calls: the reference
// that the incremental fast paths must match byte for byte.
std::string Reference(Operation operation, unsigned codePage, std::string_view input) {
    switch (operation) {
        case Operation::Decode:
            return codepage::WideCharToMultiByte(codePage, codepage::MultiByteToWideChar(kUtf8CodePage, input));
        case Operation::Encode:
            return codepage::WideCharToMultiByte(kUtf8CodePage, codepage::MultiByteToWideChar(codePage, input));
        case Operation::Unicode2Ansi: {
            std::u16string units;
            for (std::size_t i = 0; i + 1 < input.size(); i += 2)
                units.push_back(static_cast<char16_t>(static_cast<unsigned char>(input[i]) |
                                                      static_cast<unsigned char>(input[i + 1]) << 8));
            return codepage::WideCharToMultiByte(codePage, units);
        }
    }
    return {};
}

std::string ConvertInPieces(Operation operation, unsigned codePage, std::string_view input,
                            const std::vector<std::size_t>& cuts) {
    StreamConverter converter(operation, codePage);
    std::string output;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        converter.Convert(input.substr(start, cut - start), output);
        start = cut;
    }
    converter.Convert(input.substr(start), output);
    converter.Finish(output);
    return output;
}

const Operation kOperations[] = {Operation::Decode, Operation::Encode, Operation::Unicode2Ansi};

std::string Describe(Operation operation, unsigned codePage) {
    const char* names[] = {"Decode", "Encode", "Unicode2Ansi"};
    return std::string(names[static_cast<int>(operation)]) + " under " + std::to_string(codePage);
}

class EveryCodePage : public ::testing::TestWithParam<unsigned> {};

// Every one- and two-byte input, alone, through every operation.
TEST_P(EveryCodePage, AllShortInputsMatchTheReference) {
    const unsigned codePage = GetParam();
    for (const Operation operation : kOperations) {
        for (int first = 0; first < 256; ++first) {
            const std::string one(1, static_cast<char>(first));
            ASSERT_EQ(ConvertBytes(operation, one, codePage), Reference(operation, codePage, one))
                << Describe(operation, codePage) << " byte " << first;
            for (int second = 0; second < 256; ++second) {
                const std::string two = one + static_cast<char>(second);
                ASSERT_EQ(ConvertBytes(operation, two, codePage), Reference(operation, codePage, two))
                    << Describe(operation, codePage) << " bytes " << first << " " << second;
            }
        }
    }
}

// Long inputs of several shapes, cut at random places.
TEST_P(EveryCodePage, RandomInputsInRandomPiecesMatchTheReference) {
    const unsigned codePage = GetParam();
    std::mt19937 random(codePage);
    for (int round = 0; round < 90; ++round) {
        const std::size_t size = random() % (round < 75 ? 300 : 200000);
        std::string input;
        switch (round % 3) {
            case 0: input = corvane::testing::RandomBytes(random, size); break;
            case 1: input = corvane::testing::MostlyAsciiBytes(random, size, 1 + random() % 20); break;
            default: input = corvane::testing::RandomLatinUtf8(random, size); break;
        }
        std::vector<std::size_t> cuts;
        const std::size_t pieces = random() % 6;
        for (std::size_t i = 0; i < pieces && size > 0; ++i) cuts.push_back(random() % (size + 1));
        std::sort(cuts.begin(), cuts.end());
        for (const Operation operation : kOperations) {
            const std::string expected = Reference(operation, codePage, input);
            ASSERT_EQ(ConvertBytes(operation, input, codePage), expected) << Describe(operation, codePage);
            ASSERT_EQ(ConvertInPieces(operation, codePage, input, cuts), expected) << Describe(operation, codePage);
        }
    }
}

// Inputs that leave something to carry: cut at every place, one or two cuts.
TEST_P(EveryCodePage, EverySplitPointGivesTheWholeResult) {
    const unsigned codePage = GetParam();
    using namespace std::string_literals;
    const std::string input = "A\xE3\x81\x82\xF0\x9F\x98\x80\x82\xA0\x82\x00\xC3\xA9\xD8\x3D\xDE\x00\xE2\x82"s;
    for (const Operation operation : kOperations) {
        const std::string whole = ConvertBytes(operation, input, codePage);
        for (std::size_t first = 0; first <= input.size(); ++first) {
            for (std::size_t second = first; second <= input.size(); ++second) {
                ASSERT_EQ(ConvertInPieces(operation, codePage, input, {first, second}), whole)
                    << Describe(operation, codePage) << " cuts " << first << ", " << second;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, EveryCodePage, ::testing::ValuesIn(codepage::SupportedCodePages()));

TEST(StreamConverter, BlocksLargerThanTheInternalBufferMatch) {
    std::mt19937 random(1);
    const std::string input = corvane::testing::MostlyAsciiBytes(random, 3 * 64 * 1024 + 17, 5);
    for (const Operation operation : kOperations) {
        ASSERT_EQ(ConvertBytes(operation, input, 932), Reference(operation, 932, input));
    }
}

}  // namespace
}  // namespace corvane::engine
