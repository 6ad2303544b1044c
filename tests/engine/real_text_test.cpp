// Real translated text of every code page (tests/data/real_text): each
// conversion on every kernel against the reference files and against its
// reverse, and the strict check's decisions against what the conversions
// actually do, for whole slices and for small files cut from them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "codepage/utf8.h"
#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "support/real_text.h"
#include "support/piece_losses.h"
#include "support/test_data.h"

namespace corvane::engine {
namespace {

using codepage::StrictDirection;
using testing::PieceLossesOf;
using testing::RealTextSlice;

constexpr Operation kOperations[] = {Operation::Decode, Operation::Encode, Operation::Unicode2Ansi};
const char* const kFiles[] = {"utf8.txt", "ansi.txt", "utf16.txt", "mixed.utf8.txt", "mixed.utf16.txt"};

std::string OperationName(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return "decode";
        case Operation::Encode:
            return "encode";
        case Operation::Unicode2Ansi:
            return "unicode2ansi";
    }
    return "?";
}

bool IsMultiByteUtf8(const std::string& bytes) {
    const std::u16string text = codepage::MultiByteToWideChar(codepage::kUtf8CodePage, bytes);
    return codepage::WideCharToMultiByte(codepage::kUtf8CodePage, text) == bytes &&
           std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What --strict must decide, found without the check: the rules for input
// that is no text or carries a mark, then whether the conversion's output
// converts back to the input.
bool MustPass(Operation operation, unsigned codePage, const std::string& input) {
    const bool holdsNul = input.find('\0') != std::string::npos;
    switch (operation) {
        case Operation::Decode:
            if (holdsNul || input.starts_with("\xEF\xBB\xBF")) return false;
            return ConvertBytes(Operation::Encode, ConvertBytes(Operation::Decode, input, codePage), codePage) == input;
        case Operation::Encode:
            if (holdsNul || input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF")) return false;
            if (codePage != codepage::kUtf8CodePage && IsMultiByteUtf8(input)) return false;
            return ConvertBytes(Operation::Decode, ConvertBytes(Operation::Encode, input, codePage), codePage) == input;
        case Operation::Unicode2Ansi: {
            if (input.starts_with("\xFF\xFE")) return false;
            const std::string back =
                ConvertBytes(Operation::Encode, ConvertBytes(operation, input, codePage), codePage);
            return testing::Utf16Le(codepage::MultiByteToWideChar(codepage::kUtf8CodePage, back)) == input;
        }
    }
    return false;
}

// Small files of a few lines each, as a user's folder would hold them; UTF-16
// is cut only after a whole "\n" unit.
std::vector<std::string> SmallFiles(const std::string& bytes, bool utf16) {
    constexpr int kLinesPerFile = 8;
    std::vector<std::string> files;
    std::size_t start = 0;
    int lines = 0;
    const std::size_t step = utf16 ? 2 : 1;
    for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
        const bool lineEnd = bytes[i] == '\n' && (!utf16 || bytes[i + 1] == '\0');
        if (lineEnd && ++lines == kLinesPerFile) {
            files.push_back(bytes.substr(start, i + step - start));
            start = i + step;
            lines = 0;
        }
    }
    if (start < bytes.size()) files.push_back(bytes.substr(start));
    return files;
}

// "" when equal, else where and how the bytes first differ: whole slices
// would flood the log.
std::string Difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return "differs at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + "/" +
           std::to_string(expected.size()) + ": " + ::testing::PrintToString(actual.substr(at, 16)) + " against " +
           ::testing::PrintToString(expected.substr(at, 16));
}

class RealText : public ::testing::TestWithParam<RealTextSlice> {};

TEST_P(RealText, ConversionsGiveTheReferenceBytesOnEveryKernel) {
    const RealTextSlice& slice = GetParam();
    const std::string utf8 = slice.File("utf8.txt");
    const std::string ansi = slice.File("ansi.txt");
    const std::string utf16 = slice.File("utf16.txt");
    for (const Kernel kernel : AvailableKernels()) {
        SCOPED_TRACE(std::string(KernelName(kernel)));
        EXPECT_EQ(Difference(ConvertBytes(Operation::Decode, utf8, slice.codePage, kernel), ansi), "");
        EXPECT_EQ(Difference(ConvertBytes(Operation::Encode, ansi, slice.codePage, kernel), utf8), "");
        EXPECT_EQ(Difference(ConvertBytes(Operation::Unicode2Ansi, utf16, slice.codePage, kernel), ansi), "");
        // Every file through every operation: the same bytes as the plain loops.
        for (const char* file : kFiles) {
            const std::string input = slice.File(file);
            for (const Operation operation : kOperations) {
                EXPECT_EQ(Difference(ConvertBytes(operation, input, slice.codePage, kernel),
                                     ConvertBytes(operation, input, slice.codePage, Kernel::Plain)),
                          "")
                    << OperationName(operation) << " " << file;
            }
        }
    }
}

TEST_P(RealText, StreamedInPiecesGivesTheSameBytes) {
    // Pieces of an odd size split characters of every length and UTF-16 units.
    const RealTextSlice& slice = GetParam();
    for (const char* file : kFiles) {
        const std::string input = slice.File(file);
        for (const Operation operation : kOperations) {
            StreamConverter converter(operation, slice.codePage);
            std::string output;
            for (std::size_t at = 0; at < input.size(); at += 1021) converter.Convert(input.substr(at, 1021), output);
            converter.Finish(output);
            EXPECT_EQ(Difference(output, ConvertBytes(operation, input, slice.codePage)), "")
                << OperationName(operation) << " " << file;
        }
    }
}

TEST_P(RealText, StrictSkipsTheMixedFilesWithTheReasonAndOffset) {
    const RealTextSlice& slice = GetParam();
    for (const testing::ExpectedSkip& skip : ExpectedSkips(slice)) {
        const Operation operation = skip.operation == "decode"   ? Operation::Decode
                                    : skip.operation == "encode" ? Operation::Encode
                                                                 : Operation::Unicode2Ansi;
        const StrictDirection direction = StrictDirectionOf(operation);
        const auto problem = codepage::CheckLossless(direction, slice.codePage, slice.File(skip.file));
        ASSERT_TRUE(problem) << skip.operation << " " << skip.file;
        EXPECT_EQ(codepage::DescribeProblem(*problem, direction, slice.codePage), skip.reason);
    }
    EXPECT_FALSE(codepage::CheckLossless(StrictDirection::Utf8ToCodePage, slice.codePage, slice.File("utf8.txt")));
    EXPECT_FALSE(codepage::CheckLossless(StrictDirection::CodePageToUtf8, slice.codePage, slice.File("ansi.txt")));
    EXPECT_FALSE(codepage::CheckLossless(StrictDirection::Utf16ToCodePage, slice.codePage, slice.File("utf16.txt")));
}

TEST_P(RealText, StrictDecidesAsTheConversionsDo) {
    // Every file of the slice, whole and cut into small files, through every
    // operation (text in the wrong encoding too): the check passes exactly
    // what converts back to itself under the documented rules.
    const RealTextSlice& slice = GetParam();
    std::vector<std::string> wrong;
    for (const char* file : kFiles) {
        const std::string whole = slice.File(file);
        std::vector<std::string> inputs = SmallFiles(whole, std::string(file).find("utf16") != std::string::npos);
        inputs.push_back(whole);
        for (const Operation operation : kOperations) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const auto problem = codepage::CheckLossless(StrictDirectionOf(operation), slice.codePage, inputs[i]);
                const bool pass = MustPass(operation, slice.codePage, inputs[i]);
                if (pass == !problem) continue;
                wrong.push_back(OperationName(operation) + " " + file + " part " + std::to_string(i) + ": " +
                                (problem
                                     ? codepage::DescribeProblem(*problem, StrictDirectionOf(operation), slice.codePage)
                                     : "passed, but does not convert back"));
            }
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// Where the loss of the strict test's kind starts, as the conversion counted it.
std::uint64_t FirstLossOfKind(const FileLosses& losses, codepage::StrictProblemKind kind) {
    switch (kind) {
        case codepage::StrictProblemKind::NoExactEquivalent:
            return losses.conversion.firstInexact;
        case codepage::StrictProblemKind::IllFormed:
            return losses.conversion.firstIllFormed;
        case codepage::StrictProblemKind::AlreadyUtf8:
            return losses.alreadyUtf8.value_or(ConversionLosses::kNone);
        default:
            return ConversionLosses::kNone;
    }
}

ConversionLosses CountedBy(Kernel kernel, Operation operation, unsigned codePage, const std::string& input) {
    StreamConverter converter(operation, codePage, kernel);
    std::string output;
    converter.Convert(input, output);
    converter.Finish(output);
    return converter.Losses();
}

TEST_P(RealText, LossCountsAgreeWithStrict) {
    // A file the conversion says it lost nothing of passes --strict, and the
    // other way round; where it fails, the strict reason's offset is the
    // first loss of that kind. (NUL bytes and marks are no loss: they convert
    // exactly, and the strict test refuses them for other reasons.) Every
    // kernel counts the same.
    const RealTextSlice& slice = GetParam();
    std::vector<std::string> wrong;
    for (const char* file : kFiles) {
        const std::string whole = slice.File(file);
        std::vector<std::string> inputs = SmallFiles(whole, std::string(file).find("utf16") != std::string::npos);
        inputs.push_back(whole);
        for (const Operation operation : kOperations) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const auto problem = codepage::CheckLossless(StrictDirectionOf(operation), slice.codePage, inputs[i]);
                const FileLosses losses = PieceLossesOf(operation, slice.codePage, inputs[i]);
                const std::string where = OperationName(operation) + " " + file + " part " + std::to_string(i);
                if (problem && (problem->kind == codepage::StrictProblemKind::NulBytes ||
                                problem->kind == codepage::StrictProblemKind::ByteOrderMark ||
                                problem->kind == codepage::StrictProblemKind::Utf16ByteOrderMark)) {
                    continue;
                }
                if (losses.Any() != problem.has_value()) {
                    wrong.push_back(where +
                                    (problem ? ": strict skips it, nothing counted" : ": counted, strict passes"));
                } else if (problem && FirstLossOfKind(losses, problem->kind) != problem->offset) {
                    wrong.push_back(where + ": first loss at " +
                                    std::to_string(FirstLossOfKind(losses, problem->kind)) + ", strict: " +
                                    codepage::DescribeProblem(*problem, StrictDirectionOf(operation), slice.codePage));
                }
            }
            const ConversionLosses plain = CountedBy(Kernel::Plain, operation, slice.codePage, whole);
            for (const Kernel kernel : AvailableKernels()) {
                const ConversionLosses counted = CountedBy(kernel, operation, slice.codePage, whole);
                if (counted.inexact != plain.inexact || counted.illFormed != plain.illFormed ||
                    counted.firstInexact != plain.firstInexact || counted.firstIllFormed != plain.firstIllFormed) {
                    wrong.push_back(OperationName(operation) + " " + file + ": " + std::string(KernelName(kernel)) +
                                    " counts otherwise than the plain loops");
                }
            }
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// Text that loses much, laid out around where the conversion changes how it
// counts: the first loss, a run of lossy text (the steps count as they
// write), a lossless stretch longer than a block (they stop), sparse losses
// after it, a loss at the edge of a 64 KiB block, U+0000 among losses and a
// surrogate pair among them. Every kernel writes the plain loops' bytes and
// counts their losses and first offsets.
struct LossyLayout {
    const char* what;
    // The text in UTF-8: lossy is real text that loses much, one its first lossy character.
    std::string (*make)(const std::string& lossy, const std::string& one);
};

std::string CalmText(std::size_t characters) {
    std::string text;
    while (text.size() < characters) text += "calm text, all of it ASCII. ";
    text.resize(characters);
    return text;
}

std::string Repeated(const std::string& text, std::size_t atLeast) {
    std::string repeated;
    while (repeated.size() < atLeast) repeated += text;
    return repeated;
}

std::string SparseLosses(const std::string& one) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += CalmText(97 + i % 13) + one;
    return text;
}

// A loss whose input starts Before characters ahead of the second block
// (ASCII counts one byte in UTF-8, one unit in UTF-16: the block edge in
// UTF-16 is at character 32768).
template <int Before>
std::string LossAtBlockEdge(const std::string& one, std::size_t edge) {
    return one + CalmText(edge - Before - 1) + one + CalmText(200) + one;
}

const LossyLayout kLossyLayouts[] = {
    {"dense, then calm past a block, then sparse",
     [](const std::string& lossy, const std::string& one) {
         return Repeated(lossy, 80000) + CalmText(70000) + SparseLosses(one);
     }},
    {"sparse, then dense",
     [](const std::string& lossy, const std::string& one) { return SparseLosses(one) + Repeated(lossy, 80000); }},
    {"U+0000 among the losses",
     [](const std::string& lossy, const std::string&) {
         std::string text = Repeated(lossy, 70000);
         for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
             text.insert(at, 1, '\0');
         return text;
     }},
    {"a surrogate pair among sparse losses",
     [](const std::string&, const std::string& one) {
         return SparseLosses(one) + "\xF0\x9F\x98\x80" + SparseLosses(one);
     }},
    {"a loss at the UTF-8 block edge",
     [](const std::string&, const std::string& one) { return LossAtBlockEdge<0>(one, 65536); }},
    {"a loss one byte before the UTF-8 block edge",
     [](const std::string&, const std::string& one) { return LossAtBlockEdge<1>(one, 65536); }},
    {"a loss three bytes before the UTF-8 block edge",
     [](const std::string&, const std::string& one) { return LossAtBlockEdge<3>(one, 65536); }},
    {"a loss at the UTF-16 block edge",
     [](const std::string&, const std::string& one) { return LossAtBlockEdge<0>(one, 32768); }},
    {"a loss one unit before the UTF-16 block edge",
     [](const std::string&, const std::string& one) { return LossAtBlockEdge<1>(one, 32768); }},
};

struct ConvertedText {
    std::string output;
    ConversionLosses losses;
};

ConvertedText ConvertedBy(Kernel kernel, Operation operation, unsigned codePage, const std::string& input,
                          std::size_t cut) {
    StreamConverter converter(operation, codePage, kernel);
    ConvertedText converted;
    converter.Convert(std::string_view(input).substr(0, cut), converted.output);
    converter.Convert(std::string_view(input).substr(cut), converted.output);
    converter.Finish(converted.output);
    converted.losses = converter.Losses();
    return converted;
}

// The first character of text that `codePage` has no exact equivalent for.
std::string FirstLossyCharacter(const std::string& utf8, unsigned codePage) {
    const std::size_t at = ConvertedBy(Kernel::Plain, Operation::Decode, codePage, utf8, 0).losses.firstInexact;
    std::size_t length = 1;
    while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80) ++length;
    return utf8.substr(at, length);
}

// The slice's Vietnamese (letters and combining marks, which 1258 holds)
// with a precomposed letter (U+1EA0-U+1EF9, which 1258 writes by best fit, as
// in most Vietnamese text) after every other space.
std::string WithPrecomposedLetters(const std::string& utf8) {
    std::string text;
    unsigned spaces = 0;
    for (const char c : utf8) {
        text += c;
        if (c != ' ' || ++spaces % 2 != 0) continue;
        unsigned char letter[4] = {};
        const auto unit = static_cast<char16_t>(0x1EA0 + spaces / 2 % 90);
        text.append(reinterpret_cast<const char*>(letter), codepage::WriteUtf8(unit, letter) - letter);
    }
    return text;
}

TEST(RealTextLosses, CountedAsByThePlainLoopsWhereverTheLossesFall) {
    struct LossyText {
        const char* slice;
        unsigned codePage;
        bool precomposed;
    };
    // Vietnamese under its own page and under 1252 (its combining marks are
    // lost there), CJK and Cyrillic under 1252.
    const LossyText texts[] = {
        {"vi-1258", 1258, true}, {"vi-1258", 1252, false}, {"ja-932", 1252, false},
        {"zh-936", 1252, false}, {"ru-1251", 1252, false},
    };
    for (const LossyText& text : texts) {
        const std::string slice = testing::ReadFile(testing::RealTextFolder() + "/" + text.slice + "/utf8.txt");
        const std::string lossy = text.precomposed ? WithPrecomposedLetters(slice) : slice;
        const std::string one = FirstLossyCharacter(lossy, text.codePage);
        for (const LossyLayout& layout : kLossyLayouts) {
            const std::string utf8 = layout.make(lossy, one);
            for (const Operation operation : {Operation::Decode, Operation::Unicode2Ansi}) {
                const std::string input =
                    operation == Operation::Decode
                        ? utf8
                        : testing::Utf16Le(codepage::MultiByteToWideChar(codepage::kUtf8CodePage, utf8));
                const std::size_t cut = input.size() / 3 & ~std::size_t{1};
                const ConvertedText plain = ConvertedBy(Kernel::Plain, operation, text.codePage, input, cut);
                ASSERT_GT(plain.losses.inexact, 0u) << text.slice << " " << layout.what;
                for (const Kernel kernel : AvailableKernels()) {
                    SCOPED_TRACE(std::string(text.slice) + " under " + std::to_string(text.codePage) + ", " +
                                 layout.what + " " + OperationName(operation) + " " + std::string(KernelName(kernel)));
                    const ConvertedText converted = ConvertedBy(kernel, operation, text.codePage, input, cut);
                    EXPECT_TRUE(converted.output == plain.output);
                    EXPECT_EQ(converted.losses.inexact, plain.losses.inexact);
                    EXPECT_EQ(converted.losses.illFormed, plain.losses.illFormed);
                    EXPECT_EQ(converted.losses.firstInexact, plain.losses.firstInexact);
                    EXPECT_EQ(converted.losses.firstIllFormed, plain.losses.firstIllFormed);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, RealText, ::testing::ValuesIn(testing::RealTextSlices()),
                         [](const auto& info) { return testing::SliceTestName(info.param); });

}  // namespace
}  // namespace corvane::engine
