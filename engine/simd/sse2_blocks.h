#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Vector helpers for the common case of plain ASCII text.
namespace corvane::engine {

// Writes the 16 bytes at in to out and returns how many of them, from the
// first, are ASCII: 16 for a block of ASCII. The bytes from the first
// non-ASCII one on are written too; the caller writes over them.
inline unsigned CopyAsciiPrefix16(const unsigned char* in, unsigned char* out) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
    return high == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(high));
#else
    std::uint64_t words[2];
    std::memcpy(words, in, 16);
    std::memcpy(out, words, 16);
    unsigned ascii = 0;
    while (ascii < 16 && in[ascii] < 0x80) ++ascii;
    return ascii;
#endif
}

// A 16-byte block of UTF-8 that holds only ASCII and complete two-byte
// sequences (a lead byte C2-DF followed by a continuation byte). length is how
// many bytes can be decoded without further checks: 16, or 15 when the last
// byte is a lead whose continuation lies beyond; 0 when the block holds
// anything else. leadMask has a bit for each lead byte.
struct TwoByteBlock {
    unsigned length;
    unsigned leadMask;
};

inline TwoByteBlock CheckTwoByteBlock(const unsigned char* in) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
    // As signed bytes, continuation bytes 80-BF are -128..-65 and leads C2-DF are -62..-33.
    const unsigned continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(-64))));
    const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(-63)), _mm_cmplt_epi8(block, _mm_set1_epi8(-32)))));
    if ((continuations | leads) != high || continuations != ((leads << 1) & 0xFFFF)) return {0, 0};
    return {(leads & 0x8000) ? 15u : 16u, leads};
#else
    (void)in;
    return {0, 0};
#endif
}

// Narrows the run of little-endian UTF-16 units below 0x80 at the start of
// units[0, count) (2 * count bytes) into out, one byte per unit. Returns the
// number of units narrowed.
inline std::size_t NarrowAsciiUnits(const unsigned char* units, std::size_t count, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i + 16));
        const __m128i outside = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i) {
        if (units[2 * i] >= 0x80 || units[2 * i + 1] != 0) break;
        out[i] = units[2 * i];
    }
    return i;
}

}  // namespace corvane::engine
