/*
 * Checks that the streaming conversions give the same bytes as a two-step conversion through
 * UTF-16, for each supported code page and available kernel. A test builds an input, works out the
 * expected bytes with Reference, and compares them with ConvertBytes on the whole buffer, with
 * ConvertInPieces, or with both. ConvertInPieces feeds the same bytes to one StreamConverter over
 * several calls, so whatever a cut leaves unfinished must be carried to the next call. Random
 * inputs come from generators with fixed seeds, so a failing case can be run again.
 */
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "engine/conversions.h"
#include "codepage/code_page.h"
#include "support/test_data.h"

namespace corvane::engine {

// Kernels by name in the parameters of failing tests (the same in each test file).
inline void PrintTo(Kernel kernel, std::ostream* out) { *out << KernelName(kernel); }

namespace {

using codepage::kUtf8CodePage;

// The conversions spelled out with the plain code-page calls: the reference
// that the incremental fast paths must match byte for byte.
std::string Reference(Operation operation, unsigned codePage, std::string_view input) {
    switch (operation) {
        // Decode ends in the code page and Encode in UTF-8; the two cases differ only in which
        // encoding stands on which side of the UTF-16 step.
        case Operation::Decode:
            return codepage::WideCharToMultiByte(codePage, codepage::MultiByteToWideChar(kUtf8CodePage, input));
        case Operation::Encode:
            return codepage::WideCharToMultiByte(kUtf8CodePage, codepage::MultiByteToWideChar(codePage, input));
        case Operation::Unicode2Ansi: {
            std::u16string units;
            // Units are little-endian: bytes 42 30 give 0x3042. The bound leaves out an odd last
            // byte, so 5 bytes give two units. Without the casts to unsigned char, a low byte such
            // as E9 would be sign-extended over the high one where char is signed.
            for (std::size_t i = 0; i + 1 < input.size(); i += 2)
                units.push_back(static_cast<char16_t>(static_cast<unsigned char>(input[i]) |
                                                      static_cast<unsigned char>(input[i + 1]) << 8));
            return codepage::WideCharToMultiByte(codePage, units);
        }
    }
    return {};
}

// The cuts are offsets into the whole input, ascending and none past its end. Cuts {3, 3} on 10
// bytes feed pieces of 3, 0 and 7 bytes, so a repeated cut also tries an empty piece.
std::string ConvertInPieces(Operation operation, unsigned codePage, Kernel kernel, std::string_view input,
                            const std::vector<std::size_t>& cuts) {
    StreamConverter converter(operation, codePage, kernel);
    std::string output;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        converter.Convert(input.substr(start, cut - start), output);
        start = cut;
    }
    converter.Convert(input.substr(start), output);
    // Finish must follow the last piece: only then is it known that an incomplete sequence will
    // get no more bytes.
    converter.Finish(output);
    return output;
}

const Operation kOperations[] = {Operation::Decode, Operation::Encode, Operation::Unicode2Ansi};

// The enumerator's value is the index into the names, so their order must follow that of
// Operation.
std::string Describe(Operation operation, unsigned codePage) {
    const char* names[] = {"Decode", "Encode", "Unicode2Ansi"};
    return std::string(names[static_cast<int>(operation)]) + " under " + std::to_string(codePage);
}

// Text of real scripts: characters drawn from a few blocks of Unicode, mostly
// one script plus ASCII, punctuation and now and then a character from
// elsewhere, as translated text holds them.
std::u16string ScriptText(std::mt19937& random, std::size_t units) {
    // Each pair holds the first and last character of a block, both included.
    static constexpr char16_t kScripts[][2] = {{0x00A0, 0x00FF}, {0x0100, 0x017F}, {0x0391, 0x03CE}, {0x0400, 0x045F},
                                               {0x05D0, 0x05EA}, {0x0620, 0x064A}, {0x0E01, 0x0E5B}, {0x1EA0, 0x1EF9},
                                               {0x3041, 0x30FF}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xFF01, 0xFF9F}};
    static constexpr char16_t kPunctuation[] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x201E,
                                                0x2022, 0x2026, 0x20AC, 0x2122, 0x3001, 0x3002, 0x00AB};
    const auto& script = kScripts[random() % std::size(kScripts)];
    // The share is 0 to 89, so script characters keep at least 5 of the 100 values of kind. A
    // share of 60 gives about 60% ASCII, 35% script, 4% punctuation and 1% arbitrary units.
    const unsigned asciiShare = random() % 90;
    std::u16string text;
    while (text.size() < units) {
        const unsigned kind = random() % 100;
        if (kind < asciiShare) {
            text.push_back(static_cast<char16_t>(0x20 + random() % 0x5F));
        } else if (kind < 95) {
            // The + 1 keeps the last character in reach: 0x0391 to 0x03CE gives 62 choices,
            // offsets 0 to 61.
            text.push_back(static_cast<char16_t>(script[0] + random() % (script[1] - script[0] + 1)));
        } else if (kind < 99) {
            text.push_back(kPunctuation[random() % std::size(kPunctuation)]);
        } else {
            // Any 16-bit value can come up here, unpaired surrogates and zero included.
            text.push_back(static_cast<char16_t>(random() % 0x10000));
        }
    }
    return text;
}

// The input of each operation for script text: UTF-8 for Decode, the code
// page's bytes for Encode, UTF-16 for Unicode2Ansi; now and then a byte
// changed, so the vector paths also meet damage in the middle of such text.
std::string ScriptInput(std::mt19937& random, Operation operation, unsigned codePage, std::size_t units) {
    const std::u16string text = ScriptText(random, units);
    std::string input;
    switch (operation) {
        case Operation::Decode:
            input = codepage::WideCharToMultiByte(kUtf8CodePage, text);
            break;
        case Operation::Encode:
            input = codepage::WideCharToMultiByte(codePage, text);
            break;
        case Operation::Unicode2Ansi:
            input = corvane::testing::Utf16Le(text);
            break;
    }
    // At most two bytes change; fewer do if a place is drawn twice or the new byte equals the old.
    // The check for an empty input also prevents a remainder by zero.
    const std::size_t damage = random() % 3;
    for (std::size_t i = 0; i < damage && !input.empty(); ++i)
        input[random() % input.size()] = static_cast<char>(random());
    return input;
}

class EveryCodePage : public ::testing::TestWithParam<std::tuple<unsigned, Kernel>> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can be used in
    // member initialisers.
    unsigned codePage_ = std::get<0>(GetParam());
    Kernel kernel_ = std::get<1>(GetParam());
};

// Every one- and two-byte input, alone, through every operation.
TEST_P(EveryCodePage, AllShortInputsMatchTheReference) {
    for (const Operation operation : kOperations) {
        for (int first = 0; first < 256; ++first) {
            const std::string one(1, static_cast<char>(first));
            ASSERT_EQ(ConvertBytes(operation, one, codePage_, kernel_), Reference(operation, codePage_, one))
                << Describe(operation, codePage_) << " byte " << first;
            for (int second = 0; second < 256; ++second) {
                const std::string two = one + static_cast<char>(second);
                ASSERT_EQ(ConvertBytes(operation, two, codePage_, kernel_), Reference(operation, codePage_, two))
                    << Describe(operation, codePage_) << " bytes " << first << " " << second;
            }
        }
    }
}

// Long inputs of several shapes, cut at random places.
TEST_P(EveryCodePage, RandomInputsInRandomPiecesMatchTheReference) {
    std::mt19937 random(codePage_);
    for (int round = 0; round < 120; ++round) {
        // The first 100 rounds stay below 300 bytes, the last 20 go up to 199999. Size 0 is
        // possible and tests empty input.
        const std::size_t size = random() % (round < 100 ? 300 : 200000);
        for (const Operation operation : kOperations) {
            std::string input;
            switch (round % 4) {
                case 0:
                    input = corvane::testing::RandomBytes(random, size);
                    break;
                case 1:
                    input = corvane::testing::MostlyAsciiBytes(random, size, 1 + random() % 20);
                    break;
                case 2:
                    input = corvane::testing::RandomLatinUtf8(random, size);
                    break;
                default:
                    input = ScriptInput(random, operation, codePage_, size / 2);
                    break;
            }
            std::vector<std::size_t> cuts;
            const std::size_t pieces = random() % 6;
            for (std::size_t i = 0; i < pieces && !input.empty(); ++i) cuts.push_back(random() % (input.size() + 1));
            // ConvertInPieces needs ascending cuts: with 7 before 3, the length 3 - 7 would wrap
            // to a huge number and the piece would run to the end of the input.
            std::sort(cuts.begin(), cuts.end());
            const std::string expected = Reference(operation, codePage_, input);
            ASSERT_EQ(ConvertBytes(operation, input, codePage_, kernel_), expected)
                << Describe(operation, codePage_) << " round " << round;
            ASSERT_EQ(ConvertInPieces(operation, codePage_, kernel_, input, cuts), expected)
                << Describe(operation, codePage_) << " round " << round;
        }
    }
}

// Inputs that leave something to carry: cut at every place, one or two cuts.
TEST_P(EveryCodePage, EverySplitPointGivesTheWholeResult) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes; a plain literal would end after 11 of the 20 bytes. The
    // last two, E2 82, begin a three-byte UTF-8 sequence that never completes, so Finish has
    // something to settle when decoding.
    const std::string input = "A\xE3\x81\x82\xF0\x9F\x98\x80\x82\xA0\x82\x00\xC3\xA9\xD8\x3D\xDE\x00\xE2\x82"s;
    for (const Operation operation : kOperations) {
        const std::string whole = Reference(operation, codePage_, input);
        for (std::size_t first = 0; first <= input.size(); ++first) {
            // Starting at first keeps the cuts ascending and includes equal ones. For 20 bytes
            // this makes 231 pairs per operation.
            for (std::size_t second = first; second <= input.size(); ++second) {
                ASSERT_EQ(ConvertInPieces(operation, codePage_, kernel_, input, {first, second}), whole)
                    << Describe(operation, codePage_) << " cuts " << first << ", " << second;
            }
        }
    }
}

// Vector steps take 16 to 64 bytes at a time: script text cut at every place
// of its first hundred bytes, so every carried tail meets every block position.
TEST_P(EveryCodePage, EverySplitPointOfScriptTextGivesTheWholeResult) {
    std::mt19937 random(codePage_ + 1);
    for (const Operation operation : kOperations) {
        for (int round = 0; round < 4; ++round) {
            const std::string input = ScriptInput(random, operation, codePage_, 150);
            const std::string whole = Reference(operation, codePage_, input);
            // The input's length varies with the encoding, and a cut past its end would make
            // substr throw, hence the smaller of the two limits.
            for (std::size_t cut = 0; cut <= std::min<std::size_t>(input.size(), 100); ++cut) {
                ASSERT_EQ(ConvertInPieces(operation, codePage_, kernel_, input, {cut}), whole)
                    << Describe(operation, codePage_) << " cut " << cut;
            }
        }
    }
}

// Vector steps take 16, 32 or 64 bytes a block: script text behind 0 to 63
// ASCII characters, so that every character, cut sequence and lead byte
// meets every place in a block.
TEST_P(EveryCodePage, ScriptTextAtEveryBlockPositionMatchesTheReference) {
    std::mt19937 random(codePage_ + 2);
    for (const Operation operation : kOperations) {
        // The text is built once per operation, so between shifts only its position changes.
        const std::string text = ScriptInput(random, operation, codePage_, 200);
        for (std::size_t shift = 0; shift < 64; ++shift) {
            // For UTF-16 each filler character takes two bytes, and zeroing the odd ones makes 61
            // 00 pairs. A shift of 3 puts the text at byte 6, so its units stay whole.
            std::string input(operation == Operation::Unicode2Ansi ? 2 * shift : shift, 'a');
            if (operation == Operation::Unicode2Ansi) {
                for (std::size_t i = 1; i < input.size(); i += 2) input[i] = '\0';
            }
            input += text;
            ASSERT_EQ(ConvertBytes(operation, input, codePage_, kernel_), Reference(operation, codePage_, input))
                << Describe(operation, codePage_) << " shift " << shift;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, EveryCodePage,
                         ::testing::Combine(::testing::ValuesIn(codepage::SupportedCodePages()),
                                            ::testing::ValuesIn(AvailableKernels())),
                         [](const auto& info) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the two parts are joined by an underscore, as in 932_ followed
                             // by the kernel's name.
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    std::string(KernelName(std::get<1>(info.param)));
                         });

// Takes the kernel alone as its parameter, since its test fixes the code page.
class EveryKernel : public ::testing::TestWithParam<Kernel> {};

TEST_P(EveryKernel, BlocksLargerThanTheInternalBufferMatch) {
    std::mt19937 random(1);
    // The size is 196625, an odd number, so Unicode2Ansi also ends on half a unit, which Reference
    // drops.
    const std::string input = corvane::testing::MostlyAsciiBytes(random, 3 * 64 * 1024 + 17, 5);
    for (const Operation operation : kOperations) {
        ASSERT_EQ(ConvertBytes(operation, input, 932, GetParam()), Reference(operation, 932, input));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel, ::testing::ValuesIn(AvailableKernels()),
                         [](const auto& info) { return std::string(KernelName(info.param)); });

}  // namespace
}  // namespace corvane::engine
