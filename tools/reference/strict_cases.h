#pragma once

// The inputs of the strict-mode reference check: for each code page, bytes
// that the three conversions would read, each to be judged lossless or not.
// Shared by the Windows program and ours, like reference_cases.h.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/reference/reference_cases.h"

namespace corvane::reference {

// Which conversion's strict test a case is for; also the case's group name.
inline constexpr std::string_view kStrictDecode = "strict-decode";
inline constexpr std::string_view kStrictEncode = "strict-encode";
inline constexpr std::string_view kStrictUnicode2Ansi = "strict-unicode2ansi";

namespace detail {

inline std::string Utf16LeBytes(std::u16string_view units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Encode: every byte, every lead byte with every trail, cut-off pairs, and
// text that is already UTF-8 (alone and next to bytes that are not).
template <class Emit>
void StrictEncodeCases(Emit& emit) {
    for (unsigned byte = 0; byte < 256; ++byte) emit(kStrictEncode, ByteString({byte}));
    for (unsigned lead = 0x80; lead < 256; ++lead) {
        for (unsigned trail = 0; trail < 256; ++trail) emit(kStrictEncode, ByteString({lead, trail}));
        emit(kStrictEncode, ByteString({'A', lead}));
        emit(kStrictEncode, ByteString({lead, 0, 'A'}));
    }
    for (const char32_t c : {0xE9u, 0x101u, 0x20ACu, 0x3042u, 0xFEFFu, 0x1F600u}) {
        emit(kStrictEncode, Utf8(c));
        emit(kStrictEncode, "abc" + Utf8(c) + "def");
        emit(kStrictEncode, Utf8(c) + "\xFF");
        emit(kStrictEncode, Utf8(c) + "\x80");
    }
    SplitMix64 random(0x5712'1C7E);
    for (unsigned i = 0; i < 400; ++i) emit(kStrictEncode, RandomBytes(random, random.Below(40)));
}

// Decode: every character of the basic plane as UTF-8, some beyond it,
// ill-formed UTF-8, and mixed text.
template <class Emit>
void StrictDecodeCases(Emit& emit) {
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c < 0xD800 || c > 0xDFFF) emit(kStrictDecode, Utf8(c));
    }
    for (const char32_t c : {0x10000u, 0x1F600u, 0x20000u, 0x10FFFFu}) emit(kStrictDecode, Utf8(c));
    for (const std::string& bad :
         {ByteString({0x80}), ByteString({0xC0, 0x80}), ByteString({0xC3}), ByteString({0xE3, 0x81}),
          ByteString({0xED, 0xA0, 0x80}), ByteString({0xF4, 0x90, 0x80, 0x80}), ByteString({0xFF}),
          ByteString({0xC3, 0xA9, 0xC3})}) {
        emit(kStrictDecode, bad);
        emit(kStrictDecode, "caf" + bad + "e");
    }
    SplitMix64 random(0x5712'DEC0);
    for (unsigned i = 0; i < 400; ++i) emit(kStrictDecode, RandomUtf8(random, random.Below(20)));
}

// Unicode2Ansi: every unit alone, surrogates paired and not, odd lengths.
template <class Emit>
void StrictUnicode2AnsiCases(Emit& emit) {
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        emit(kStrictUnicode2Ansi, Utf16LeBytes(std::u16string(1, static_cast<char16_t>(unit))));
    }
    for (unsigned offset = 0; offset < 0x400; offset += 61) {
        const auto high = static_cast<char16_t>(0xD800 + offset);
        const auto low = static_cast<char16_t>(0xDC00 + offset);
        emit(kStrictUnicode2Ansi, Utf16LeBytes(std::u16string{high, low}));
        emit(kStrictUnicode2Ansi, Utf16LeBytes(std::u16string{u'A', high}));
        emit(kStrictUnicode2Ansi, Utf16LeBytes(std::u16string{low, u'A'}));
        emit(kStrictUnicode2Ansi, Utf16LeBytes(std::u16string{high, u'A'}));
    }
    for (const std::string& odd :
         {ByteString({0x41}), ByteString({0x41, 0x00, 0x42}), ByteString({0xE9, 0x00, 0xFF})}) {
        emit(kStrictUnicode2Ansi, odd);
    }
    SplitMix64 random(0x5712'0016);
    for (unsigned i = 0; i < 400; ++i) emit(kStrictUnicode2Ansi, Utf16LeBytes(RandomText(random, random.Below(12))));
}

}  // namespace detail

// Calls sink(const Case&) for every strict case of every code page, in a fixed
// order. Cases carry their bytes; the group names the conversion.
template <class Sink>
void GenerateStrictCases(const std::vector<unsigned>& codePages, Sink&& sink) {
    for (const unsigned codePage : codePages) {
        const auto emit = [&](std::string_view group, std::string bytes) {
            sink(Case{group, codePage, Direction::BytesToText, std::move(bytes), {}});
        };
        detail::StrictEncodeCases(emit);
        detail::StrictDecodeCases(emit);
        detail::StrictUnicode2AnsiCases(emit);
    }
}

namespace detail {

// Files of a few lines each, as a user's folder holds them; UTF-16 is cut only
// after a whole "\n" unit. The whole text comes last.
inline std::vector<std::string> SmallFilesAndWhole(const std::string& bytes, bool utf16) {
    constexpr int kLinesPerFile = 8;
    std::vector<std::string> files;
    const std::size_t step = utf16 ? 2 : 1;
    std::size_t start = 0;
    int lines = 0;
    for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
        if (bytes[i] == '\n' && (!utf16 || bytes[i + 1] == '\0') && ++lines == kLinesPerFile) {
            files.push_back(bytes.substr(start, i + step - start));
            start = i + step;
            lines = 0;
        }
    }
    if (start < bytes.size()) files.push_back(bytes.substr(start));
    files.push_back(bytes);
    return files;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace detail

// The real-text slices of the tests (tests/data/real_text in the source
// tree): every file of every slice, whole and cut into small files, as the
// input of each conversion's strict test. Returns false when the folder
// holds no slices.
template <class Sink>
bool GenerateSliceCases(const std::string& folder, Sink&& sink) {
    std::ifstream list(folder + "/slices.txt");
    std::string language;
    unsigned codePage = 0;
    bool any = false;
    while (list >> language >> codePage) {
        const std::string slice = folder + "/" + language + "-" + std::to_string(codePage) + "/";
        for (const char* file : {"utf8.txt", "ansi.txt", "utf16.txt", "mixed.utf8.txt", "mixed.utf16.txt"}) {
            const bool utf16 = std::string_view(file).find("utf16") != std::string_view::npos;
            const std::vector<std::string> inputs =
                detail::SmallFilesAndWhole(detail::ReadWholeFile(slice + file), utf16);
            for (const std::string_view group : {kStrictDecode, kStrictEncode, kStrictUnicode2Ansi}) {
                for (const std::string& input : inputs) sink(Case{group, codePage, Direction::BytesToText, input, {}});
            }
            any = any || inputs.size() > 1;
        }
    }
    return any;
}

// The field both programs write for a verdict: "!verdict-ok" or
// "!verdict-<problem kind>".
inline std::string VerdictField(std::string_view verdict) { return "!verdict-" + std::string(verdict); }

}  // namespace corvane::reference
