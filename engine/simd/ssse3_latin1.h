#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_HAVE_SSSE3_PATH 1
#endif

// Vector conversion between Latin-1-range UTF-8 (ASCII and the two-byte
// sequences C2 xx and C3 xx, that is U+0000-U+00FF) and a single-byte code
// page, the common shape of Western European text. Uses SSSE3 where the
// processor has it; callers ask Latin1BlocksSupported() first.
namespace corvane::engine {

// The code page's bytes for U+0080-U+00FF, as 8 rows of 16.
struct Latin1Table {
    alignas(16) std::uint8_t rows[8][16];
};

// The bytes 80-FF that stand for the character of the same number (E9 for
// U+00E9 in code page 1252), one bit each: bit b & 7 of entry (b & 0x7F) >> 3.
struct Latin1Identity {
    alignas(16) std::uint8_t bits[16];
};

#if defined(CORVANE_HAVE_SSSE3_PATH)

inline bool Latin1BlocksSupported() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

namespace detail {
// For each 8-bit mask of bytes to keep, the shuffle that moves them to the front.
constexpr auto MakeCompactShuffles() {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (keep & (1u << bit)) shuffles[keep][n++] = static_cast<std::uint8_t>(bit);
        while (n < 16) shuffles[keep][n++] = 0x80;
    }
    return shuffles;
}
alignas(16) inline constexpr auto kCompactShuffles = MakeCompactShuffles();

// Bits set in each byte value; a table, as the baseline instruction set has no popcount.
constexpr auto MakeBitCounts() {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned value = 0; value < 256; ++value)
        for (unsigned bit = 0; bit < 8; ++bit)
            counts[value] = static_cast<std::uint8_t>(counts[value] + ((value >> bit) & 1));
    return counts;
}
inline constexpr auto kBitCounts = MakeBitCounts();

// Each 8-bit mask spread to the odd bits of 16, the even bits set: which of the
// interleaved (first byte, second byte) slots of 8 characters to keep when the
// mask tells which characters have a second byte.
constexpr auto MakePairKeepMasks() {
    std::array<std::uint16_t, 256> masks{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned mask = 0x5555;
        for (unsigned bit = 0; bit < 8; ++bit) mask |= ((value >> bit) & 1u) << (2 * bit + 1);
        masks[value] = static_cast<std::uint16_t>(mask);
    }
    return masks;
}
inline constexpr auto kPairKeepMasks = MakePairKeepMasks();

// Moves the bytes of `bytes` whose bits are set in the 8-bit `keep` to out; returns the end.
__attribute__((target("ssse3"))) inline unsigned char* StoreKept(__m128i bytes, unsigned keep, unsigned char* out) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompactShuffles[keep].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
    return out + kBitCounts[keep];
}
}  // namespace detail

// Decodes whole 16-byte blocks from in[0, size) while they hold only ASCII and
// complete C2/C3 sequences (a lead in the last byte is left for the next
// block). Writes at most 16 bytes past the output it produces. Returns the
// number of input bytes used.
__attribute__((target("ssse3"))) inline std::size_t DecodeLatin1Blocks(const unsigned char* in, std::size_t size,
                                                                       unsigned char*& outEnd,
                                                                       const Latin1Table& table) {
    // A local pointer: stores through it could alias the caller's, which
    // would have to be written back after every store.
    unsigned char* out = outEnd;
    const __m128i continuationLimit = _mm_set1_epi8(-64);  // 80-BF are below it as signed bytes
    const __m128i low6 = _mm_set1_epi8(0x3F);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i leadC2 = _mm_set1_epi8(static_cast<char>(0xC2));
    const __m128i leadC3 = _mm_set1_epi8(static_cast<char>(0xC3));
    std::size_t i = 0;
    while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (high == 0) {  // all ASCII, the most common block even in Latin text
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += 16;
            i += 16;
            continue;
        }
        const __m128i isContinuation = _mm_cmplt_epi8(block, continuationLimit);
        const unsigned continuations = static_cast<unsigned>(_mm_movemask_epi8(isContinuation));
        const unsigned leads = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, leadC2), _mm_cmpeq_epi8(block, leadC3))));
        if ((continuations | leads) != high || continuations != ((leads << 1) & 0xFFFF)) break;

        // Each continuation byte's character is U+0080 + ((lead & 1) << 6 | (byte & 0x3F)).
        const __m128i previous = _mm_slli_si128(block, 1);
        const __m128i index = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(previous, one), 6), _mm_and_si128(block, low6));
        const __m128i column = _mm_and_si128(index, lowNibble);
        // Row 0-7 of the table; shifting 16-bit lanes moves the high byte's
        // bits into the low byte's top, which the mask clears.
        const __m128i row = _mm_and_si128(_mm_srli_epi16(index, 4), _mm_set1_epi8(7));
        __m128i mapped = _mm_setzero_si128();
        for (int r = 0; r < 8; ++r) {
            const __m128i rowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(table.rows[r]));
            const __m128i inRow = _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(r)));
            mapped = _mm_or_si128(mapped, _mm_and_si128(inRow, _mm_shuffle_epi8(rowTable, column)));
        }
        const __m128i bytes =
            _mm_or_si128(_mm_and_si128(isContinuation, mapped), _mm_andnot_si128(isContinuation, block));

        // Drop the lead bytes, eight positions at a time.
        const unsigned keep = ~leads & 0xFFFF;
        out = detail::StoreKept(bytes, keep & 0xFF, out);
        out = detail::StoreKept(_mm_srli_si128(bytes, 8), keep >> 8, out);
        i += (leads & 0x8000) ? 15 : 16;
    }
    outEnd = out;
    return i;
}

// Encodes whole 16-byte blocks of a single-byte code page from in[0, size) as
// UTF-8 while every byte is ASCII or stands for the character of the same
// number. Writes at most 16 bytes past the output it produces. Returns the
// number of input bytes used.
__attribute__((target("ssse3"))) inline std::size_t EncodeLatin1Blocks(const unsigned char* in, std::size_t size,
                                                                       unsigned char*& outEnd,
                                                                       const Latin1Identity& identity) {
    unsigned char* out = outEnd;  // local, as in DecodeLatin1Blocks
    const __m128i identityBits = _mm_load_si128(reinterpret_cast<const __m128i*>(identity.bits));
    const __m128i bitOfIndex = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    std::size_t i = 0;
    while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (high == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += 16;
            i += 16;
            continue;
        }
        const __m128i index = _mm_and_si128(block, _mm_set1_epi8(0x7F));
        const __m128i entry = _mm_and_si128(_mm_srli_epi16(index, 3), _mm_set1_epi8(0x0F));
        const __m128i bit = _mm_shuffle_epi8(bitOfIndex, _mm_and_si128(index, _mm_set1_epi8(7)));
        const __m128i isIdentity = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(identityBits, entry), bit), bit);
        if ((static_cast<unsigned>(_mm_movemask_epi8(isIdentity)) & high) != high) break;

        // U+0080-U+00FF in UTF-8: C2 or C3 (0xC0 | byte >> 6), then 0x80 | (byte & 0x3F).
        const __m128i isHigh = _mm_cmplt_epi8(block, _mm_setzero_si128());
        const __m128i lead = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(block, 6), _mm_set1_epi8(3)),
                                          _mm_set1_epi8(static_cast<char>(0xC0)));
        const __m128i trail =
            _mm_or_si128(_mm_and_si128(block, _mm_set1_epi8(0x3F)), _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i first = _mm_or_si128(_mm_and_si128(isHigh, lead), _mm_andnot_si128(isHigh, block));
        const __m128i low = _mm_unpacklo_epi8(first, trail);
        const __m128i upper = _mm_unpackhi_epi8(first, trail);
        const unsigned keepLow = detail::kPairKeepMasks[high & 0xFF];
        const unsigned keepUpper = detail::kPairKeepMasks[high >> 8];
        out = detail::StoreKept(low, keepLow & 0xFF, out);
        out = detail::StoreKept(_mm_srli_si128(low, 8), keepLow >> 8, out);
        out = detail::StoreKept(upper, keepUpper & 0xFF, out);
        out = detail::StoreKept(_mm_srli_si128(upper, 8), keepUpper >> 8, out);
        i += 16;
    }
    outEnd = out;
    return i;
}

#else

inline bool Latin1BlocksSupported() { return false; }
inline std::size_t DecodeLatin1Blocks(const unsigned char*, std::size_t, unsigned char*&, const Latin1Table&) {
    return 0;
}
inline std::size_t EncodeLatin1Blocks(const unsigned char*, std::size_t, unsigned char*&, const Latin1Identity&) {
    return 0;
}

#endif

}  // namespace corvane::engine
