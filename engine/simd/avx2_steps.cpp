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
// 16 units, unit >> 4.
CORVANE_AVX2 Progress DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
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
        const __m256i previous = PreviousBytes(block);
        const __m256i row = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(previous, 2), _mm256_set1_epi8(0x7C)),
                                            _mm256_and_si256(_mm256_srli_epi16(block, 4), _mm256_set1_epi8(0x03)));
        const __m256i column = _mm256_and_si256(block, _mm256_set1_epi8(0x0F));
        __m256i bytes = block;
        for (unsigned left = continuations; left != 0;) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(left));
            const unsigned unit = (in[i + at - 1] & 0x1Fu) << 6 | (in[i + at] & 0x3Fu);
            const __m256i same = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(unit >> 4)));
            const __m256i looked = _mm256_shuffle_epi8(Broadcast16(&rows.units[unit >> 6][unit & 0x30]), column);
            const __m256i here = _mm256_and_si256(same, isContinuation);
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
// for at most a few rows a block (more is not text of one script, which the
// plain loop does faster).
CORVANE_AVX2 Progress NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    constexpr unsigned kMostRows = 6;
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
            unsigned used = 0;
            for (; left != 0 && used < kMostRows; ++used) {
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
            if (left != 0) break;
        }
        Store(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
        out += 32;
        i += 64;
    }
    return {i, out};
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

}  // namespace

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2",
        Avx2Supported,
        CopyAscii,
        Chain<DecodeSingleByte, sse::DecodeSingleByteStep>,
        CopyAscii,
        Chain<EncodeSingleByte, sse::EncodeLatin1Step, CopyAscii>,
        CopyAscii,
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
