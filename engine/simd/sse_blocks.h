#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/simd/steps.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_SSE_BLOCKS 1
// The SSE kernel's instruction sets; the kernel requires both of the processor.
#define CORVANE_SSE __attribute__((target("sse2,ssse3")))
#endif

// 16-byte block helpers (SSE2 and SSSE3): ASCII runs, Latin-1-range UTF-8
// (ASCII and the two-byte sequences C2 xx and C3 xx, U+0000-U+00FF) to and
// from a single-byte code page, the common shape of Western European text,
// and a double-byte page to and from UTF-8 and UTF-16 through its tables. The
// SSE kernel is made of them; the wider kernels use them where a block of
// theirs does not qualify, or where their own width gains nothing.
namespace corvane::engine::simd::sse {

#if defined(CORVANE_SSE_BLOCKS)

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
alignas(16) inline constexpr auto kWordShuffles = MakeWordShuffles();
}  // namespace detail

// The length of a block of UTF-8 (of size bytes) up to a character that its
// end cuts: without a lead in its last byte, or a lead of three bytes (E0-EF)
// in the byte before. Found from those two bytes as scalars, so that the next
// block's address waits for two loads and not for the block's vector checks
// (that chain of latencies, block after block, bounded the decode loops).
inline unsigned LengthBeforeCut(const unsigned char* block, unsigned size) {
    return size - unsigned{block[size - 1] >= 0xC0} - 2 * unsigned{block[size - 2] >= 0xE0};
}

// Moves the bytes of the low 8 of `bytes` whose bits are set in the 8-bit `keep` to out; returns the end.
CORVANE_SSE inline unsigned char* StoreKept(__m128i bytes, unsigned keep, unsigned char* out) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kCompactShuffles[keep].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
    return out + detail::kBitCounts[keep];
}

// Copies 16-byte blocks of ASCII while they last, then the ASCII bytes that
// start the first block that is not all ASCII.
CORVANE_SSE inline Progress CopyAscii(const unsigned char* in, std::size_t size, unsigned char* out) {
    std::size_t i = 0;
    while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
        const unsigned ascii = high == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(high));
        i += ascii;
        out += ascii;
        if (ascii < 16) break;
    }
    return {i, out};
}

// Narrows whole blocks of 16 little-endian UTF-16 units below 0x80 (size in
// bytes), one byte per unit.
CORVANE_SSE inline Progress NarrowAscii(const unsigned char* units, std::size_t size, unsigned char* out) {
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    std::size_t i = 0;
    for (; size - i >= 32; i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 16));
        const __m128i outside = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        out += 16;
    }
    return {i, out};
}

// Every unit of a double-byte page (size in bytes, read even), eight at a
// time: their output words (low byte first, high byte zero for a single
// byte; see PageTables::words) loaded one by one into a vector, which drops
// the zero high bytes.
CORVANE_SSE inline Progress NarrowDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const std::uint16_t* words) {
    std::size_t i = 0;
    for (; size - i >= 16; i += 16) {
        std::uint64_t units[2];
        std::memcpy(units, in + i, 16);
        const auto word = [&](unsigned k) {
            return static_cast<short>(words[(units[k / 4] >> (16 * (k % 4))) & 0xFFFF]);
        };
        const __m128i packed = _mm_setr_epi16(word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7));
        // Both bytes of a word above 0xFF, the low byte alone otherwise.
        const __m128i wide = _mm_cmpgt_epi16(_mm_srli_epi16(packed, 8), _mm_setzero_si128());
        const auto wideUnits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(wide, wide)) & 0xFF);
        const unsigned keep = detail::kPairKeepMasks[wideUnits];
        out = StoreKept(packed, keep & 0xFF, out);
        out = StoreKept(_mm_srli_si128(packed, 8), keep >> 8, out);
    }
    return {i, out};
}

// Writes the UTF-8 form of each index of the units table (utf8OfUnits: its
// bytes, then its length in the top byte), four at a time, so that each store
// waits for one addition instead of the form before it.
inline unsigned char* WriteUtf8Forms(const std::uint16_t* indexes, std::size_t count, const std::uint32_t* forms,
                                     unsigned char* out) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const std::uint32_t form0 = forms[indexes[k]];
        const std::uint32_t form1 = forms[indexes[k + 1]];
        const std::uint32_t form2 = forms[indexes[k + 2]];
        const std::uint32_t form3 = forms[indexes[k + 3]];
        const std::uint32_t end0 = form0 >> 24;
        const std::uint32_t end1 = end0 + (form1 >> 24);
        const std::uint32_t end2 = end1 + (form2 >> 24);
        std::memcpy(out, &form0, 4);
        std::memcpy(out + end0, &form1, 4);
        std::memcpy(out + end1, &form2, 4);
        std::memcpy(out + end2, &form3, 4);
        out += end2 + (form3 >> 24);
    }
    for (; k < count; ++k) {
        const std::uint32_t form = forms[indexes[k]];
        std::memcpy(out, &form, 4);
        out += form >> 24;
    }
    return out;
}

// Characters handed from the finding pass to the writing one at a time.
constexpr std::size_t kCharactersPerPass = 1024;

// The characters of 16-byte blocks of a double-byte page as indexes of the
// units table (a single byte b, or lead << 8 | trail), at most
// kCharactersPerPass of them (each block writes up to 8 past the count);
// returns the bytes used and sets count. The lead flags (leadFlags[b - 0x80])
// are looked up in 8 rows of 16; after a byte that cannot lead a character
// starts, and in a run of bytes that can, every other byte from the run's
// start is a lead. A lead before a zero byte stands alone (its index lead << 8
// is the default character); a lead in the last byte waits for the next
// block. The block starts a character.
CORVANE_SSE inline std::size_t FindDoubleByteCharacters(const unsigned char* in, std::size_t size,
                                                        const std::uint8_t* leadFlags, std::uint16_t* indexes,
                                                        std::size_t& indexCount) {
    constexpr unsigned kEven = 0x5555;
    const __m128i zero = _mm_setzero_si128();
    const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    std::size_t count = 0;
    std::size_t i = 0;
    while (size - i >= 16 && count + 16 <= kCharactersPerPass) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        // Row k of the flags takes index - 16k when that is 0-15; adding 0x70
        // with saturation takes every other value to 0x80 or above, a zero.
        const __m128i index = _mm_and_si128(block, _mm_set1_epi8(0x7F));
        __m128i flags = zero;
        for (int k = 0; k < 8; ++k) {
            const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(leadFlags + 16 * k));
            const __m128i column =
                _mm_adds_epu8(_mm_sub_epi8(index, _mm_set1_epi8(static_cast<char>(16 * k))), _mm_set1_epi8(0x70));
            flags = _mm_or_si128(flags, _mm_shuffle_epi8(row, column));
        }
        const unsigned canLead = static_cast<unsigned>(_mm_movemask_epi8(flags)) & high;
        const unsigned runStarts = canLead & ~(canLead << 1);
        const unsigned runsFromEven = canLead & ~(canLead + (runStarts & kEven));
        unsigned leads = ((runsFromEven & kEven) | (canLead & ~runsFromEven & ~kEven)) & 0xFFFF;
        const unsigned length = (leads >> 15) != 0 ? 15 : 16;
        const unsigned inLength = (1u << length) - 1;
        leads &= inLength;
        const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
        const unsigned starts = ~((leads << 1) & ~zeros) & inLength;
        const __m128i next = _mm_srli_si128(block, 1);
        for (unsigned half = 0; half < 2; ++half) {
            const __m128i first = half == 0 ? _mm_unpacklo_epi8(block, zero) : _mm_unpackhi_epi8(block, zero);
            const __m128i second = half == 0 ? _mm_unpacklo_epi8(next, zero) : _mm_unpackhi_epi8(next, zero);
            const __m128i isLead = _mm_cmpeq_epi16(
                _mm_and_si128(_mm_set1_epi16(static_cast<short>((leads >> (8 * half)) & 0xFF)), laneBits), laneBits);
            const __m128i pair = _mm_or_si128(_mm_slli_epi16(first, 8), second);
            const __m128i character = _mm_or_si128(_mm_and_si128(isLead, pair), _mm_andnot_si128(isLead, first));
            const unsigned lanes = (starts >> (8 * half)) & 0xFF;
            const __m128i shuffle =
                _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kWordShuffles[lanes].data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(indexes + count), _mm_shuffle_epi8(character, shuffle));
            count += detail::kBitCounts[lanes];
        }
        i += length;
    }
    indexCount = count;
    return i;
}

// A double-byte page to UTF-8: the characters of whole blocks are found in
// vectors in one pass and written through the table of UTF-8 forms in another.
CORVANE_SSE inline Progress EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    alignas(16) std::uint16_t indexes[kCharactersPerPass + 8];
    std::size_t i = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t used = FindDoubleByteCharacters(in + i, size - i, tables.leadFlags, indexes, count);
        out = WriteUtf8Forms(indexes, count, tables.utf8OfUnits, out);
        i += used;
        if (used == 0 || count + 32 <= kCharactersPerPass) break;
    }
    return {i, out};
}

// The byte of every continuation byte's character from the eight rows of a Latin-1 table.
CORVANE_SSE inline __m128i LookUpLatin1(const Latin1Table& table, __m128i row, __m128i column) {
    __m128i mapped = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i rowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(table.rows[r]));
        const __m128i inRow = _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(r)));
        mapped = _mm_or_si128(mapped, _mm_and_si128(inRow, _mm_shuffle_epi8(rowTable, column)));
    }
    return mapped;
}

// Decodes whole 16-byte blocks while they hold only ASCII and complete C2/C3
// sequences (a lead in the last byte is left for the next block). With plain,
// table is the marked one: the plain bytes are written and the marks counted
// in lost.
CORVANE_SSE inline Progress DecodeLatin1(const unsigned char* in, std::size_t size, unsigned char* out,
                                         const Latin1Table& table, const Latin1Table* plain = nullptr) {
    std::size_t lost = 0;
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
        __m128i mapped = LookUpLatin1(table, row, column);
        if (plain != nullptr) {
            const __m128i plainMapped = LookUpLatin1(*plain, row, column);
            const __m128i zero = _mm_setzero_si128();
            const __m128i marks = _mm_andnot_si128(_mm_cmpeq_epi8(plainMapped, zero),
                                                   _mm_and_si128(isContinuation, _mm_cmpeq_epi8(mapped, zero)));
            lost += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(marks))));
            mapped = plainMapped;
        }
        const __m128i bytes =
            _mm_or_si128(_mm_and_si128(isContinuation, mapped), _mm_andnot_si128(isContinuation, block));

        // Drop the lead bytes, eight positions at a time.
        const unsigned keep = ~leads & 0xFFFF;
        out = StoreKept(bytes, keep & 0xFF, out);
        out = StoreKept(_mm_srli_si128(bytes, 8), keep >> 8, out);
        i += (leads & 0x8000) ? 15 : 16;
    }
    return {i, out, lost};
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

CORVANE_SSE inline TwoByteBlock CheckTwoByteBlock(const unsigned char* in) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
    // As signed bytes, continuation bytes 80-BF are -128..-65 and leads C2-DF are -62..-33.
    const unsigned continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(-64))));
    const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(-63)), _mm_cmplt_epi8(block, _mm_set1_epi8(-32)))));
    if ((continuations | leads) != high || continuations != ((leads << 1) & 0xFFFF)) return {0, 0};
    return {(leads & 0x8000) ? 15u : 16u, leads};
}

// Blocks of ASCII and two-byte sequences of any script, one table lookup a
// byte without branches: the pair table gives the byte for a continuation
// byte and its lead, and for an ASCII byte; a lead byte writes a byte that
// the next one overwrites.
// With countingPairTable (see PageTables), the plain bytes are written and
// the marks counted in lost.
CORVANE_SSE inline Progress DecodeTwoByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                          const std::uint8_t* pairTable,
                                          const std::uint16_t* countingPairTable = nullptr) {
    std::size_t i = 0;
    std::size_t lost = 0;
    while (size - i >= 16) {
        const TwoByteBlock block = CheckTwoByteBlock(in + i);
        if (block.length == 0) break;
        unsigned previous = 0;
        if (countingPairTable != nullptr) {
            for (unsigned k = 0; k < block.length; ++k) {
                const unsigned current = in[i + k];
                const unsigned entry = countingPairTable[previous << 8 | current];
                const unsigned kept = 1 - ((block.leadMask >> k) & 1);
                *out = static_cast<unsigned char>(entry);
                lost += kept & (entry >> 8);
                out += kept;
                previous = current;
            }
        } else {
            for (unsigned k = 0; k < block.length; ++k) {
                const unsigned current = in[i + k];
                *out = pairTable[previous << 8 | current];
                out += 1 - ((block.leadMask >> k) & 1);
                previous = current;
            }
        }
        i += block.length;
    }
    return {i, out, lost};
}

// Encodes whole 16-byte blocks of a single-byte code page as UTF-8 while every
// byte is ASCII or stands for the character of the same number.
CORVANE_SSE inline Progress EncodeLatin1(const unsigned char* in, std::size_t size, unsigned char* out,
                                         const Latin1Identity& identity) {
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
        out = StoreKept(low, keepLow & 0xFF, out);
        out = StoreKept(_mm_srli_si128(low, 8), keepLow >> 8, out);
        out = StoreKept(upper, keepUpper & 0xFF, out);
        out = StoreKept(_mm_srli_si128(upper, 8), keepUpper >> 8, out);
        i += 16;
    }
    return {i, out};
}

// The steps as the kernel tables take them.
CORVANE_SSE inline Progress CopyAsciiStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                          const PageTables&) {
    return CopyAscii(in, size, out);
}
CORVANE_SSE inline Progress NarrowAsciiStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                            const PageTables&) {
    return NarrowAscii(in, size, out);
}
CORVANE_SSE inline Progress NarrowDoubleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                                 const PageTables& tables) {
    return NarrowDoubleByte(in, size, out, tables.words);
}
CORVANE_SSE inline Progress EncodeLatin1Step(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    return EncodeLatin1(in, size, out, *tables.latin1Identity);
}
// Latin-1 blocks (and ASCII ones), then blocks of any two-byte sequences,
// for as long as one of them takes a block; then the ASCII start of the block
// neither takes.
CORVANE_SSE inline Progress DecodeSingleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                                 const PageTables& tables) {
    std::size_t i = 0;
    std::size_t lost = 0;
    for (;;) {
        const std::size_t start = i;
        Progress progress = DecodeLatin1(in + i, size - i, out, *tables.latin1, tables.plainLatin1);
        i += progress.read;
        lost += progress.lost;
        progress = DecodeTwoByte(in + i, size - i, progress.out, tables.pairTable, tables.countingPairTable);
        i += progress.read;
        lost += progress.lost;
        out = progress.out;
        if (i == start) break;
    }
    const Progress ascii = CopyAscii(in + i, size - i, out);
    return {i + ascii.read, ascii.out, lost};
}

#endif

}  // namespace corvane::engine::simd::sse
