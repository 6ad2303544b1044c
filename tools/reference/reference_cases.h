#pragma once

// The inputs of the code-page reference check. Both the Windows program (run
// under Wine) and the program that drives our own layer include this header,
// so the two sides convert the same inputs in the same order by construction.
// Plain C++20 with no platform headers: it is built by the native compiler and
// by the MinGW cross-compiler alike.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::reference {

enum class Direction { BytesToText, TextToBytes };

struct Case {
    std::string_view group;  // which family of inputs the case belongs to
    unsigned codePage;
    Direction direction;
    std::string bytes;    // input of BytesToText
    std::u16string text;  // input of TextToBytes
};

inline constexpr unsigned kUtf8 = 65001;

// A small PRNG with a fixed algorithm, so both compilers draw the same numbers
// (the standard distributions are not specified bit for bit).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A number in [0, bound); the slight modulo bias does not matter here.
    unsigned Below(unsigned bound) { return static_cast<unsigned>(Next() % bound); }
    unsigned Between(unsigned low, unsigned high) { return low + Below(high - low + 1); }

private:
    std::uint64_t state_;
};

namespace detail {

template <class Sink>
class CaseEmitter {
public:
    CaseEmitter(unsigned codePage, Sink& sink) : codePage_(codePage), sink_(sink) {}

    void Bytes(std::string_view group, std::string bytes) {
        sink_(Case{group, codePage_, Direction::BytesToText, std::move(bytes), {}});
    }
    void Text(std::string_view group, std::u16string text) {
        sink_(Case{group, codePage_, Direction::TextToBytes, {}, std::move(text)});
    }

private:
    unsigned codePage_;
    Sink& sink_;
};

inline std::string ByteString(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

inline void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline std::string Utf8(char32_t c) {
    std::string out;
    AppendUtf8(out, c);
    return out;
}

// Bytes to text: every byte alone, every byte 0x80-0xFF followed by every
// byte (all lead/trail pairs of the double-byte pages, a lead byte before a
// zero byte or an ASCII byte), and high bytes at the very end of the input.
template <class Sink>
void SingleAndPairBytes(CaseEmitter<Sink>& emit, unsigned codePage) {
    for (unsigned byte = 0; byte < 256; ++byte) emit.Bytes("byte", ByteString({byte}));
    const unsigned firstLead = codePage == kUtf8 ? 0x00 : 0x80;
    for (unsigned lead = firstLead; lead < 256; ++lead) {
        for (unsigned trail = 0; trail < 256; ++trail) emit.Bytes("pair", ByteString({lead, trail}));
    }
    for (unsigned byte = 0x80; byte < 256; ++byte) {
        emit.Bytes("lead-at-end", ByteString({'A', byte}));
        emit.Bytes("lead-at-end", ByteString({byte, byte, byte}));
        emit.Bytes("lead-at-end", ByteString({byte, 0x81, 0x40, byte}));
    }
}

// Text to bytes: every 16-bit unit alone, then surrogates paired, unpaired,
// reversed and next to ordinary characters.
template <class Sink>
void UnitsAndSurrogates(CaseEmitter<Sink>& emit) {
    for (unsigned unit = 0; unit < 0x10000; ++unit) emit.Text("unit", std::u16string(1, static_cast<char16_t>(unit)));
    for (unsigned offset = 0; offset < 0x400; ++offset) {
        const auto high = static_cast<char16_t>(0xD800 + offset);
        const auto low = static_cast<char16_t>(0xDC00 + offset);
        const auto otherLow = static_cast<char16_t>(0xDC00 + (offset * 7 + 3) % 0x400);
        emit.Text("surrogate", {high, low});
        emit.Text("surrogate", {high, otherLow, u'A'});
        emit.Text("surrogate", {high, u'A'});
        emit.Text("surrogate", {u'A', low, u'B'});
        emit.Text("surrogate", {low, high});
        emit.Text("surrogate", {high, high, low});
        emit.Text("surrogate", {high, low, low});
    }
}

// Ill-formed UTF-8: every lead byte C0-FF with interesting follow-up bytes in
// 3- and 4-byte sequences, cut-off sequences, overlong forms, encoded
// surrogates, values past U+10FFFF and the old 5- and 6-byte forms.
template <class Sink>
void IllFormedUtf8(CaseEmitter<Sink>& emit) {
    static constexpr unsigned kFollow3[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0,
                                            0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    static constexpr unsigned kFollow4[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE1, 0xF0, 0xFF};
    for (unsigned lead = 0xC0; lead < 256; ++lead) {
        for (unsigned second : kFollow3) {
            for (unsigned third : kFollow3) emit.Bytes("utf8-three", ByteString({lead, second, third}));
        }
    }
    // Every second byte after the lead bytes of 3- and 4-byte forms, where
    // the allowed range of that byte depends on the lead (E0, ED, F0, F4).
    for (unsigned lead = 0xE0; lead < 256; ++lead) {
        for (unsigned second = 0; second < 256; ++second) {
            for (unsigned third : {0x41u, 0x80u, 0xBFu}) {
                std::string bytes = ByteString({lead, second, third});
                if (lead >= 0xF0) bytes.push_back(static_cast<char>(0x80));
                emit.Bytes("utf8-second", std::move(bytes));
            }
        }
    }
    for (unsigned lead = 0xC0; lead < 256; ++lead) {
        for (unsigned second : kFollow4) {
            for (unsigned third : kFollow4) {
                for (unsigned fourth : kFollow4) emit.Bytes("utf8-four", ByteString({lead, second, third, fourth}));
            }
        }
    }

    static constexpr char32_t kSamples[] = {0x80,    0x7FF,    0x800,    0xFFF,  0x1000,  0xD7FF,  0xE000,
                                            0xFEFF,  0xFFFD,   0xFFFE,   0xFFFF, 0x10000, 0x1F600, 0x20000,
                                            0xFFFFF, 0x100000, 0x10FFFF, 0x20AC, 0x3042,  0x0100};
    for (char32_t sample : kSamples) {
        const std::string whole = Utf8(sample);
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            const std::string prefix = whole.substr(0, cut);
            emit.Bytes("utf8-truncated", prefix);
            emit.Bytes("utf8-truncated", "A" + prefix);
            emit.Bytes("utf8-truncated", prefix + "A");
            emit.Bytes("utf8-truncated", prefix + "AB");
            emit.Bytes("utf8-truncated", prefix + std::string(1, '\0'));
            emit.Bytes("utf8-truncated", prefix + whole);
            emit.Bytes("utf8-truncated", prefix + prefix);
            emit.Bytes("utf8-truncated", prefix + "\x80");
            emit.Bytes("utf8-truncated", whole + prefix);
            emit.Bytes("utf8-truncated", "A" + prefix + "B" + prefix);
        }
        emit.Bytes("utf8-truncated", whole);
    }

    static const std::string kSpecial[] = {
        // overlong forms
        ByteString({0xC0, 0x80}),
        ByteString({0xC0, 0xAF}),
        ByteString({0xC1, 0xBF}),
        ByteString({0xE0, 0x80, 0x80}),
        ByteString({0xE0, 0x80, 0xAF}),
        ByteString({0xE0, 0x9F, 0xBF}),
        ByteString({0xF0, 0x80, 0x80, 0x80}),
        ByteString({0xF0, 0x80, 0x80, 0xAF}),
        ByteString({0xF0, 0x8F, 0xBF, 0xBF}),
        // encoded surrogates, alone and as a pair
        ByteString({0xED, 0xA0, 0x80}),
        ByteString({0xED, 0xAD, 0xBF}),
        ByteString({0xED, 0xAE, 0x80}),
        ByteString({0xED, 0xAF, 0xBF}),
        ByteString({0xED, 0xB0, 0x80}),
        ByteString({0xED, 0xBF, 0xBF}),
        ByteString({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}),
        ByteString({0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}),
        // past U+10FFFF
        ByteString({0xF4, 0x90, 0x80, 0x80}),
        ByteString({0xF4, 0xBF, 0xBF, 0xBF}),
        ByteString({0xF5, 0x80, 0x80, 0x80}),
        ByteString({0xF7, 0xBF, 0xBF, 0xBF}),
        // the old 5- and 6-byte forms
        ByteString({0xF8, 0x88, 0x80, 0x80, 0x80}),
        ByteString({0xFB, 0xBF, 0xBF, 0xBF, 0xBF}),
        ByteString({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}),
        ByteString({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}),
        ByteString({0xFE, 0xFE, 0xFF, 0xFF}),
        // runs of continuation bytes, lead bytes without continuations
        ByteString({0x80, 0x80}),
        ByteString({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}),
        ByteString({0xBF, 0x80, 0xBF}),
        ByteString({0xC2, 0xC2, 0xC2}),
        ByteString({0xE0, 0xE0, 0xE0}),
        ByteString({0xF0, 0xF0, 0xF0, 0xF0}),
        ByteString({0xC2, 0x41, 0xC2, 0x41}),
        // a sequence broken by the start of another, byte-order mark, noncharacters
        ByteString({0xE3, 0x81, 0xE3, 0x81, 0x82}),
        ByteString({0xF0, 0x9F, 0x98, 0xF0, 0x9F, 0x98, 0x80}),
        ByteString({0xEF, 0xBB, 0xBF, 0x41}),
        ByteString({0xEF, 0xBF, 0xBE}),
        ByteString({0xEF, 0xBF, 0xBF}),
        ByteString({0xF4, 0x8F, 0xBF, 0xBF}),
        ByteString({0xF0, 0x90, 0x80, 0x80}),
        ByteString({0x41, 0xF0, 0x9F, 0x41, 0x98, 0x80, 0x42}),
    };
    for (const std::string& special : kSpecial) {
        emit.Bytes("utf8-special", special);
        emit.Bytes("utf8-special", "A" + special + "B");
    }
}

inline std::string RandomBytes(SplitMix64& random, std::size_t length) {
    std::string bytes;
    const unsigned style = random.Below(3);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned byte = random.Below(256);
        if (style == 1 && random.Below(2) == 0) byte &= 0x7F;  // mostly text with some high bytes
        if (style == 2 && random.Below(4) != 0) byte |= 0x80;  // mostly high bytes
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

// Mostly well-formed UTF-8 with occasional damage: a byte dropped, changed or
// inserted, a sequence cut short.
inline std::string RandomUtf8(SplitMix64& random, std::size_t characters) {
    static constexpr char32_t kRanges[][2] = {{0x20, 0x7E},        {0x80, 0x7FF},    {0x800, 0xFFFF},
                                              {0x10000, 0x10FFFF}, {0x3040, 0x30FF}, {0xD800, 0xDFFF}};
    std::string bytes;
    for (std::size_t i = 0; i < characters; ++i) {
        const auto& range = kRanges[random.Below(6)];
        std::string encoded = Utf8(static_cast<char32_t>(random.Between(range[0], range[1])));
        switch (random.Below(12)) {
            case 0:
                encoded.erase(random.Below(static_cast<unsigned>(encoded.size())), 1);
                break;
            case 1:
                encoded[random.Below(static_cast<unsigned>(encoded.size()))] = static_cast<char>(random.Below(256));
                break;
            case 2:
                encoded.insert(random.Below(static_cast<unsigned>(encoded.size() + 1)), 1,
                               static_cast<char>(random.Below(256)));
                break;
            default:
                break;
        }
        bytes += encoded;
    }
    return bytes;
}

inline char16_t RandomUnit(SplitMix64& random) {
    static constexpr unsigned kRanges[][2] = {{0x0000, 0x007F}, {0x0080, 0x024F}, {0x0370, 0x04FF}, {0x0590, 0x06FF},
                                              {0x0E00, 0x0E7F}, {0x1E00, 0x1EFF}, {0x2000, 0x22FF}, {0x3000, 0x30FF},
                                              {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xE000, 0xF8FF}, {0xFF00, 0xFFEF},
                                              {0xD800, 0xDFFF}, {0x0000, 0xFFFF}};
    const auto& range = kRanges[random.Below(14)];
    return static_cast<char16_t>(random.Between(range[0], range[1]));
}

inline std::u16string RandomText(SplitMix64& random, std::size_t length) {
    std::u16string text;
    while (text.size() < length) {
        if (random.Below(8) == 0) {  // a well-formed surrogate pair
            text.push_back(static_cast<char16_t>(random.Between(0xD800, 0xDBFF)));
            text.push_back(static_cast<char16_t>(random.Between(0xDC00, 0xDFFF)));
        } else {
            text.push_back(RandomUnit(random));
        }
    }
    return text;
}

// Random buffers in both directions from a seed of the code page's own, so a
// code page's cases do not depend on which other pages are checked.
template <class Sink>
void RandomBuffers(CaseEmitter<Sink>& emit, unsigned codePage) {
    constexpr unsigned kShortBuffers = 3000;
    constexpr unsigned kLongBuffers = 20;
    SplitMix64 random(0xC0DE'0000ULL + codePage);
    for (unsigned i = 0; i < kShortBuffers + kLongBuffers; ++i) {
        const std::size_t length = i < kShortBuffers ? random.Below(49) : random.Between(256, 5000);
        if (codePage == kUtf8 && random.Below(2) == 0) {
            emit.Bytes("random", RandomUtf8(random, length / 2));
        } else {
            emit.Bytes("random", RandomBytes(random, length));
        }
        emit.Text("random", RandomText(random, length));
    }
}

}  // namespace detail

// Calls sink(const Case&) for every case of every code page, in a fixed order.
template <class Sink>
void GenerateCases(const std::vector<unsigned>& codePages, Sink&& sink) {
    for (unsigned codePage : codePages) {
        detail::CaseEmitter<std::remove_reference_t<Sink>> emit(codePage, sink);
        detail::SingleAndPairBytes(emit, codePage);
        if (codePage == kUtf8) detail::IllFormedUtf8(emit);
        detail::UnitsAndSurrogates(emit);
        detail::RandomBuffers(emit, codePage);
    }
}

}  // namespace corvane::reference
