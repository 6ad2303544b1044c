#pragma once

#include <cstdint>
#include <span>

// The conversion tables of one Windows code page, in the form the generator in
// tools/ writes them (codepage/generated/code_page_tables.cpp).
namespace corvane::codepage {

struct CodePageData {
    std::uint16_t codePage;
    std::uint8_t maxCharSize;          // 1: single-byte, 2: double-byte
    std::uint16_t unicodeDefaultChar;  // read for a lead byte with no trail byte
    bool asciiIsIdentity;              // bytes 0x00-0x7F and U+0000-U+007F map to each other

    // Bytes to text. A byte whose leadByteSubtable entry is non-zero is a lead
    // byte; its pairs are doubleByteToUnicode[(entry - 1) * 256 + trail].
    const std::uint16_t* bytesToUnicode;   // 256 entries
    const std::uint8_t* leadByteSubtable;  // 256 entries, null for single-byte pages
    const std::uint16_t* doubleByteToUnicode;

    // Text to bytes, in two levels: block unicodeBlockIndex[unit >> 8], entry
    // unit & 0xFF. Single-byte pages use unicodeToSingleByte; double-byte pages
    // use unicodeToDoubleByte, where a value above 0xFF is lead << 8 | trail.
    const std::uint16_t* unicodeBlockIndex;  // 256 entries
    const std::uint8_t* unicodeToSingleByte;
    const std::uint16_t* unicodeToDoubleByte;
};

// Every code page the program carries tables for, ordered by number.
std::span<const CodePageData* const> BuiltInCodePages();

// The tables of one code page; throws std::invalid_argument for one not built in.
const CodePageData& CodePageTables(unsigned codePage);

}  // namespace corvane::codepage
