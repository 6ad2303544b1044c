#pragma once

#include <cstddef>
#include <cstdint>

// AVX-512 (BW, VBMI, VBMI2) steps between UTF-8 or UTF-16 and a code page
// whose bytes 00-7F are ASCII. The code page's byte for a character
// is looked up in rows of 64: one vector permute picks the bytes of every
// character of a row in a 64-byte block, and real text uses few rows at a
// time (a script and some punctuation). Callers ask Avx512Supported() first.
namespace corvane::engine::avx512 {

bool Avx512Supported();

// The code page's byte for every unit U+0000-U+FFFF, in rows of 64: row
// unit >> 6, column unit & 0x3F. In UTF-8 the column is the low six bits of a
// character's last byte, and the row comes from the bytes before it: lead & 0x1F
// for two-byte sequences, (lead & 0x0F) << 6 | (second & 0x3F) for three-byte ones.
struct SingleByteRows {
    alignas(64) std::uint8_t units[1024][64];
};

// The UTF-8 form of the bytes 80-FF of the code page, as three byte tables and
// a length (1 to 3) each.
struct Utf8Forms {
    alignas(64) std::uint8_t first[128];
    alignas(64) std::uint8_t second[128];
    alignas(64) std::uint8_t third[128];
    alignas(64) std::uint8_t length[128];
};

// Each step converts whole blocks from in[0, size) while they hold only what it
// handles, and returns the number of input bytes used (0 when the first block
// does not qualify). It stops at the first block that does not qualify after
// writing that block's leading ASCII. Steps may write up to 64 bytes past the
// output they produce.

// UTF-8 of ASCII and well-formed two- and three-byte sequences to the code page.
std::size_t DecodeSingleByte(const unsigned char* in, std::size_t size, unsigned char*& out,
                             const SingleByteRows& rows);

// UTF-8 of the same shape to UTF-16 units, at most kUnitsPerCall of them
// (each call writes up to 32 units past its count); for the double-byte code
// pages, which then look each unit up. Takes no ASCII prefix of a failing block.
inline constexpr std::size_t kUnitsPerCall = 1024;
std::size_t DecodeUtf8Units(const unsigned char* in, std::size_t size, char16_t* units, std::size_t& unitCount);

// Little-endian UTF-16 units (2 * count bytes) to a double-byte code page
// through a table of each unit's bytes (low byte first, high byte zero for a
// single byte; one entry more than units, as entries are read in pairs);
// returns the end. Writes up to 32 bytes past it.
unsigned char* WriteDoubleByteUnits(const unsigned char* units, std::size_t count, unsigned char* out,
                                    const std::uint16_t* words);

// A double-byte code page's bytes to UTF-8. leadFlags[b - 0x80] is 0x80 for
// a lead byte b, else 0; units holds the character of every single byte b at
// entry b, of every lead and trail at lead << 8 | trail, and the default
// character at lead << 8 (a lead before a zero byte), plus one entry more, as
// entries are read in pairs.
struct DoubleByteUnits {
    alignas(64) std::uint8_t leadFlags[128];
    const std::uint16_t* units;
};
std::size_t EncodeDoubleByte(const unsigned char* in, std::size_t size, unsigned char*& out,
                             const DoubleByteUnits& table);

// The code page's bytes to UTF-8.
std::size_t EncodeSingleByte(const unsigned char* in, std::size_t size, unsigned char*& out, const Utf8Forms& forms);

// Little-endian UTF-16 to the code page (every unit on its own; surrogates give
// what their row says). size is in bytes; returns bytes used (even).
std::size_t NarrowSingleByte(const unsigned char* in, std::size_t size, unsigned char*& out,
                             const SingleByteRows& rows);

}  // namespace corvane::engine::avx512
