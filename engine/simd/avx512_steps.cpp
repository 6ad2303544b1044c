#include <algorithm>
#include <array>

#include "engine/simd/sse_blocks.h"
#include "engine/simd/steps.h"

#if defined(__x86_64__)
// GCC 12 warns about the deliberately undefined vectors inside its own
// AVX-512 intrinsics (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define CORVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

// The AVX-512 kernel (BW, VBMI, VBMI2): 64-byte blocks. The code page's byte
// for a character is looked up in rows of 64: one vector permute picks the
// bytes of every character of a row in a block, and real text uses few rows
// at a time (a script and some punctuation).
namespace corvane::engine::simd {

#if defined(__x86_64__)

namespace {

bool Avx512Supported() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

// Byte indexes for the permutes below, made at compile time.
template <class Make>
constexpr std::array<std::uint8_t, 64> Indexes(Make make) {
    std::array<std::uint8_t, 64> indexes{};
    for (unsigned lane = 0; lane < 64; ++lane) indexes[lane] = static_cast<std::uint8_t>(make(lane));
    return indexes;
}

// Lane p takes the byte of lane p - 1 or p - 2 (lanes 0 and 1 are never used).
alignas(64) constexpr auto kPrevious1 = Indexes([](unsigned lane) { return (lane + 63) % 64; });
alignas(64) constexpr auto kPrevious2 = Indexes([](unsigned lane) { return (lane + 62) % 64; });
// Lane p takes the byte of lane p + 1 (lane 63 is never used).
alignas(64) constexpr auto kNext1 = Indexes([](unsigned lane) { return (lane + 1) % 64; });
// Each byte of a 32-bit lane gets the lane's top byte (the length of a UTF-8
// form in utf8OfUnits), and the byte's place in its lane.
alignas(64) constexpr auto kLengthOfLane = Indexes([](unsigned lane) { return (lane & ~3u) + 3; });
alignas(64) constexpr auto kPlaceInLane = Indexes([](unsigned lane) { return lane & 3u; });
// Lane 3i + k of the first 48 takes lane 16k + i: the first, second and third
// UTF-8 bytes of 16 characters interleaved; kTriples gives lane i, kSlot k.
alignas(64) constexpr auto kInterleave = Indexes([](unsigned lane) {
    return lane < 48 ? 16 * (lane % 3) + lane / 3 : 0;
});
alignas(64) constexpr auto kTriples = Indexes([](unsigned lane) { return lane < 48 ? lane / 3 : 0; });
alignas(64) constexpr auto kSlot = Indexes([](unsigned lane) { return lane < 48 ? lane % 3 : 3; });

CORVANE_AVX512 inline __m512i Load(const void* address) { return _mm512_loadu_si512(address); }
CORVANE_AVX512 inline void Store(void* address, __m512i value) { _mm512_storeu_si512(address, value); }

// A 64-byte block of UTF-8 made of ASCII and well-formed two- and three-byte
// sequences (no overlong E0 80-9F, no surrogates ED A0-BF), up to a character
// that the end of the block cuts (length 61 to 64, see sse::LengthBeforeCut).
// ok is false when the block holds anything else.
struct Utf8Block {
    bool ok;
    unsigned length;
    std::uint64_t high;   // bytes 80-FF
    std::uint64_t last2;  // the last bytes of two-byte sequences
    std::uint64_t last3;  // the last bytes of three-byte sequences
    std::uint64_t keep;   // ASCII and last bytes: one per character
};

CORVANE_AVX512 inline Utf8Block CheckUtf8Block(const unsigned char* at) {
    const __m512i block = Load(at);
    const std::uint64_t high = _mm512_movepi8_mask(block);
    const std::uint64_t continuations = _mm512_cmplt_epi8_mask(block, _mm512_set1_epi8(-64));
    const std::uint64_t leads2 =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(block, _mm512_set1_epi8(static_cast<char>(0xC2))), _mm512_set1_epi8(30));
    const std::uint64_t leads3 =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(block, _mm512_set1_epi8(static_cast<char>(0xE0))), _mm512_set1_epi8(16));
    // After E0 the next byte is A0-BF, after ED 80-9F: below A0 is overlong, above a surrogate.
    const std::uint64_t afterE0 = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(0xE0))) << 1;
    const std::uint64_t afterED = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(0xED))) << 1;
    const std::uint64_t belowA0 = _mm512_cmplt_epu8_mask(block, _mm512_set1_epi8(static_cast<char>(0xA0)));
    const std::uint64_t outOfRange = (afterE0 & belowA0) | (afterED & ~belowA0);
    // A character cut by the end of the block waits for the next one.
    const unsigned length = sse::LengthBeforeCut(at, 64);
    const std::uint64_t inLength = ~std::uint64_t{0} >> (64 - length);
    // Exactly the continuation bytes that the leads before the cut announce.
    const std::uint64_t expected = (leads2 & inLength) << 1 | (leads3 & inLength) << 1 | (leads3 & inLength) << 2;
    const bool ok = (continuations | leads2 | leads3) == high && (continuations & inLength) == expected &&
                    (outOfRange & inLength) == 0;
    const std::uint64_t last2 = (leads2 & inLength) << 1;
    const std::uint64_t last3 = (leads3 & inLength) << 2;
    return {ok, length, high, last2, last3, (~high | last2 | last3) & inLength};
}

// Writes the block (all of it) and returns how many bytes from its start are ASCII.
CORVANE_AVX512 inline unsigned CopyAsciiStart(__m512i block, std::uint64_t high, unsigned char* out) {
    Store(out, block);
    return static_cast<unsigned>(_tzcnt_u64(high));
}

// Four leads in a row hold the letters of most Latin-script text: C2-C5
// (U+0080-U+017F) or C3-C6 (Vietnamese, which adds U+0180-U+01BF). The first
// of the two that holds every lead set in leads (not 0) of the block at `at`,
// or 0 for neither. A block of another script mostly shows it in its first
// lead, which costs that block a byte compare only.
CORVANE_AVX512 inline unsigned FourLeadsOf(const unsigned char* at, __m512i block, std::uint64_t leads) {
    if (at[_tzcnt_u64(leads)] > 0xC6) return 0;
    for (const unsigned firstLead : {0xC2u, 0xC3u}) {
        const __m512i offset = _mm512_sub_epi8(block, _mm512_set1_epi8(static_cast<char>(firstLead)));
        if ((leads & ~_mm512_cmplt_epu8_mask(offset, _mm512_set1_epi8(4))) == 0) return firstLead;
    }
    return 0;
}

// The byte for each continuation byte after a lead firstLead to firstLead + 3:
// the four leads' rows, 256 entries, in two permutes of 128 and a blend on the
// index's top bit, for every lead of the block at once (row by row, each row
// waited for the compare of the one before).
CORVANE_AVX512 inline __m512i LookUpFourRows(const SingleByteRows& rows, unsigned firstLead, __m512i before1,
                                             __m512i block) {
    // (lead - firstLead) << 6 | (byte & 0x3F); the shift of 16-bit lanes
    // carries bits into the byte above, which the mask clears.
    const __m512i fromFirst = _mm512_sub_epi8(before1, _mm512_set1_epi8(static_cast<char>(firstLead)));
    const __m512i index = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(fromFirst, 6), _mm512_set1_epi8(-64)),
                                          _mm512_and_si512(block, _mm512_set1_epi8(0x3F)));
    const std::uint8_t* table = rows.units[firstLead & 0x1F];
    const __m512i low = _mm512_permutex2var_epi8(Load(table), index, Load(table + 64));
    const __m512i high = _mm512_permutex2var_epi8(Load(table + 128), index, Load(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// Counting: rows are the marked ones and plainRows give the bytes written;
// lost counts the characters whose marked byte is a mark (zero) and whose
// plain one is not, in the same lookups.
template <bool Counting>
CORVANE_AVX512 std::size_t DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char*& outEnd,
                                            const SingleByteRows& rows, const SingleByteRows* plainRows,
                                            std::size_t& lost) {
    unsigned char* out = outEnd;  // local: stores through it could alias the caller's pointer
    const __m512i previous1 = Load(kPrevious1.data());
    const __m512i previous2 = Load(kPrevious2.data());
    std::size_t i = 0;
    while (size - i >= 64) {
        const __m512i block = Load(in + i);
        if (_mm512_movepi8_mask(block) == 0) {
            Store(out, block);
            out += 64;
            i += 64;
            continue;
        }
        const Utf8Block shape = CheckUtf8Block(in + i);
        if (!shape.ok) {
            const unsigned ascii = CopyAsciiStart(block, shape.high, out);
            out += ascii;
            i += ascii;
            break;
        }
        const __m512i before1 = _mm512_permutexvar_epi8(previous1, block);
        const __m512i before2 = _mm512_permutexvar_epi8(previous2, block);
        // Rows go in pairs (2k, 2k + 1), one permute of 128 entries for both:
        // the low bit of the byte before the last picks the row of the pair.
        const __m512i pairOf1 = _mm512_and_si512(before1, _mm512_set1_epi8(static_cast<char>(0xFE)));
        const __m512i index = _mm512_or_si512(_mm512_and_si512(block, _mm512_set1_epi8(0x3F)),
                                              _mm512_slli_epi16(_mm512_and_si512(before1, _mm512_set1_epi8(1)), 6));
        __m512i bytes = block;
        std::uint64_t left = shape.last2 | shape.last3;
        if (shape.last2 != 0) {
            if (const unsigned firstLead = FourLeadsOf(in + i, block, shape.last2 >> 1); firstLead != 0) {
                const __m512i looked = LookUpFourRows(rows, firstLead, before1, block);
                if constexpr (Counting) {
                    const __m512i plain = LookUpFourRows(*plainRows, firstLead, before1, block);
                    const std::uint64_t marks =
                        _mm512_mask_cmpeq_epi8_mask(shape.last2, looked, _mm512_setzero_si512()) &
                        _mm512_test_epi8_mask(plain, plain);
                    lost += static_cast<std::size_t>(_mm_popcnt_u64(marks));
                    bytes = _mm512_mask_blend_epi8(shape.last2, bytes, plain);
                } else {
                    bytes = _mm512_mask_blend_epi8(shape.last2, bytes, looked);
                }
                left = shape.last3;
            }
        }
        while (left != 0) {
            const unsigned at = static_cast<unsigned>(_tzcnt_u64(left));
            const unsigned char byte1 = in[i + at - 1];
            const __m512i pair1 = _mm512_set1_epi8(static_cast<char>(byte1 & 0xFE));
            std::uint64_t same;
            unsigned row;
            if (((shape.last2 >> at) & 1) != 0) {
                same = _mm512_cmpeq_epi8_mask(pairOf1, pair1) & shape.last2;
                row = byte1 & 0x1E;
            } else {
                const unsigned char byte0 = in[i + at - 2];
                same = _mm512_cmpeq_epi8_mask(pairOf1, pair1) &
                       _mm512_cmpeq_epi8_mask(before2, _mm512_set1_epi8(static_cast<char>(byte0))) & shape.last3;
                row = (byte0 & 0x0Fu) << 6 | (byte1 & 0x3Eu);
            }
            const __m512i looked = _mm512_permutex2var_epi8(Load(rows.units[row]), index, Load(rows.units[row + 1]));
            if constexpr (Counting) {
                const __m512i plain =
                    _mm512_permutex2var_epi8(Load(plainRows->units[row]), index, Load(plainRows->units[row + 1]));
                const std::uint64_t marks = _mm512_mask_cmpeq_epi8_mask(same, looked, _mm512_setzero_si512()) &
                                            _mm512_test_epi8_mask(plain, plain);
                lost += static_cast<std::size_t>(_mm_popcnt_u64(marks));
                bytes = _mm512_mask_blend_epi8(same, bytes, plain);
            } else {
                bytes = _mm512_mask_blend_epi8(same, bytes, looked);
            }
            left &= ~same;
        }
        Store(out, _mm512_maskz_compress_epi8(shape.keep, bytes));
        out += _mm_popcnt_u64(shape.keep);
        i += shape.length;
    }
    outEnd = out;
    return i;
}

// UTF-8 of ASCII and well-formed two- and three-byte sequences to UTF-16
// units, at most kUnitsPerCall of them (each call writes up to 32 units past
// its count), for the double-byte code pages, which then look each unit up.
// Takes no ASCII prefix of a failing block.
constexpr std::size_t kUnitsPerCall = 1024;

CORVANE_AVX512 std::size_t DecodeUtf8Units(const unsigned char* in, std::size_t size, char16_t* units,
                                           std::size_t& unitCount) {
    const __m512i previous1 = Load(kPrevious1.data());
    const __m512i previous2 = Load(kPrevious2.data());
    const __m512i low6 = _mm512_set1_epi16(0x3F);
    std::size_t i = 0;
    std::size_t count = 0;
    while (size - i >= 64 && count + 64 <= kUnitsPerCall) {
        const __m512i block = Load(in + i);
        const Utf8Block shape = CheckUtf8Block(in + i);
        if (!shape.ok) break;
        const __m512i before1 = _mm512_permutexvar_epi8(previous1, block);
        const __m512i before2 = _mm512_permutexvar_epi8(previous2, block);
        // Each half of 32 bytes as 16-bit lanes: the character that ends in a
        // lane from that byte and the one or two before it.
        for (unsigned half = 0; half < 2; ++half) {
            const auto lanes = static_cast<std::uint32_t>(shape.keep >> (32 * half));
            const auto twoByte = static_cast<std::uint32_t>(shape.last2 >> (32 * half));
            const auto threeByte = static_cast<std::uint32_t>(shape.last3 >> (32 * half));
            const __m512i byte0 =
                _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(block) : _mm512_extracti64x4_epi64(block, 1));
            const __m512i byte1 = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(before1)
                                                                 : _mm512_extracti64x4_epi64(before1, 1));
            const __m512i byte2 = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(before2)
                                                                 : _mm512_extracti64x4_epi64(before2, 1));
            const __m512i tail = _mm512_and_si512(byte0, low6);
            const __m512i two =
                _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(byte1, _mm512_set1_epi16(0x1F)), 6), tail);
            const __m512i three = _mm512_or_si512(
                _mm512_or_si512(_mm512_slli_epi16(byte2, 12), _mm512_slli_epi16(_mm512_and_si512(byte1, low6), 6)),
                tail);
            __m512i unit = _mm512_mask_blend_epi16(twoByte, byte0, two);
            unit = _mm512_mask_blend_epi16(threeByte, unit, three);
            _mm512_storeu_si512(units + count, _mm512_maskz_compress_epi16(lanes, unit));
            count += static_cast<std::size_t>(_mm_popcnt_u32(lanes));
        }
        i += shape.length;
    }
    unitCount = count;
    return i;
}

CORVANE_AVX512 std::size_t EncodeSingleByte(const unsigned char* in, std::size_t size, unsigned char*& outEnd,
                                            const Utf8Forms& forms) {
    unsigned char* out = outEnd;
    const __m512i firstLow = Load(forms.first), firstHigh = Load(forms.first + 64);
    const __m512i secondLow = Load(forms.second), secondHigh = Load(forms.second + 64);
    const __m512i thirdLow = Load(forms.third), thirdHigh = Load(forms.third + 64);
    const __m512i lengthLow = Load(forms.length), lengthHigh = Load(forms.length + 64);
    const __m512i interleave = Load(kInterleave.data());
    const __m512i triples = Load(kTriples.data());
    const __m512i slot = Load(kSlot.data());
    std::size_t i = 0;
    while (size - i >= 16) {
        if (size - i >= 64) {
            const __m512i block = Load(in + i);
            if (_mm512_movepi8_mask(block) == 0) {
                Store(out, block);
                out += 64;
                i += 64;
                continue;
            }
        }
        // 16 bytes at a time: each gives its UTF-8 form's three bytes and its
        // length; the forms are laid out three lanes a byte and the unused
        // lanes dropped.
        const __m512i block = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __mmask64 high = _mm512_movepi8_mask(block);
        const __m512i first = _mm512_mask_blend_epi8(high, block, _mm512_permutex2var_epi8(firstLow, block, firstHigh));
        const __m512i second = _mm512_permutex2var_epi8(secondLow, block, secondHigh);
        const __m512i third = _mm512_permutex2var_epi8(thirdLow, block, thirdHigh);
        const __m512i lengths =
            _mm512_mask_blend_epi8(high, _mm512_set1_epi8(1), _mm512_permutex2var_epi8(lengthLow, block, lengthHigh));
        __m512i forms3 = _mm512_inserti32x4(first, _mm512_castsi512_si128(second), 1);
        forms3 = _mm512_inserti32x4(forms3, _mm512_castsi512_si128(third), 2);
        const __m512i laidOut = _mm512_permutexvar_epi8(interleave, forms3);
        const std::uint64_t keep = _mm512_cmpgt_epu8_mask(_mm512_permutexvar_epi8(triples, lengths), slot);
        Store(out, _mm512_maskz_compress_epi8(keep, laidOut));
        out += _mm_popcnt_u64(keep);
        i += 16;
    }
    outEnd = out;
    return i;
}

// Counting: as for DecodeSingleByte; a block that holds a surrogate is left
// to the plain loops then (a pair is one character, a lone one ill-formed).
template <bool Counting>
CORVANE_AVX512 std::size_t NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char*& outEnd,
                                            const SingleByteRows& rows, const SingleByteRows* plainRows,
                                            std::size_t& lost) {
    // Text that needs more rows than this in 64 units is not text of one
    // script: the unit-by-unit path is faster there.
    constexpr unsigned kMostRows = 8;
    unsigned char* out = outEnd;
    std::size_t i = 0;
    while (size - i >= 128) {
        const __m512i unitsLow = Load(in + i);
        const __m512i unitsHigh = Load(in + i + 64);
        const std::uint64_t beyondAscii = _mm512_cmpgt_epu16_mask(unitsLow, _mm512_set1_epi16(0x7F)) |
                                          std::uint64_t{_mm512_cmpgt_epu16_mask(unitsHigh, _mm512_set1_epi16(0x7F))}
                                              << 32;
        const __m512i lowBytes = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(unitsLow)),
                                                    _mm512_cvtepi16_epi8(unitsHigh), 1);
        __m512i bytes = lowBytes;
        if constexpr (Counting) {
            const __m512i surrogateTop = _mm512_set1_epi16(static_cast<short>(0xD800));
            const __m512i topBits = _mm512_set1_epi16(static_cast<short>(0xF800));
            if ((_mm512_cmpeq_epi16_mask(_mm512_and_si512(unitsLow, topBits), surrogateTop) |
                 _mm512_cmpeq_epi16_mask(_mm512_and_si512(unitsHigh, topBits), surrogateTop)) != 0) {
                break;
            }
        }
        if (beyondAscii != 0) {
            const __m512i rowsLow = _mm512_srli_epi16(unitsLow, 6);
            const __m512i rowsHigh = _mm512_srli_epi16(unitsHigh, 6);
            // The rows first, then their lookups: a block of too many rows
            // (which the plain loops take) costs no lookups.
            unsigned rowOf[kMostRows];
            std::uint64_t unitsOf[kMostRows];
            std::uint64_t left = beyondAscii;
            unsigned used = 0;
            for (; left != 0 && used < kMostRows; ++used) {
                const unsigned at = static_cast<unsigned>(_tzcnt_u64(left));
                rowOf[used] = (in[i + 2 * at] | in[i + 2 * at + 1] << 8) >> 6;
                const __m512i wanted = _mm512_set1_epi16(static_cast<short>(rowOf[used]));
                unitsOf[used] = _mm512_cmpeq_epi16_mask(rowsLow, wanted) |
                                std::uint64_t{_mm512_cmpeq_epi16_mask(rowsHigh, wanted)} << 32;
                left &= ~unitsOf[used];
            }
            if (left != 0) break;
            for (unsigned k = 0; k < used; ++k) {
                const std::uint64_t same = unitsOf[k];
                if constexpr (Counting) {
                    const __m512i marked = _mm512_permutexvar_epi8(lowBytes, Load(rows.units[rowOf[k]]));
                    const __m512i plain = _mm512_permutexvar_epi8(lowBytes, Load(plainRows->units[rowOf[k]]));
                    const std::uint64_t marks = _mm512_mask_cmpeq_epi8_mask(same, marked, _mm512_setzero_si512()) &
                                                _mm512_test_epi8_mask(plain, plain);
                    lost += static_cast<std::size_t>(_mm_popcnt_u64(marks));
                    bytes = _mm512_mask_mov_epi8(bytes, same, plain);
                } else {
                    bytes = _mm512_mask_permutexvar_epi8(bytes, same, lowBytes, Load(rows.units[rowOf[k]]));
                }
            }
        }
        Store(out, bytes);
        out += 64;
        i += 128;
    }
    outEnd = out;
    return i;
}

CORVANE_AVX512 unsigned char* WriteDoubleByteUnits(const unsigned char* units, std::size_t count, unsigned char* out,
                                                   const std::uint16_t* words) {
    std::size_t k = 0;
    while (k + 16 <= count) {
        // 32 units below 0x80 (the ASCII of markup and names) are their own bytes.
        if (k + 32 <= count) {
            const __m512i ascii = Load(units + 2 * k);
            if (_mm512_cmpgt_epu16_mask(ascii, _mm512_set1_epi16(0x7F)) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(ascii));
                out += 32;
                k += 32;
                continue;
            }
        }
        const __m512i indexes =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 2 * k)));
        const __m256i bytes = _mm512_cvtepi32_epi16(_mm512_i32gather_epi32(indexes, words, 2));
        // Both bytes of a word that has a high byte; the low byte alone otherwise.
        const std::uint32_t wide = _mm256_cmpgt_epu16_mask(bytes, _mm256_set1_epi16(0xFF));
        const std::uint32_t keep = 0x55555555u | _pdep_u32(wide, 0xAAAAAAAAu);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_maskz_compress_epi8(keep, bytes));
        out += _mm_popcnt_u32(keep);
        k += 16;
    }
    for (; k < count; ++k) {
        const std::uint16_t word = words[units[2 * k] | units[2 * k + 1] << 8];
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        out += 1 + (word > 0xFF);
    }
    return out;
}

// The characters of 64-byte blocks of a double-byte page as indexes of the
// units table (a single byte b, or lead << 8 | trail), at most kUnitsPerCall
// of them (each block writes up to 32 past the count); returns the bytes used
// and sets count. A block's lead bytes come from the page's lead flags (one
// permute for all 64 bytes) and the parity of runs of bytes that can lead:
// after a byte that cannot lead a character starts, and in a run of bytes
// that can, every other byte from the run's start is a lead. A lead before a
// zero byte stands alone (its index lead << 8 is the default character); a
// lead in the last byte waits for the next block. Stops at an ASCII block.
// The block starts a character.
CORVANE_AVX512 std::size_t FindDoubleByteCharacters(const unsigned char* in, std::size_t size,
                                                    const std::uint8_t* leadFlags, std::uint16_t* indexes,
                                                    std::size_t& indexCount) {
    constexpr std::uint64_t kEven = 0x5555555555555555u;
    const __m512i flagsLow = Load(leadFlags);
    const __m512i flagsHigh = Load(leadFlags + 64);
    const __m512i next1 = Load(kNext1.data());
    std::size_t count = 0;
    std::size_t i = 0;
    while (size - i >= 64 && count + 64 <= kUnitsPerCall) {
        const __m512i block = Load(in + i);
        const std::uint64_t high = _mm512_movepi8_mask(block);
        if (high == 0) break;  // ASCII blocks are copied as they are
        // The flag of byte b is entry b & 0x7F of the 128; ASCII bytes are masked off.
        const std::uint64_t canLead = _mm512_movepi8_mask(_mm512_permutex2var_epi8(flagsLow, block, flagsHigh)) & high;
        const std::uint64_t runStarts = canLead & ~(canLead << 1);
        const std::uint64_t runsFromEven = canLead & ~(canLead + (runStarts & kEven));
        std::uint64_t leads = (runsFromEven & kEven) | (canLead & ~runsFromEven & ~kEven);
        const unsigned length = (leads >> 63) != 0 ? 63 : 64;
        const std::uint64_t inLength = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << 63) - 1;
        leads &= inLength;
        const std::uint64_t zeros = _mm512_cmpeq_epi8_mask(block, _mm512_setzero_si512());
        const std::uint64_t starts = ~((leads << 1) & ~zeros) & inLength;
        const __m512i next = _mm512_permutexvar_epi8(next1, block);
        for (unsigned half = 0; half < 2; ++half) {
            const __m512i first =
                _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(block) : _mm512_extracti64x4_epi64(block, 1));
            const __m512i second =
                _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(next) : _mm512_extracti64x4_epi64(next, 1));
            const auto leadLanes = static_cast<std::uint32_t>(leads >> (32 * half));
            const auto startLanes = static_cast<std::uint32_t>(starts >> (32 * half));
            const __m512i index =
                _mm512_mask_blend_epi16(leadLanes, first, _mm512_or_si512(_mm512_slli_epi16(first, 8), second));
            _mm512_storeu_si512(indexes + count, _mm512_maskz_compress_epi16(startLanes, index));
            count += static_cast<std::size_t>(_mm_popcnt_u32(startLanes));
        }
        i += length;
    }
    indexCount = count;
    return i;
}

// Double-byte Encode: ASCII blocks are copied; the characters of other
// blocks are found in vectors, then their UTF-8 forms fetched 16 at a time by a gather and packed by their
// lengths (the top byte of each form).
CORVANE_AVX512 Progress EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char* out,
                                         const PageTables& tables) {
    alignas(64) std::uint16_t indexes[kUnitsPerCall + 32];
    const __m512i lengthOfLane = Load(kLengthOfLane.data());
    const __m512i placeInLane = Load(kPlaceInLane.data());
    const auto* forms = reinterpret_cast<const int*>(tables.utf8OfUnits);
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        for (; size - i >= 64; i += 64, out += 64) {
            const __m512i block = Load(in + i);
            if (_mm512_movepi8_mask(block) != 0) break;
            Store(out, block);
        }
        std::size_t count = 0;
        const std::size_t used = FindDoubleByteCharacters(in + i, size - i, tables.leadFlags, indexes, count);
        for (std::size_t k = 0; k < count; k += 16) {
            const __mmask16 lanes = count - k >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << (count - k)) - 1);
            const __m512i index =
                _mm512_cvtepu16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(indexes + k)));
            const __m512i utf8 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, forms, 4);
            const std::uint64_t keep = _mm512_cmpgt_epu8_mask(_mm512_shuffle_epi8(utf8, lengthOfLane), placeInLane);
            Store(out, _mm512_maskz_compress_epi8(keep, utf8));
            out += _mm_popcnt_u64(keep);
        }
        i += used;
        if (i == start) break;
    }
    return {i, out};
}

// Text in a double-byte code page: whole blocks of one- to three-byte
// characters go to UTF-16, then each unit is looked up.
CORVANE_AVX512 Progress DecodeDoubleByteUnits(const unsigned char* in, std::size_t size, unsigned char* out,
                                              const PageTables& tables) {
    char16_t units[kUnitsPerCall + 32];
    std::size_t i = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t used = DecodeUtf8Units(in + i, size - i, units, count);
        out = WriteDoubleByteUnits(reinterpret_cast<const unsigned char*>(units), count, out, tables.words);
        i += used;
        if (used == 0 || count + 64 <= kUnitsPerCall) break;
    }
    return {i, out};
}

// The steps as the kernel table takes them.
// On the marked tables, with their plain rows at hand, it writes the plain
// bytes and counts the losses itself (Progress::lost).
CORVANE_AVX512 Progress DecodeSingleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    std::size_t lost = 0;
    if (tables.plainRows != nullptr) {
        const std::size_t read = DecodeSingleByte<true>(in, size, out, *tables.rows, tables.plainRows, lost);
        return {read, out, lost};
    }
    const std::size_t read = DecodeSingleByte<false>(in, size, out, *tables.rows, nullptr, lost);
    return {read, out};
}
CORVANE_AVX512 Progress EncodeSingleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    const std::size_t read = EncodeSingleByte(in, size, out, *tables.forms);
    return {read, out};
}
CORVANE_AVX512 Progress NarrowSingleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    std::size_t lost = 0;
    if (tables.plainRows != nullptr) {
        const std::size_t read = NarrowSingleByte<true>(in, size, out, *tables.rows, tables.plainRows, lost);
        return {read, out, lost};
    }
    const std::size_t read = NarrowSingleByte<false>(in, size, out, *tables.rows, nullptr, lost);
    return {read, out};
}
// Every unit, in vector steps of 16 and the rest one by one.
CORVANE_AVX512 Progress NarrowDoubleByteStep(const unsigned char* in, std::size_t size, unsigned char* out,
                                             const PageTables& tables) {
    return {size & ~std::size_t{1}, WriteDoubleByteUnits(in, size / 2, out, tables.words)};
}

}  // namespace

const KernelSteps& Avx512Kernel() {
    static const KernelSteps kSteps{
        "avx512",
        Avx512Supported,
        sse::CopyAsciiStep,
        Chain<DecodeSingleByteStep, sse::DecodeSingleByteStep>,
        Chain<sse::CopyAsciiStep, DecodeDoubleByteUnits>,
        Chain<EncodeSingleByteStep, sse::CopyAsciiStep, sse::EncodeLatin1Step>,
        Chain<EncodeDoubleByte, sse::CopyAsciiStep>,
        sse::NarrowAsciiStep,
        Chain<NarrowSingleByteStep, sse::NarrowAsciiStep>,
        NarrowDoubleByteStep,
    };
    return kSteps;
}

#else

const KernelSteps& Avx512Kernel() {
    static constexpr KernelSteps kSteps{
        "avx512", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

#endif

}  // namespace corvane::engine::simd
