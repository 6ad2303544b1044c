#include <cstdint>
#include <cstring>

#include "engine/simd/avx2_blocks.h"

// Encode steps of the AVX2 kernel: a single-byte page through shuffles of its
// UTF-8 forms, a double-byte page through a table of every character's form.
namespace corvane::engine::simd::avx2 {

#if defined(CORVANE_SSE_BLOCKS)

namespace {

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

}  // namespace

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

// A double-byte page to UTF-8: the characters are found in vectors in one
// pass and written through the table of UTF-8 forms in another.
CORVANE_AVX2 Progress EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables) {
    alignas(32) std::uint16_t indexes[kUnitsPerPass + 16];
    const std::uint32_t* forms = tables.utf8OfUnits;
    std::size_t i = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t used = FindDoubleByteCharacters(in + i, size - i, tables.leadFlags, indexes, count);
        out = sse::WriteUtf8Forms(indexes, count, forms, out);
        i += used;
        if (used == 0 || count + 64 <= kUnitsPerPass) break;
    }
    return {i, out};
}

#endif

}  // namespace corvane::engine::simd::avx2
