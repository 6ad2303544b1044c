#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/simd/sse_blocks.h"
#include "engine/simd/steps.h"

// 32-byte block helpers of the AVX2 kernel (AVX2 and BMI2) and its steps,
// one file per operation: avx2_decode.cpp, avx2_encode.cpp, avx2_narrow.cpp;
// the table in avx2_steps.cpp.
namespace corvane::engine::simd::avx2 {

#if defined(CORVANE_SSE_BLOCKS)

#define CORVANE_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,ssse3")))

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
// that the end of the block cuts (length 29 to 32, see sse::LengthBeforeCut);
// ok is false when the block holds anything else. keep has a bit for the last
// byte of each character.
struct Utf8Block {
    bool ok;
    unsigned length;
    std::uint32_t last2;  // the last bytes of two-byte sequences
    std::uint32_t last3;  // the last bytes of three-byte sequences
    std::uint32_t keep;   // ASCII and last bytes: one per character
};

CORVANE_AVX2 inline Utf8Block CheckUtf8Block(const unsigned char* at) {
    const __m256i block = Load(at);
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
    const unsigned length = sse::LengthBeforeCut(at, 32);
    const std::uint32_t inLength = ~std::uint32_t{0} >> (32 - length);
    const std::uint32_t expected = (leads2 & inLength) << 1 | (leads3 & inLength) << 1 | (leads3 & inLength) << 2;
    const bool ok = (continuations | leads2 | leads3) == high && (continuations & inLength) == expected &&
                    (outOfRange & inLength) == 0;
    const std::uint32_t last2 = (leads2 & inLength) << 1;
    const std::uint32_t last3 = (leads3 & inLength) << 2;
    return {ok, length, last2, last3, (~high | last2 | last3) & inLength};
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

// Each bit of the 32-bit mask as a byte of all ones or zeros.
CORVANE_AVX2 inline __m256i ByteMask32(std::uint32_t bits) {
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                                               _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                                                2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Each bit of the 16-bit mask as a 16-bit lane of all ones or zeros.
CORVANE_AVX2 inline __m256i LaneMask16(unsigned bits) {
    const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                          static_cast<short>(0x8000));
    return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), bit), bit);
}

// Writes the 16-bit lanes of `words` whose bits are set in the 16-bit keep, in order; returns the end.
CORVANE_AVX2 inline std::uint16_t* StoreKeptWords(__m256i words, unsigned keep, std::uint16_t* out) {
    const __m128i halves[2] = {_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)};
    for (unsigned half = 0; half < 2; ++half) {
        const unsigned lanes = (keep >> (8 * half)) & 0xFF;
        const __m128i shuffle =
            _mm_load_si128(reinterpret_cast<const __m128i*>(sse::detail::kWordShuffles[lanes].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(halves[half], shuffle));
        out += __builtin_popcount(lanes);
    }
    return out;
}

// Units handed from one pass to the next at a time; each call writes up to
// 16 past its count.
constexpr std::size_t kUnitsPerPass = 1024;

// The steps (see KernelSteps).
CORVANE_AVX2 Progress CopyAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&);
CORVANE_AVX2 Progress DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);
CORVANE_AVX2 Progress DecodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);
CORVANE_AVX2 Progress EncodeSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);
CORVANE_AVX2 Progress EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);
CORVANE_AVX2 Progress NarrowAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&);
CORVANE_AVX2 Progress NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);
CORVANE_AVX2 Progress NarrowDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                       const PageTables& tables);

#endif

}  // namespace corvane::engine::simd::avx2
