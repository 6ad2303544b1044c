// What every kernel's steps promise, checked directly and exhaustively against
// the plain path: a step writes nothing outside its output and the output
// slack, produces what the plain path gives for what it read, and every
// character form a step meets (every two- and three-byte UTF-8 form, every
// byte and double-byte pair of a code page, every UTF-16 unit) converts as the
// plain path converts it at every position of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/code_page_data.h"
#include "engine/conversions.h"
#include "engine/simd/steps.h"
#include "support/real_text.h"
#include "support/test_data.h"

namespace corvane::engine {

inline void PrintTo(Kernel kernel, std::ostream* out) { *out << KernelName(kernel); }

namespace {

using codepage::kUtf8CodePage;
using simd::KernelSteps;
using simd::kStepSlack;
using simd::Step;
using simd::StepsOf;

enum class PageKind { Utf8, SingleByte, DoubleByte };

PageKind KindOf(unsigned codePage) {
    if (codePage == kUtf8CodePage) return PageKind::Utf8;
    return codepage::CodePageTables(codePage).maxCharSize == 1 ? PageKind::SingleByte : PageKind::DoubleByte;
}

// Steps run only where bytes 00-7F are ASCII (the conversions give the others none).
bool PageHasSteps(unsigned codePage) {
    return codePage == kUtf8CodePage || codepage::CodePageTables(codePage).asciiIsIdentity;
}

// Each step of a kernel table, the conversion it serves and the kind of page.
struct StepUse {
    const char* name;
    Step KernelSteps::*step;
    Operation operation;
    PageKind kind;
};

constexpr StepUse kStepUses[] = {
    {"copyAscii", &KernelSteps::copyAscii, Operation::Decode, PageKind::Utf8},
    {"decodeSingleByte", &KernelSteps::decodeSingleByte, Operation::Decode, PageKind::SingleByte},
    {"decodeDoubleByte", &KernelSteps::decodeDoubleByte, Operation::Decode, PageKind::DoubleByte},
    {"encodeSingleByte", &KernelSteps::encodeSingleByte, Operation::Encode, PageKind::SingleByte},
    {"encodeDoubleByte", &KernelSteps::encodeDoubleByte, Operation::Encode, PageKind::DoubleByte},
    {"narrowAscii", &KernelSteps::narrowAscii, Operation::Unicode2Ansi, PageKind::Utf8},
    {"narrowSingleByte", &KernelSteps::narrowSingleByte, Operation::Unicode2Ansi, PageKind::SingleByte},
    {"narrowDoubleByte", &KernelSteps::narrowDoubleByte, Operation::Unicode2Ansi, PageKind::DoubleByte},
};

std::string Plain(Operation operation, std::string_view input, unsigned codePage) {
    return ConvertBytes(operation, input, codePage, Kernel::Plain);
}

// Text for one conversion of one page: the real-text slices of that page, and
// random bytes (for UTF-16: random units, and units mostly of one script).
std::vector<std::string> StepInputs(Operation operation, unsigned codePage) {
    std::vector<std::string> inputs;
    const char* files[] = {"utf8.txt", "mixed.utf8.txt"};
    if (operation == Operation::Encode) files[0] = files[1] = "ansi.txt";
    if (operation == Operation::Unicode2Ansi) files[0] = "utf16.txt", files[1] = "mixed.utf16.txt";
    for (const testing::RealTextSlice& slice : testing::RealTextSlices()) {
        if (slice.codePage != codePage) continue;
        inputs.push_back(slice.File(files[0]));
        if (std::strcmp(files[1], files[0]) != 0) inputs.push_back(slice.File(files[1]));
    }
    std::mt19937 random(codePage);
    inputs.push_back(testing::RandomBytes(random, 4096));
    inputs.push_back(testing::MostlyAsciiBytes(random, 4096, 7));
    return inputs;
}

// Calls a step at every offset of the first 64 bytes, and from the start
// again at each offset where its last call ended (one character further where
// it read nothing), each time into a buffer of guard bytes: nothing may change
// before the output or from kStepSlack past its end, and the output must be
// what the plain path makes of the bytes read.
void CheckStepOnInput(const KernelSteps& kernel, const StepUse& use, unsigned codePage, const std::string& input,
                      unsigned char guard) {
    const Step step = kernel.*use.step;
    const simd::PageTables& tables = simd::TablesOf(codePage);
    const std::size_t unit = use.operation == Operation::Unicode2Ansi ? 2 : 1;
    constexpr std::size_t kLead = 64;    // guard bytes before the output
    constexpr std::size_t kTrail = 256;  // guard bytes checked past the slack
    std::vector<unsigned char> buffer(kLead + 3 * input.size() + kStepSlack + kTrail, guard);
    unsigned char* const out = buffer.data() + kLead;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const auto check = [&](std::size_t start) -> std::size_t {
        const std::size_t size = input.size() - start;
        const simd::Progress progress = step(in + start, size, out, tables);
        const std::string where = std::string(kernel.name) + " " + use.name + " under " + std::to_string(codePage) +
                                  " at " + std::to_string(start) + " of " + std::to_string(input.size());
        EXPECT_LE(progress.read, size) << where;
        EXPECT_EQ(progress.read % unit, 0u) << where;
        EXPECT_GE(progress.out, out) << where;
        const auto produced = static_cast<std::size_t>(progress.out - out);
        EXPECT_LE(produced, 3 * progress.read) << where;
        if (::testing::Test::HasFailure()) return size;
        for (std::size_t k = 0; k < kLead; ++k) {
            if (buffer[k] != guard) {
                ADD_FAILURE() << where << ": wrote " << (kLead - k) << " bytes before its output";
                return size;
            }
        }
        unsigned char* const slackEnd = progress.out + kStepSlack;
        for (const unsigned char* p = slackEnd; p < slackEnd + kTrail; ++p) {
            if (*p != guard) {
                ADD_FAILURE() << where << ": wrote the byte at end + " << (p - progress.out) << " (the slack is "
                              << kStepSlack << ")";
                return size;
            }
        }
        const std::string expected = Plain(use.operation, input.substr(start, progress.read), codePage);
        if (std::string(reinterpret_cast<const char*>(out), produced) != expected) {
            ADD_FAILURE() << where << ": the output of the " << progress.read
                          << " bytes read differs from the plain path";
            return size;
        }
        std::fill(out, slackEnd + kTrail, guard);
        return progress.read;
    };
    for (std::size_t start = 0; start < std::min<std::size_t>(64, input.size()); start += unit) {
        check(start);
        if (::testing::Test::HasFailure()) return;
    }
    for (std::size_t next = 0; next < input.size() && !::testing::Test::HasFailure();)
        next += std::max(check(next), unit);
}

class StepContract : public ::testing::TestWithParam<std::tuple<unsigned, Kernel>> {
protected:
    unsigned codePage_ = std::get<0>(GetParam());
    Kernel kernel_ = std::get<1>(GetParam());
};

TEST_P(StepContract, EveryStepStaysInItsSlackAndMatchesThePlainPath) {
    if (!PageHasSteps(codePage_)) GTEST_SKIP() << "no steps run under this code page";
    for (const StepUse& use : kStepUses) {
        if (use.kind != KindOf(codePage_)) continue;
        for (const std::string& input : StepInputs(use.operation, codePage_)) {
            for (const unsigned char guard : {0x00, 0xA5}) {
                CheckStepOnInput(StepsOf(kernel_), use, codePage_, input, guard);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Text that holds every form an operation's steps take apart, for one page:
// Decode every two-byte and three-byte UTF-8 form (surrogates left out);
// Encode every byte, and on a double-byte page every lead with every byte
// after it; Unicode2Ansi every UTF-16 unit. Each form twice: packed one
// after the other, and each after an ASCII byte, as text mixes them.
std::string EveryForm(Operation operation, unsigned codePage) {
    std::vector<std::string> forms;
    switch (operation) {
        case Operation::Decode:
            for (unsigned unit = 0x80; unit < 0x10000; ++unit) {
                if (unit >= 0xD800 && unit < 0xE000) continue;
                forms.push_back(codepage::WideCharToMultiByte(kUtf8CodePage, std::u16string(1, char16_t(unit))));
            }
            break;
        case Operation::Encode:
            for (unsigned byte = 0; byte < 256; ++byte) forms.emplace_back(1, static_cast<char>(byte));
            if (KindOf(codePage) == PageKind::DoubleByte) {
                const codepage::CodePageData& page = codepage::CodePageTables(codePage);
                for (unsigned lead = 0x80; lead < 256; ++lead) {
                    if (page.leadByteSubtable[lead] == 0) continue;
                    for (unsigned trail = 0; trail < 256; ++trail)
                        forms.push_back({static_cast<char>(lead), static_cast<char>(trail)});
                }
            }
            break;
        case Operation::Unicode2Ansi:
            for (unsigned unit = 0; unit < 0x10000; ++unit)
                forms.push_back(testing::Utf16Le(std::u16string(1, static_cast<char16_t>(unit))));
            break;
    }
    const std::string ascii = operation == Operation::Unicode2Ansi ? std::string("x\0", 2) : "x";
    std::string text;
    for (const std::string& form : forms) text += form;
    for (const std::string& form : forms) text += ascii + form;
    return text;
}

class EveryFormAtEveryPosition : public ::testing::TestWithParam<std::tuple<unsigned, Kernel>> {
protected:
    unsigned codePage_ = std::get<0>(GetParam());
    Kernel kernel_ = std::get<1>(GetParam());
};

// The forms behind 0 to 63 ASCII characters: each form meets every position
// of a block of 16, 32 or 64 (bytes, or units for UTF-16).
TEST_P(EveryFormAtEveryPosition, ConvertsAsThePlainPath) {
    for (const Operation operation : {Operation::Decode, Operation::Encode, Operation::Unicode2Ansi}) {
        const std::string forms = EveryForm(operation, codePage_);
        const std::string ascii = operation == Operation::Unicode2Ansi ? std::string("a\0", 2) : "a";
        std::string input;
        for (std::size_t shift = 0; shift < 64; ++shift) {
            const std::string expected = Plain(operation, input + forms, codePage_);
            const std::string actual = ConvertBytes(operation, input + forms, codePage_, kernel_);
            if (actual != expected) {
                const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
                FAIL() << "operation " << static_cast<int>(operation) << " shift " << shift
                       << ": first difference at output byte " << (at.first - actual.begin()) << " of "
                       << expected.size();
            }
            input += ascii;
        }
    }
}

// The whole conversion, fed into a buffer of exactly MaxOutputSize bytes,
// writes nothing past it, for the inputs that give the most output: every
// byte a three-byte UTF-8 form (Encode) or a replacement (Decode of stray
// bytes under UTF-8), in pieces of every length up to 200.
TEST_P(StepContract, ConversionStaysInsideMaxOutputSize) {
    const codepage::CodePageData* page = codePage_ == kUtf8CodePage ? nullptr : &codepage::CodePageTables(codePage_);
    std::string longest;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const bool single = page == nullptr || page->maxCharSize == 1 || page->leadByteSubtable[byte] == 0;
        const std::u16string unit(1, page == nullptr ? u'\uFFFD' : static_cast<char16_t>(page->bytesToUnicode[byte]));
        if (single && codepage::WideCharToMultiByte(kUtf8CodePage, unit).size() == 3)
            longest.push_back(static_cast<char>(byte));
    }
    if (longest.empty()) GTEST_SKIP() << "no byte of this page has a three-byte form";
    std::string input;
    while (input.size() < 4096) input += longest;
    const Operation operation = page == nullptr ? Operation::Decode : Operation::Encode;
    constexpr unsigned char kGuard = 0x5A;
    for (std::size_t pieceSize = 1; pieceSize <= 200; ++pieceSize) {
        StreamConverter converter(operation, codePage_, kernel_);
        std::string output;
        for (std::size_t start = 0; start < input.size(); start += pieceSize) {
            const std::string_view piece = std::string_view(input).substr(start, pieceSize);
            std::vector<char> buffer(StreamConverter::MaxOutputSize(piece.size()) + 64, static_cast<char>(kGuard));
            const char* end = converter.Convert(piece, buffer.data());
            for (std::size_t k = StreamConverter::MaxOutputSize(piece.size()); k < buffer.size(); ++k)
                ASSERT_EQ(static_cast<unsigned char>(buffer[k]), kGuard) << "piece size " << pieceSize;
            output.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
        }
        std::vector<char> last(StreamConverter::MaxOutputSize(0));
        output.append(last.data(), static_cast<std::size_t>(converter.Finish(last.data()) - last.data()));
        ASSERT_EQ(output, Plain(operation, input, codePage_)) << "piece size " << pieceSize;
    }
}

// UTF-8 text for the Decode steps' block shapes: characters of one kind of
// text at random, a third of them ASCII, and with breaks a sequence the steps
// do not take (a four-byte sequence, a stray or missing continuation, an
// overlong form, a surrogate, a zero byte) every 40 characters or so, so that
// the start offsets of CheckStepOnInput put each one at every byte of a
// block, its edge included. A third text ends inside a sequence.
struct DecodeAlphabet {
    const char* name;
    std::u16string characters;
};

const DecodeAlphabet kDecodeAlphabets[] = {
    // One look-up for the leads C2-C5 of a block, another for C3-C6.
    {"Latin leads C2-C5", u"\u00A0\u00E7\u00F6\u011F\u0131\u015F\u0178"},
    {"Vietnamese leads C3-C6 and rows E1 BA, E1 BB", u"\u00E0\u0103\u0111\u0169\u01A1\u01B0\u1EA1\u1EBF\u1EC7\u1EF9"},
    // C2 with C6 fits neither four leads; C7 and above go row by row.
    {"leads C2 and C6 together", u"\u00AB\u00BB\u00E9\u01A1\u01B0"},
    {"leads above C6 with Latin ones", u"\u01C4\u0250\u0301\u03B1\u0430\u00E9\u011F"},
    // Rows in pairs: E0 B8/B9 next to rows of the same second byte after another lead.
    {"pairs of three-byte rows", u"\u0E01\u0E2D\u0E40\u0E48\u1E01\u1E41\u2E01\u2E41\u201C\u20AC"},
    {"CJK, halfwidth forms and Hangul", u"\u3001\u3042\u30A2\u4E00\u6F22\u9FA5\uAC00\uD55C\uFF01\uFF71\u00B7\u00E9"},
};

std::string DecodeShapesText(std::mt19937& random, const std::u16string& characters, bool withBreaks) {
    static const std::string kBreaks[] = {"\xF0\x9F\x98\x80", "\x80", "\xC3",         "\xE1\xBA",          "\xC0\xAF",
                                          "\xE0\x80\x80",     "\xFF", "\xED\xA0\x80", std::string(1, '\0')};
    std::string text;
    while (text.size() < 2048) {
        if (withBreaks && random() % 40 == 0) {
            text += kBreaks[random() % std::size(kBreaks)];
        } else if (random() % 3 == 0) {
            text.push_back(static_cast<char>(0x20 + random() % 0x5F));
        } else {
            const std::u16string one(1, characters[random() % characters.size()]);
            text += codepage::WideCharToMultiByte(kUtf8CodePage, one);
        }
    }
    return text;
}

std::vector<std::string> DecodeShapesInputs(const DecodeAlphabet& alphabet) {
    std::mt19937 random(static_cast<unsigned>(alphabet.characters.size()));
    return {DecodeShapesText(random, alphabet.characters, false), DecodeShapesText(random, alphabet.characters, true),
            DecodeShapesText(random, alphabet.characters, false) + "\xE1\xBA"};
}

class DecodeBlockShapes : public ::testing::TestWithParam<std::tuple<unsigned, Kernel>> {
protected:
    unsigned codePage_ = std::get<0>(GetParam());
    Kernel kernel_ = std::get<1>(GetParam());
};

// The page's Decode step, called directly at every offset: what it reads
// converts as the plain path converts it.
// Only pages with a Decode step of their own (UTF-8 has none).
class DecodeStepShapes : public DecodeBlockShapes {};

TEST_P(DecodeStepShapes, StepMatchesThePlainPath) {
    const StepUse& use = KindOf(codePage_) == PageKind::SingleByte ? kStepUses[1] : kStepUses[2];
    for (const DecodeAlphabet& alphabet : kDecodeAlphabets) {
        SCOPED_TRACE(alphabet.name);
        for (const std::string& input : DecodeShapesInputs(alphabet)) {
            CheckStepOnInput(StepsOf(kernel_), use, codePage_, input, 0xA5);
            if (HasFailure()) return;
        }
    }
}

// The whole conversion, where the steps run on the tables that mark each
// loss: behind 0 to 63 ASCII bytes, so that each character the page lacks
// meets every lane of a block, the output and the losses (their counts and
// first offsets) are the plain path's.
TEST_P(DecodeBlockShapes, ConversionAndLossesMatchThePlainPath) {
    for (const DecodeAlphabet& alphabet : kDecodeAlphabets) {
        SCOPED_TRACE(alphabet.name);
        for (const std::string& text : DecodeShapesInputs(alphabet)) {
            std::string input;
            for (std::size_t shift = 0; shift < 64; ++shift, input += 'a') {
                const auto convert = [&](Kernel kernel) {
                    StreamConverter converter(Operation::Decode, codePage_, kernel);
                    std::string output;
                    converter.Convert(input + text, output);
                    converter.Finish(output);
                    return std::make_pair(output, converter.Losses());
                };
                const auto [expected, expectedLosses] = convert(Kernel::Plain);
                const auto [actual, losses] = convert(kernel_);
                ASSERT_EQ(actual, expected) << "shift " << shift;
                ASSERT_EQ(losses.inexact, expectedLosses.inexact) << "shift " << shift;
                ASSERT_EQ(losses.firstInexact, expectedLosses.firstInexact) << "shift " << shift;
                ASSERT_EQ(losses.illFormed, expectedLosses.illFormed) << "shift " << shift;
                ASSERT_EQ(losses.firstIllFormed, expectedLosses.firstIllFormed) << "shift " << shift;
            }
        }
    }
}

std::vector<Kernel> VectorKernels() {
    std::vector<Kernel> kernels;
    for (const Kernel kernel : AvailableKernels())
        if (kernel != Kernel::Plain) kernels.push_back(kernel);
    return kernels;
}

std::vector<unsigned> PagesWithDecodeSteps() {
    std::vector<unsigned> pages;
    for (const unsigned page : codepage::SupportedCodePages())
        if (PageHasSteps(page) && KindOf(page) != PageKind::Utf8) pages.push_back(page);
    return pages;
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<unsigned, Kernel>>& info) {
    return std::to_string(std::get<0>(info.param)) + "_" + std::string(KernelName(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(CodePages, StepContract,
                         ::testing::Combine(::testing::ValuesIn(codepage::SupportedCodePages()),
                                            ::testing::ValuesIn(VectorKernels())),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(CodePages, EveryFormAtEveryPosition,
                         ::testing::Combine(::testing::ValuesIn(codepage::SupportedCodePages()),
                                            ::testing::ValuesIn(VectorKernels())),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(CodePages, DecodeBlockShapes,
                         ::testing::Combine(::testing::ValuesIn(codepage::SupportedCodePages()),
                                            ::testing::ValuesIn(VectorKernels())),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(CodePages, DecodeStepShapes,
                         ::testing::Combine(::testing::ValuesIn(PagesWithDecodeSteps()),
                                            ::testing::ValuesIn(VectorKernels())),
                         ParamName);

}  // namespace
}  // namespace corvane::engine
