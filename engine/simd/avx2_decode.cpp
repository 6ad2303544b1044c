#include <cstdint>
#include <cstring>

#include "engine/simd/avx2_blocks.h"

// Decode steps of the AVX2 kernel: UTF-8 to ASCII itself, to a single-byte
// page through rows of 64 units, to a double-byte page through UTF-16.
namespace corvane::engine::simd::avx2 {

#if defined(CORVANE_SSE_BLOCKS)

namespace {

// Each byte's entry in a row of 64 units at the column of its quarter indexes
// (index - 16q for quarter q, moved to 0x80 or above outside 0-15).
CORVANE_AVX2 inline __m256i LookUpRow(const std::uint8_t* row, const __m256i (&quarter)[4]) {
    __m256i looked = _mm256_shuffle_epi8(Broadcast16(row), quarter[0]);
    for (int q = 1; q < 4; ++q)
        looked = _mm256_or_si256(looked, _mm256_shuffle_epi8(Broadcast16(row + 16 * q), quarter[q]));
    return looked;
}

// Four leads in a row hold the letters of most Latin-script text: C2-C5
// (U+0080-U+017F, Latin-1 and Latin Extended-A: Western and Central European,
// Turkish, Baltic) or C3-C6 (Vietnamese, which adds U+0180-U+01BF). The first
// of the two that holds every lead set in leads (not 0) of the block at
// `at`, or 0 for neither. A block of another script mostly shows it in its
// first lead, which costs that block a byte compare only.
CORVANE_AVX2 inline unsigned FourLeadsOf(const unsigned char* at, __m256i block, std::uint32_t leads) {
    if (at[__builtin_ctz(leads)] > 0xC6) return 0;
    // Signed: C7-FF and the ASCII bytes, which are no leads.
    if ((leads & Mask(_mm256_cmpgt_epi8(block, Set8(0xC6)))) != 0) return 0;
    if ((leads & Mask(_mm256_cmpeq_epi8(block, Set8(0xC6)))) == 0) return 0xC2;
    return (leads & Mask(_mm256_cmpeq_epi8(block, Set8(0xC2)))) == 0 ? 0xC3 : 0;
}

// The byte for each continuation byte after a lead firstLead to firstLead + 3:
// 256 entries, the rows of the four leads, in 16 shuffles of 16 and a tree of
// blends on the index's upper four bits. One pass for every lead of the
// block, where a row at a time waits, lead after lead, for the compare of
// the one before.
CORVANE_AVX2 inline __m256i LookUpFourRows(const SingleByteRows& rows, unsigned firstLead, __m256i previous,
                                           __m256i block) {
    // (lead - firstLead) << 6 | (byte & 0x3F); the shifts of 16-bit lanes
    // carry bits into the byte above, which the masks clear.
    const __m256i fromFirst = _mm256_sub_epi8(previous, Set8(static_cast<int>(firstLead)));
    const __m256i index = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(fromFirst, 6), Set8(0xC0)),
                                          _mm256_and_si256(block, Set8(0x3F)));
    const __m256i column = _mm256_and_si256(block, Set8(0x0F));
    const std::uint8_t* table = rows.units[firstLead & 0x1F];
    __m256i level[16];
    for (int r = 0; r < 16; ++r) level[r] = _mm256_shuffle_epi8(Broadcast16(table + 16 * r), column);
    // Index bit 4 + k moved to bit 7, where the blend reads it.
    for (int k = 0, width = 16; k < 4; ++k, width /= 2) {
        const __m256i pick = _mm256_slli_epi16(index, 3 - k);
        for (int r = 0; r < width / 2; ++r) level[r] = _mm256_blendv_epi8(level[2 * r], level[2 * r + 1], pick);
    }
    return level[0];
}

// The characters of `here` whose marked byte is a mark (zero) and whose plain one is not.
CORVANE_AVX2 inline std::size_t MarksIn(__m256i marked, __m256i plain, __m256i here) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i marks =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(plain, zero), _mm256_and_si256(here, _mm256_cmpeq_epi8(marked, zero)));
    return static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(marks))));
}

// The bytes of row `row` for the characters `here`: on the marked tables
// with their plain rows, the plain bytes, with the marks counted in lost.
CORVANE_AVX2 inline __m256i RowBytes(const PageTables& tables, std::size_t row, const __m256i (&quarter)[4],
                                     __m256i here, std::size_t& lost) {
    const __m256i looked = LookUpRow(tables.rows->units[row], quarter);
    if (tables.plainRows == nullptr) return looked;
    const __m256i plain = LookUpRow(tables.plainRows->units[row], quarter);
    lost += MarksIn(looked, plain, here);
    return plain;
}

// The same for the pair of rows row and row + 1 (row even), picked by oddRow.
CORVANE_AVX2 inline __m256i PairRowBytes(const PageTables& tables, std::size_t row, const __m256i (&quarter)[4],
                                         __m256i oddRow, __m256i here, std::size_t& lost) {
    const auto pairOf = [&](const SingleByteRows& rows) CORVANE_AVX2 {
        return _mm256_blendv_epi8(LookUpRow(rows.units[row], quarter), LookUpRow(rows.units[row + 1], quarter), oddRow);
    };
    const __m256i looked = pairOf(*tables.rows);
    if (tables.plainRows == nullptr) return looked;
    const __m256i plain = pairOf(*tables.plainRows);
    lost += MarksIn(looked, plain, here);
    return plain;
}

// The same for the four rows of the leads from firstLead (see LookUpFourRows).
CORVANE_AVX2 inline __m256i FourRowBytes(const PageTables& tables, unsigned firstLead, __m256i previous, __m256i block,
                                         __m256i here, std::size_t& lost) {
    const __m256i looked = LookUpFourRows(*tables.rows, firstLead, previous, block);
    if (tables.plainRows == nullptr) return looked;
    const __m256i plain = LookUpFourRows(*tables.plainRows, firstLead, previous, block);
    lost += MarksIn(looked, plain, here);
    return plain;
}

// Blocks of ASCII and two-byte sequences (leads C2-DF); a lead in the last
// byte waits for the next block. Each character's byte comes from its row of
// 64 units, one row per lead byte the block holds.
CORVANE_AVX2 Progress DecodeTwoByteRows(const unsigned char* in, std::size_t size, unsigned char* out,
                                        const PageTables& tables) {
    std::size_t lost = 0;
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
        if (const unsigned firstLead = FourLeadsOf(in + i, block, leads); firstLead != 0) {
            bytes = _mm256_blendv_epi8(block, FourRowBytes(tables, firstLead, previous, block, isContinuation, lost),
                                       isContinuation);
        } else {
            for (unsigned left = continuations; left != 0;) {
                const unsigned at = static_cast<unsigned>(__builtin_ctz(left));
                const unsigned lead = in[i + at - 1];
                const __m256i here = _mm256_and_si256(
                    _mm256_cmpeq_epi8(previous, _mm256_set1_epi8(static_cast<char>(lead))), isContinuation);
                bytes = _mm256_blendv_epi8(bytes, RowBytes(tables, lead & 0x1F, quarter, here, lost), here);
                left &= ~static_cast<unsigned>(_mm256_movemask_epi8(here));
            }
        }
        const unsigned length = 32 - unsigned{in[i + 31] >= 0xC0};  // see sse::LengthBeforeCut
        out = StoreKept32(bytes, ~leads, out);
        // A lead in the last byte was dropped with the others and waits for the next block.
        i += length;
    }
    return {i, out, lost};
}

// Blocks that hold three-byte sequences (and ASCII and two-byte ones). A
// character's byte is in its row of 64 units (SingleByteRows), at the column
// its last byte's low six bits give: four shuffles of 16, each index moved to
// 0-15 for its quarter of the row and to 0x80 or above (a zero) for the
// others. One row per distinct lead (and second byte) in the block.
CORVANE_AVX2 Progress DecodeThreeByteRows(const unsigned char* in, std::size_t size, unsigned char* out,
                                          const PageTables& tables) {
    constexpr unsigned kTwoByteBlocksKept = 2;
    std::size_t lost = 0;
    unsigned twoByteOnly = 0;
    std::size_t i = 0;
    while (size - i >= 32) {
        const Utf8Block shape = CheckUtf8Block(in + i);
        const __m256i block = Load(in + i);
        // Blocks without three-byte sequences go to DecodeTwoByteRows, once
        // a few in a row show that the text has left them behind (text that
        // mixes both kinds would otherwise switch steps at every other block).
        if (!shape.ok) break;
        twoByteOnly = shape.last3 == 0 ? twoByteOnly + 1 : 0;
        if (twoByteOnly > kTwoByteBlocksKept) break;
        const __m256i previous = PreviousBytes(block);
        const __m256i before2 = BytesTwoBefore(block);
        const __m256i column = _mm256_and_si256(block, _mm256_set1_epi8(0x3F));
        __m256i quarter[4];
        for (int q = 0; q < 4; ++q) {
            quarter[q] = _mm256_adds_epu8(_mm256_sub_epi8(column, _mm256_set1_epi8(static_cast<char>(16 * q))),
                                          _mm256_set1_epi8(0x70));
        }
        const __m256i pairOf1 = _mm256_and_si256(previous, Set8(0xFE));
        const __m256i oddRow = _mm256_slli_epi16(previous, 7);  // the second byte's low bit, at bit 7
        const __m256i ends2 = ByteMask32(shape.last2);
        const __m256i ends3 = ByteMask32(shape.last3);
        __m256i bytes = block;
        std::uint32_t left = shape.last2 | shape.last3;
        if (shape.last2 != 0) {
            if (const unsigned firstLead = FourLeadsOf(in + i, block, shape.last2 >> 1); firstLead != 0) {
                bytes = _mm256_blendv_epi8(bytes, FourRowBytes(tables, firstLead, previous, block, ends2, lost), ends2);
                left = shape.last3;
            }
        }
        // A three-byte sequence's row comes with the other row of its pair
        // (second byte & 0xFE): the rows a script uses are next to each other
        // (Vietnamese U+1E80-U+1EFF, Thai U+0E00-U+0E7F), and one pass takes both.
        while (left != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(left));
            const unsigned char byte1 = in[i + at - 1];
            __m256i here;
            __m256i looked;
            if (((shape.last2 >> at) & 1) != 0) {
                here = _mm256_and_si256(_mm256_cmpeq_epi8(previous, Set8(byte1)), ends2);
                looked = RowBytes(tables, byte1 & 0x1F, quarter, here, lost);
            } else {
                const unsigned char byte0 = in[i + at - 2];
                here = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(pairOf1, Set8(byte1 & 0xFE)),
                                                         _mm256_cmpeq_epi8(before2, Set8(byte0))),
                                        ends3);
                const std::size_t pair = (byte0 & 0x0Fu) << 6 | (byte1 & 0x3Eu);
                looked = PairRowBytes(tables, pair, quarter, oddRow, here, lost);
            }
            bytes = _mm256_blendv_epi8(bytes, looked, here);
            left &= ~Mask(here);
        }
        out = StoreKept32(bytes, shape.keep, out);
        i += shape.length;
    }
    return {i, out, lost};
}

// UTF-8 of ASCII and two- and three-byte sequences to UTF-16 units, at most
// kUnitsPerPass of them; returns the bytes used and sets count.
CORVANE_AVX2 std::size_t DecodeUtf8Units(const unsigned char* in, std::size_t size, std::uint16_t* units,
                                         std::size_t& count) {
    std::uint16_t* end = units;
    std::size_t i = 0;
    while (size - i >= 32 && static_cast<std::size_t>(end - units) + 32 <= kUnitsPerPass) {
        const Utf8Block shape = CheckUtf8Block(in + i);
        const __m256i block = Load(in + i);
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

}  // namespace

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

// Single-byte Decode: each kind of block to the step made for it, for as long
// as one of them takes a block.
CORVANE_AVX2 Progress DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    std::size_t i = 0;
    std::size_t lost = 0;
    for (;;) {
        const std::size_t start = i;
        Progress progress = DecodeTwoByteRows(in + i, size - i, out, tables);
        i += progress.read;
        lost += progress.lost;
        progress = DecodeThreeByteRows(in + i, size - i, progress.out, tables);
        i += progress.read;
        lost += progress.lost;
        out = progress.out;
        if (i == start) break;
    }
    return {i, out, lost};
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

#endif

}  // namespace corvane::engine::simd::avx2
