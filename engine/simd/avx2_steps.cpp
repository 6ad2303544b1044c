#include <array>
#include <cstdint>
#include <cstring>

#include "engine/simd/sse_blocks.h"
#include "engine/simd/steps.h"

// The AVX2 kernel (AVX2 and BMI2): 32-byte blocks. A code page's byte for a
// character is looked up in rows of 16 with byte shuffles, one row after the
// other for the rows a block uses (real text uses few: a script and some
// punctuation); a code page's UTF-8 forms of its 128 upper bytes with eight
// shuffles. What a block cannot take goes to the SSE blocks and then to the
// plain loops.
namespace corvane::engine::simd {

#if defined(CORVANE_SSE_BLOCKS)

#define CORVANE_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,ssse3")))

namespace {

bool Avx2Supported() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("popcnt");
}

CORVANE_AVX2 inline __m256i Load(const void* address) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(address));
}
CORVANE_AVX2 inline void Store(void* address, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(address), value);
}
CORVANE_AVX2 inline __m256i Broadcast16(const std::uint8_t* row) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}
CORVANE_AVX2 inline unsigned HighMask(__m256i block) { return static_cast<unsigned>(_mm256_movemask_epi8(block)); }

// Each byte of the block as the one before it (the first gets zero).
CORVANE_AVX2 inline __m256i PreviousBytes(__m256i block) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(block, block, 0x08), 15);
}

// Writes the bytes of a 32-byte vector whose bits are set in keep, in order; returns the end.
CORVANE_AVX2 inline unsigned char* StoreKept32(__m256i bytes, unsigned keep, unsigned char* out) {
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    out = sse::StoreKept(low, keep & 0xFF, out);
    out = sse::StoreKept(_mm_srli_si128(low, 8), (keep >> 8) & 0xFF, out);
    out = sse::StoreKept(high, (keep >> 16) & 0xFF, out);
    return sse::StoreKept(_mm_srli_si128(high, 8), keep >> 24, out);
}

CORVANE_AVX2 Progress CopyAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&) {
    std::size_t i = 0;
    while (size - i >= 32) {
        const __m256i block = Load(in + i);
        Store(out, block);
        const unsigned high = HighMask(block);
        const unsigned ascii = high == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(high));
        i += ascii;
        out += ascii;
        if (ascii < 32) break;
    }
    return {i, out};
}

// Blocks of ASCII and two-byte sequences (leads C2-DF); a lead in the last
// byte waits for the next block. Each character's byte comes from its row of
// 64 units, one row per lead byte the block holds.
CORVANE_AVX2 Progress DecodeTwoByteRows(const unsigned char* in, std::size_t size, unsigned char* out,
                                        const PageTables& tables) {
    const SingleByteRows& rows = *tables.rows;
    std::size_t i = 0;
    while (size - i >= 32) {
        const __m256i block = Load(in + i);
        const unsigned high = HighMask(block);
        if (high == 0) {
            Store(out, block);
            out += 32;
            i += 32;
            continue;
        }
        const __m256i isContinuation = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), block);
        const unsigned continuations = HighMask(isContinuation);
        const unsigned leads = HighMask(_mm256_and_si256(_mm256_cmpgt_epi8(block, _mm256_set1_epi8(-63)),
                                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), block)));
        if ((continuations | leads) != high || continuations != (leads << 1)) break;
        // The unit's row of 16, ((lead & 0x1F) << 2 | (byte & 0x3F) >> 4), and its column.
        // A continuation byte's unit is in row lead & 0x1F of 64 units, at
        // column byte & 0x3F: four shuffles of 16, each index moved to 0-15
        // for its quarter and to 0x80 or above (a zero) for the others.
        const __m256i previous = PreviousBytes(block);
        const __m256i column = _mm256_and_si256(block, _mm256_set1_epi8(0x3F));
        __m256i quarter[4];
        for (int q = 0; q < 4; ++q) {
            quarter[q] = _mm256_adds_epu8(_mm256_sub_epi8(column, _mm256_set1_epi8(static_cast<char>(16 * q))),
                                          _mm256_set1_epi8(0x70));
        }
        __m256i bytes = block;
        for (unsigned left = continuations; left != 0;) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(left));
            const unsigned lead = in[i + at - 1];
            const std::uint8_t* row = rows.units[lead & 0x1F];
            __m256i looked = _mm256_shuffle_epi8(Broadcast16(row), quarter[0]);
            for (int q = 1; q < 4; ++q)
                looked = _mm256_or_si256(looked, _mm256_shuffle_epi8(Broadcast16(row + 16 * q), quarter[q]));
            const __m256i here = _mm256_and_si256(
                _mm256_cmpeq_epi8(previous, _mm256_set1_epi8(static_cast<char>(lead))), isContinuation);
            bytes = _mm256_blendv_epi8(bytes, looked, here);
            left &= ~static_cast<unsigned>(_mm256_movemask_epi8(here));
        }
        const unsigned length = (leads >> 31) != 0 ? 31 : 32;
        out = StoreKept32(bytes, ~leads, out);
        // A lead in the last byte was dropped with the others and waits for the next block.
        i += length;
    }
    return {i, out};
}

// The 128 entries of table (rows of 16) at index (0-127) of every byte.
struct Lookup128Indexes {
    __m256i row[8];
};
CORVANE_AVX2 inline Lookup128Indexes MakeIndexes(__m256i index) {
    // index - 16k is 0-15 for row k; adding 0x70 with saturation leaves
    // those below 0x80 and takes every other value to 0x80 or above, which
    // the shuffle turns to zero.
    Lookup128Indexes indexes;
    for (int k = 0; k < 8; ++k) {
        indexes.row[k] = _mm256_adds_epu8(_mm256_sub_epi8(index, _mm256_set1_epi8(static_cast<char>(16 * k))),
                                          _mm256_set1_epi8(0x70));
    }
    return indexes;
}
CORVANE_AVX2 inline __m256i Lookup128(const Lookup128Indexes& indexes, const std::uint8_t* table) {
    __m256i result = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k)
        result = _mm256_or_si256(result, _mm256_shuffle_epi8(Broadcast16(table + 16 * k), indexes.row[k]));
    return result;
}

// Blocks whose upper bytes all have two-byte UTF-8 forms (most letters of
// the single-byte pages); a block with a longer form goes elsewhere.
CORVANE_AVX2 Progress EncodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    const Utf8Forms& forms = *tables.forms;
    std::size_t i = 0;
    while (size - i >= 32) {
        const __m256i block = Load(in + i);
        const unsigned high = HighMask(block);
        if (high == 0) {
            Store(out, block);
            out += 32;
            i += 32;
            continue;
        }
        const Lookup128Indexes indexes = MakeIndexes(_mm256_and_si256(block, _mm256_set1_epi8(0x7F)));
        const __m256i isHigh = _mm256_cmpgt_epi8(_mm256_setzero_si256(), block);
        const __m256i lengths = Lookup128(indexes, forms.length);
        const __m256i two = _mm256_cmpeq_epi8(lengths, _mm256_set1_epi8(2));
        if ((HighMask(two) & high) != high) break;
        const __m256i first = _mm256_blendv_epi8(block, Lookup128(indexes, forms.first), isHigh);
        const __m256i second = Lookup128(indexes, forms.second);
        // Interleaved (first, second) per byte, the second kept for upper bytes.
        const __m256i low = _mm256_unpacklo_epi8(first, second);    // bytes 0-7 and 16-23
        const __m256i upper = _mm256_unpackhi_epi8(first, second);  // bytes 8-15 and 24-31
        const auto keep = [&](unsigned group) {
            return unsigned{sse::detail::kPairKeepMasks[(high >> (8 * group)) & 0xFF]};
        };
        const __m128i parts[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(upper),
                                  _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(upper, 1)};
        for (unsigned group = 0; group < 4; ++group) {
            const unsigned mask = keep(group);
            out = sse::StoreKept(parts[group], mask & 0xFF, out);
            out = sse::StoreKept(_mm_srli_si128(parts[group], 8), mask >> 8, out);
        }
        i += 32;
    }
    return {i, out};
}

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
CORVANE_AVX2 Progress NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    constexpr unsigned kMostRows = 6;
    constexpr int kMostLeftOver = 6;
    constexpr int kOneByOne = 8;
    const SingleByteRows& rows = *tables.rows;
    const __m256i nonAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
    // The column in each unit's low byte, 0x80 in its high byte so that the shuffle gives zero there.
    const __m256i columnMask = _mm256_set1_epi16(0x000F);
    const __m256i zeroHigh = _mm256_set1_epi16(static_cast<short>(0x8000));
    std::size_t i = 0;
    while (size - i >= 64) {
        __m256i low = Load(in + i);
        __m256i high = Load(in + i + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(low, high), nonAscii)) {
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
                    low = _mm256_blendv_epi8(low, _mm256_shuffle_epi8(table, columnsLow), sameLow);
                    high = _mm256_blendv_epi8(high, _mm256_shuffle_epi8(table, columnsHigh), sameHigh);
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
                out[at / 2] = rows.units[unit >> 6][unit & 0x3F];
                left &= left - 1;  // both bits of the unit
            }
        } else {
            Store(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
        }
        out += 32;
        i += 64;
    }
    return {i, out};
}

// Each byte of the block as the one two before it (the first two get zero).
CORVANE_AVX2 inline __m256i BytesTwoBefore(__m256i block) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(block, block, 0x08), 14);
}

CORVANE_AVX2 inline std::uint32_t Mask(__m256i bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}
CORVANE_AVX2 inline __m256i Set8(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
// The 16 bytes of one half of a vector as 16-bit lanes.
CORVANE_AVX2 inline __m256i Widen(__m256i bytes, unsigned half) {
    return _mm256_cvtepu8_epi16(half == 0 ? _mm256_castsi256_si128(bytes) : _mm256_extracti128_si256(bytes, 1));
}

// A 32-byte block of UTF-8 made of ASCII and well-formed two- and three-byte
// sequences (no overlong E0 80-9F, no surrogates ED A0-BF), up to a character
// that the end of the block cuts (length 30 to 32); ok is false when the
// block holds anything else. keep has a bit for the last byte of each character.
struct Utf8Block {
    bool ok;
    unsigned length;
    std::uint32_t last2;  // the last bytes of two-byte sequences
    std::uint32_t last3;  // the last bytes of three-byte sequences
    std::uint32_t keep;   // ASCII and last bytes: one per character
};

CORVANE_AVX2 inline Utf8Block CheckUtf8Block(__m256i block) {
    const std::uint32_t high = Mask(block);
    const std::uint32_t continuations = Mask(_mm256_cmpgt_epi8(Set8(-64), block));
    const std::uint32_t leads2 =
        Mask(_mm256_and_si256(_mm256_cmpgt_epi8(block, Set8(-63)), _mm256_cmpgt_epi8(Set8(-32), block)));
    const std::uint32_t leads3 =
        Mask(_mm256_and_si256(_mm256_cmpgt_epi8(block, Set8(-33)), _mm256_cmpgt_epi8(Set8(-16), block)));
    // After E0 the next byte is A0-BF, after ED 80-9F: below A0 is overlong, above a surrogate.
    const std::uint32_t afterE0 = Mask(_mm256_cmpeq_epi8(block, Set8(0xE0))) << 1;
    const std::uint32_t afterED = Mask(_mm256_cmpeq_epi8(block, Set8(0xED))) << 1;
    const std::uint32_t belowA0 = Mask(_mm256_cmpgt_epi8(Set8(-96), block));
    const std::uint32_t outOfRange = (afterE0 & belowA0) | (afterED & ~belowA0);
    unsigned length = 32;
    if (((leads3 >> 30) & 1) != 0) {
        length = 30;
    } else if (((leads2 | leads3) >> 31) != 0) {
        length = 31;
    }
    const std::uint32_t inLength = length == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << length) - 1;
    const std::uint32_t expected = (leads2 & inLength) << 1 | (leads3 & inLength) << 1 | (leads3 & inLength) << 2;
    const bool ok = (continuations | leads2 | leads3) == high && (continuations & inLength) == expected &&
                    (outOfRange & inLength) == 0;
    const std::uint32_t last2 = (leads2 & inLength) << 1;
    const std::uint32_t last3 = (leads3 & inLength) << 2;
    return {ok, length, last2, last3, (~high | last2 | last3) & inLength};
}

// Every unit of a double-byte page, eight at a time through a gather of
// their output words (low byte first, high byte zero for a single byte).
CORVANE_AVX2 Progress NarrowDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    std::size_t i = 0;
    for (; size - i >= 16; i += 16) {
        std::uint64_t units[2];
        std::memcpy(units, in + i, 16);
        const auto word = [&](unsigned k) {
            return static_cast<short>(tables.words[(units[k / 4] >> (16 * (k % 4))) & 0xFFFF]);
        };
        const __m128i packed = _mm_setr_epi16(word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7));
        // Both bytes of a word above 0xFF, the low byte alone otherwise.
        const __m128i wide = _mm_cmpgt_epi16(_mm_srli_epi16(packed, 8), _mm_setzero_si128());
        const auto wideUnits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(wide, wide)) & 0xFF);
        const unsigned keep = sse::detail::kPairKeepMasks[wideUnits];
        out = sse::StoreKept(packed, keep & 0xFF, out);
        out = sse::StoreKept(_mm_srli_si128(packed, 8), keep >> 8, out);
    }
    return {i, out};
}

// Each bit of the 32-bit mask as a byte of all ones or zeros.
CORVANE_AVX2 inline __m256i ByteMask32(std::uint32_t bits) {
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                                               _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                                                2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Blocks that hold three-byte sequences (and ASCII and two-byte ones). A
// character's byte is in its row of 64 units (SingleByteRows), at the column
// its last byte's low six bits give: four shuffles of 16, each index moved to
// 0-15 for its quarter of the row and to 0x80 or above (a zero) for the
// others. One row per distinct lead (and second byte) in the block.
CORVANE_AVX2 Progress DecodeThreeByteRows(const unsigned char* in, std::size_t size, unsigned char* out,
                                          const PageTables& tables) {
    const SingleByteRows& rows = *tables.rows;
    std::size_t i = 0;
    while (size - i >= 32) {
        const __m256i block = Load(in + i);
        const Utf8Block shape = CheckUtf8Block(block);
        if (!shape.ok || shape.last3 == 0) break;  // blocks without three-byte sequences: DecodeTwoByteRows
        const __m256i previous = PreviousBytes(block);
        const __m256i before2 = BytesTwoBefore(block);
        const __m256i column = _mm256_and_si256(block, _mm256_set1_epi8(0x3F));
        __m256i quarter[4];
        for (int q = 0; q < 4; ++q) {
            quarter[q] = _mm256_adds_epu8(_mm256_sub_epi8(column, _mm256_set1_epi8(static_cast<char>(16 * q))),
                                          _mm256_set1_epi8(0x70));
        }
        const __m256i ends2 = ByteMask32(shape.last2);
        const __m256i ends3 = ByteMask32(shape.last3);
        __m256i bytes = block;
        for (std::uint32_t left = shape.last2 | shape.last3; left != 0;) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(left));
            const unsigned char byte1 = in[i + at - 1];
            const __m256i sameByte1 = _mm256_cmpeq_epi8(previous, _mm256_set1_epi8(static_cast<char>(byte1)));
            const std::uint8_t* row;
            __m256i here;
            if (((shape.last2 >> at) & 1) != 0) {
                row = rows.units[byte1 & 0x1F];
                here = _mm256_and_si256(sameByte1, ends2);
            } else {
                const unsigned char byte0 = in[i + at - 2];
                row = rows.units[(byte0 & 0x0Fu) << 6 | (byte1 & 0x3Fu)];
                here = _mm256_and_si256(
                    _mm256_and_si256(sameByte1, _mm256_cmpeq_epi8(before2, _mm256_set1_epi8(static_cast<char>(byte0)))),
                    ends3);
            }
            __m256i looked = _mm256_shuffle_epi8(Broadcast16(row), quarter[0]);
            for (int q = 1; q < 4; ++q)
                looked = _mm256_or_si256(looked, _mm256_shuffle_epi8(Broadcast16(row + 16 * q), quarter[q]));
            bytes = _mm256_blendv_epi8(bytes, looked, here);
            left &= ~Mask(here);
        }
        out = StoreKept32(bytes, shape.keep, out);
        i += shape.length;
    }
    return {i, out};
}

// Single-byte Decode: each kind of block to the step made for it, for as long
// as one of them takes a block.
CORVANE_AVX2 Progress DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        Progress progress = DecodeTwoByteRows(in + i, size - i, out, tables);
        i += progress.read;
        progress = DecodeThreeByteRows(in + i, size - i, progress.out, tables);
        i += progress.read;
        out = progress.out;
        if (i == start) break;
    }
    return {i, out};
}

// For each 8-bit mask of 16-bit lanes to keep, the byte shuffle that moves them to the front.
constexpr auto MakeWordShuffles() {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((keep >> lane) & 1) {
                shuffles[keep][n++] = static_cast<std::uint8_t>(2 * lane);
                shuffles[keep][n++] = static_cast<std::uint8_t>(2 * lane + 1);
            }
        }
        while (n < 16) shuffles[keep][n++] = 0x80;
    }
    return shuffles;
}
alignas(16) constexpr auto kWordShuffles = MakeWordShuffles();

// Writes the 16-bit lanes of `words` whose bits are set in the 16-bit keep, in order; returns the end.
CORVANE_AVX2 inline std::uint16_t* StoreKeptWords(__m256i words, unsigned keep, std::uint16_t* out) {
    const __m128i halves[2] = {_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)};
    for (unsigned half = 0; half < 2; ++half) {
        const unsigned lanes = (keep >> (8 * half)) & 0xFF;
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kWordShuffles[lanes].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(halves[half], shuffle));
        out += __builtin_popcount(lanes);
    }
    return out;
}

// Units handed from one pass to the next at a time; each call writes up to
// 16 past its count.
constexpr std::size_t kUnitsPerPass = 1024;

// UTF-8 of ASCII and two- and three-byte sequences to UTF-16 units, at most
// kUnitsPerPass of them; returns the bytes used and sets count.
CORVANE_AVX2 std::size_t DecodeUtf8Units(const unsigned char* in, std::size_t size, std::uint16_t* units,
                                         std::size_t& count) {
    std::uint16_t* end = units;
    std::size_t i = 0;
    while (size - i >= 32 && static_cast<std::size_t>(end - units) + 32 <= kUnitsPerPass) {
        const __m256i block = Load(in + i);
        const Utf8Block shape = CheckUtf8Block(block);
        if (!shape.ok) break;
        const __m256i before1 = PreviousBytes(block);
        const __m256i before2 = BytesTwoBefore(block);
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i byte0 = Widen(block, half);
            const __m256i byte1 = Widen(before1, half);
            const __m256i byte2 = Widen(before2, half);
            const __m256i low6 = _mm256_set1_epi16(0x3F);
            const __m256i tail = _mm256_and_si256(byte0, low6);
            const __m256i two =
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(byte1, _mm256_set1_epi16(0x1F)), 6), tail);
            const __m256i three = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi16(byte2, 12), _mm256_slli_epi16(_mm256_and_si256(byte1, low6), 6)),
                tail);
            // In a checked block a lead one or two bytes before marks the last byte of its character.
            __m256i unit = _mm256_blendv_epi8(byte0, two, _mm256_cmpgt_epi16(byte1, _mm256_set1_epi16(0xBF)));
            unit = _mm256_blendv_epi8(unit, three, _mm256_cmpgt_epi16(byte2, _mm256_set1_epi16(0xDF)));
            end = StoreKeptWords(unit, (shape.keep >> (16 * half)) & 0xFFFF, end);
        }
        i += shape.length;
    }
    count = static_cast<std::size_t>(end - units);
    return i;
}

// UTF-8 to a double-byte page: blocks of one- to three-byte characters go to
// UTF-16 in one pass, and the units to the page in another.
CORVANE_AVX2 Progress DecodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    alignas(32) std::uint16_t units[kUnitsPerPass + 16];
    std::size_t i = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t used = DecodeUtf8Units(in + i, size - i, units, count);
        out = NarrowDoubleByte(reinterpret_cast<const unsigned char*>(units), 2 * count, out, tables).out;
        for (std::size_t k = count & ~std::size_t{7}; k < count; ++k) {
            const std::uint16_t word = tables.words[units[k]];
            std::memcpy(out, &word, 2);
            out += 1 + (word > 0xFF);
        }
        i += used;
        if (used == 0 || count + 64 <= kUnitsPerPass) break;
    }
    return {i, out};
}

// Each bit of the 16-bit mask as a 16-bit lane of all ones or zeros.
CORVANE_AVX2 inline __m256i LaneMask16(unsigned bits) {
    const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                          static_cast<short>(0x8000));
    return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), bit), bit);
}

// The characters of blocks of a double-byte page as indexes of the units
// table (a single byte b, or lead << 8 | trail), at most kUnitsPerPass of
// them; returns the bytes used and sets count. The block starts a character.
// After a byte that cannot be a lead a character starts; in a run of bytes
// that can, every other byte from the run's start is a lead and the one after
// it its trail.
CORVANE_AVX2 std::size_t FindDoubleByteCharacters(const unsigned char* in, std::size_t size,
                                                  const std::uint8_t* leadFlags, std::uint16_t* indexes,
                                                  std::size_t& count) {
    constexpr std::uint32_t kEven = 0x55555555u;
    std::uint16_t* end = indexes;
    std::size_t i = 0;
    while (size - i >= 32 && static_cast<std::size_t>(end - indexes) + 32 <= kUnitsPerPass) {
        const __m256i block = Load(in + i);
        const std::uint32_t high = Mask(block);
        const Lookup128Indexes rows = MakeIndexes(_mm256_and_si256(block, _mm256_set1_epi8(0x7F)));
        const std::uint32_t canLead = Mask(Lookup128(rows, leadFlags)) & high;
        const std::uint32_t runStarts = canLead & ~(canLead << 1);
        const std::uint32_t runsFromEven = canLead & ~(canLead + (runStarts & kEven));
        std::uint32_t leads = (runsFromEven & kEven) | (canLead & ~runsFromEven & ~kEven);
        const unsigned length = (leads >> 31) != 0 ? 31 : 32;  // a lead whose trail is in the next block waits
        leads &= length == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << length) - 1;
        // A lead before a zero byte stands alone: its index lead << 8 is the default character.
        const std::uint32_t zeros = Mask(_mm256_cmpeq_epi8(block, _mm256_setzero_si256()));
        std::uint32_t starts = ~((leads << 1) & ~zeros);
        if (length == 31) starts &= 0x7FFFFFFFu;
        const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(block, block, 0x81), block, 1);
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i first = Widen(block, half);
            const __m256i pair = _mm256_or_si256(_mm256_slli_epi16(first, 8), Widen(next, half));
            const __m256i index = _mm256_blendv_epi8(first, pair, LaneMask16((leads >> (16 * half)) & 0xFFFF));
            end = StoreKeptWords(index, (starts >> (16 * half)) & 0xFFFF, end);
        }
        i += length;
    }
    count = static_cast<std::size_t>(end - indexes);
    return i;
}

// A double-byte page to UTF-8: the characters are found in vectors in one
// pass and written through a table of UTF-8 forms in another.
CORVANE_AVX2 Progress EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    alignas(32) std::uint16_t indexes[kUnitsPerPass + 16];
    const std::uint32_t* forms = tables.utf8OfUnits;
    std::size_t i = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t used = FindDoubleByteCharacters(in + i, size - i, tables.leadFlags, indexes, count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t form = forms[indexes[k]];
            std::memcpy(out, &form, 4);
            out += form >> 24;
        }
        i += used;
        if (used == 0 || count + 64 <= kUnitsPerPass) break;
    }
    return {i, out};
}

}  // namespace

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2",
        Avx2Supported,
        CopyAscii,
        Chain<DecodeSingleByte, sse::DecodeSingleByteStep>,
        Chain<DecodeDoubleByte, CopyAscii>,
        Chain<EncodeSingleByte, sse::EncodeLatin1Step, CopyAscii>,
        Chain<EncodeDoubleByte, CopyAscii>,
        NarrowAscii,
        Chain<NarrowSingleByte, NarrowAscii>,
        NarrowDoubleByte,
    };
    return kSteps;
}

#else

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

#endif

}  // namespace corvane::engine::simd
