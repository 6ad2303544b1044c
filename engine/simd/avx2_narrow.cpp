#include <cstdint>
#include <cstring>

#include "engine/simd/avx2_blocks.h"

// Unicode2Ansi steps of the AVX2 kernel: little-endian UTF-16 to ASCII, to a
// single-byte page through rows of 16 units, to a double-byte page.
namespace corvane::engine::simd::avx2 {

#if defined(CORVANE_SSE_BLOCKS)

CORVANE_AVX2 Progress NarrowAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&) {
    const __m256i nonAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
    std::size_t i = 0;
    for (; size - i >= 64; i += 64) {
        const __m256i low = Load(in + i);
        const __m256i high = Load(in + i + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(low, high), nonAscii)) break;
        Store(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
        out += 32;
    }
    return {i, out};
}

// 32 units at a time; each unit's byte from its row of 16 units, unit >> 4,
// in vectors for the first few rows of a block and one by one for the units
// of any further rows (text of several scripts at once, such as letters
// with combining marks).
//
// On the marked tables with the plain rows at hand, each unit is looked up in
// both: the plain bytes are written and the marks counted (Progress::lost);
// a block with a surrogate is left to the plain loops then (a pair is one
// character).
CORVANE_AVX2 Progress NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    constexpr unsigned kMostRows = 6;
    constexpr int kMostLeftOver = 6;
    constexpr int kOneByOne = 8;
    const SingleByteRows& rows = *tables.rows;
    const SingleByteRows* plainRows = tables.plainRows;
    const __m256i topBits = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogateTop = _mm256_set1_epi16(static_cast<short>(0xD800));
    std::size_t lost = 0;
    const __m256i nonAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
    // The column in each unit's low byte, 0x80 in its high byte so that the shuffle gives zero there.
    const __m256i columnMask = _mm256_set1_epi16(0x000F);
    const __m256i zeroHigh = _mm256_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    while (size - i >= 64) {
        __m256i low = Load(in + i);
        __m256i high = Load(in + i + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(low, high), nonAscii)) {
            if (plainRows != nullptr &&
                HighMask(_mm256_or_si256(_mm256_cmpeq_epi16(_mm256_and_si256(low, topBits), surrogateTop),
                                         _mm256_cmpeq_epi16(_mm256_and_si256(high, topBits), surrogateTop))) != 0) {
                break;
            }
            std::size_t blockLost = 0;  // counted once the block is taken
            const __m256i rowsLow = _mm256_srli_epi16(low, 4);
            const __m256i rowsHigh = _mm256_srli_epi16(high, 4);
            const __m256i columnsLow = _mm256_or_si256(_mm256_and_si256(low, columnMask), zeroHigh);
            const __m256i columnsHigh = _mm256_or_si256(_mm256_and_si256(high, columnMask), zeroHigh);
            // Two mask bits a unit: the ASCII units are done.
            const __m256i asciiLow = _mm256_cmpeq_epi16(_mm256_and_si256(low, nonAscii), _mm256_setzero_si256());
            const __m256i asciiHigh = _mm256_cmpeq_epi16(_mm256_and_si256(high, nonAscii), _mm256_setzero_si256());
            std::uint64_t left = ~(std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(asciiLow))} |
                                   std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(asciiHigh))} << 32);
            // A few units (accented letters in Latin text, most Vietnamese
            // blocks) are quicker looked up one by one than row by row.
            if (__builtin_popcountll(left) > 2 * kOneByOne) {
                for (unsigned used = 0; left != 0 && used < kMostRows; ++used) {
                    const unsigned at = static_cast<unsigned>(__builtin_ctzll(left));
                    const unsigned unit = in[i + at] | in[i + at + 1] << 8;
                    const __m256i wanted = _mm256_set1_epi16(static_cast<short>(unit >> 4));
                    const __m256i table = Broadcast16(&rows.units[unit >> 6][unit & 0x30]);
                    const __m256i sameLow = _mm256_cmpeq_epi16(rowsLow, wanted);
                    const __m256i sameHigh = _mm256_cmpeq_epi16(rowsHigh, wanted);
                    __m256i lookedLow = _mm256_shuffle_epi8(table, columnsLow);
                    __m256i lookedHigh = _mm256_shuffle_epi8(table, columnsHigh);
                    if (plainRows != nullptr) {
                        // A unit's two bytes: the looked-up byte and a zero above it (one mark bit a unit).
                        const __m256i plain = Broadcast16(&plainRows->units[unit >> 6][unit & 0x30]);
                        const __m256i plainLow = _mm256_shuffle_epi8(plain, columnsLow);
                        const __m256i plainHigh = _mm256_shuffle_epi8(plain, columnsHigh);
                        const __m256i zero = _mm256_setzero_si256();
                        const __m256i marksLow =
                            _mm256_and_si256(sameLow, _mm256_andnot_si256(_mm256_cmpeq_epi16(plainLow, zero),
                                                                          _mm256_cmpeq_epi16(lookedLow, zero)));
                        const __m256i marksHigh =
                            _mm256_and_si256(sameHigh, _mm256_andnot_si256(_mm256_cmpeq_epi16(plainHigh, zero),
                                                                           _mm256_cmpeq_epi16(lookedHigh, zero)));
                        blockLost += static_cast<std::size_t>(__builtin_popcount(HighMask(marksLow)) +
                                                              __builtin_popcount(HighMask(marksHigh))) /
                                     2;
                        lookedLow = plainLow;
                        lookedHigh = plainHigh;
                    }
                    low = _mm256_blendv_epi8(low, lookedLow, sameLow);
                    high = _mm256_blendv_epi8(high, lookedHigh, sameHigh);
                    left &= ~(std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(sameLow))} |
                              std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(sameHigh))} << 32);
                }
                // Units of many rows are not text of a few scripts: the plain loop is faster there.
                if (__builtin_popcountll(left) > 2 * kMostLeftOver) break;
            }
            Store(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
            for (; left != 0; left &= left - 1) {
                const unsigned at = static_cast<unsigned>(__builtin_ctzll(left));
                const unsigned unit = in[i + at] | in[i + at + 1] << 8;
                const std::uint8_t marked = rows.units[unit >> 6][unit & 0x3F];
                if (plainRows != nullptr) {
                    const std::uint8_t plain = plainRows->units[unit >> 6][unit & 0x3F];
                    blockLost += (marked == 0) & (plain != 0);
                    out[at / 2] = plain;
                } else {
                    out[at / 2] = marked;
                }
                left &= left - 1;  // both bits of the unit
            }
            lost += blockLost;
        } else {
            Store(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
        }
        out += 32;
        i += 64;
    }
    return {i, out, lost};
}

CORVANE_AVX2 Progress NarrowDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    return sse::NarrowDoubleByte(in, size, out, tables.words);
}

#endif

}  // namespace corvane::engine::simd::avx2
