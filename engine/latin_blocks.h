#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_HAVE_SSSE3_PATH 1
#endif

// Vector decoding of Latin-1-range UTF-8 (ASCII and the two-byte sequences
// C2 xx and C3 xx, that is U+0000-U+00FF) into a single-byte code page, the
// common shape of Western European text. Uses SSSE3 where the processor has
// it; callers ask Latin1BlocksSupported() first.
namespace corvane::engine {

// The code page's bytes for U+0080-U+00FF, as 8 rows of 16.
struct Latin1Table {
    alignas(16) std::uint8_t rows[8][16];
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
        for (unsigned bit = 0; bit < 8; ++bit) counts[value] = static_cast<std::uint8_t>(counts[value] + ((value >> bit) & 1));
    return counts;
}
inline constexpr auto kBitCounts = MakeBitCounts();
}  // namespace detail

// Decodes whole 16-byte blocks from in[0, size) while they hold only ASCII and
// complete C2/C3 sequences (a lead in the last byte is left for the next
// block). Writes at most 16 bytes past the output it produces. Returns the
// number of input bytes used.
__attribute__((target("ssse3"))) inline std::size_t DecodeLatin1Blocks(const unsigned char* in, std::size_t size,
                                                                       unsigned char*& out,
                                                                       const Latin1Table& table) {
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
        const __m128i bytes = _mm_or_si128(_mm_and_si128(isContinuation, mapped), _mm_andnot_si128(isContinuation, block));

        // Drop the lead bytes, eight positions at a time.
        const unsigned keep = ~leads & 0xFFFF;
        const __m128i lowHalf = _mm_shuffle_epi8(
            bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kCompactShuffles[keep & 0xFF].data())));
        const __m128i highHalf = _mm_shuffle_epi8(
            _mm_srli_si128(bytes, 8),
            _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kCompactShuffles[keep >> 8].data())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowHalf);
        out += detail::kBitCounts[keep & 0xFF];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), highHalf);
        out += detail::kBitCounts[keep >> 8];
        i += (leads & 0x8000) ? 15 : 16;
    }
    return i;
}

#else

inline bool Latin1BlocksSupported() { return false; }
inline std::size_t DecodeLatin1Blocks(const unsigned char*, std::size_t, unsigned char*&, const Latin1Table&) {
    return 0;
}

#endif

}  // namespace corvane::engine
