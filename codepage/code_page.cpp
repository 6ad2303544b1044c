/*
 * Converts between bytes in a code page and UTF-16 text, by table lookup for the built-in pages
 * and with an encoder or decoder object for UTF-8. Both conversions test for kUtf8CodePage before
 * asking CodePageTables, which throws for a number it has no tables for.
 */
#include "codepage/code_page.h"

#include <algorithm>
#include <stdexcept>

#include "codepage/code_page_data.h"
#include "codepage/utf8.h"

namespace corvane::codepage {
namespace {

std::u16string TableBytesToText(const CodePageData& page, std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    // Unsigned, since bytes from 0x80 up would become negative indexes where char is signed.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = in[i];
        const unsigned subtable = page.leadByteSubtable ? page.leadByteSubtable[byte] : 0;
        // Zero marks a byte that stands alone. Other values count from 1, so subtable 2 with trail
        // 0x41 reads entry (2 - 1) * 256 + 65 = 321.
        if (subtable == 0) {
            text.push_back(page.bytesToUnicode[byte]);
        } else if (i + 1 < size && in[i + 1] != 0) {
            // A lead byte takes the next byte as its trail unless that is a zero byte.
            text.push_back(page.doubleByteToUnicode[(subtable - 1) * 256 + in[++i]]);
        } else {
            // Reached for a lead byte at the end of the input or before a zero byte. The index
            // does not move past that zero, so it is converted on its own in the next round.
            text.push_back(page.unicodeDefaultChar);
        }
    }
    return text;
}

std::string TableTextToBytes(const CodePageData& page, std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * page.maxCharSize);
    for (const char16_t unit : text) {
        // The high byte picks the block and the low byte the entry: for U+0416, a block index of 3
        // gives 3 * 256 + 22 = 790. Each half of a surrogate pair is looked up by itself.
        const std::size_t entry = std::size_t{page.unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF);
        if (page.maxCharSize == 1) {
            bytes.push_back(static_cast<char>(page.unicodeToSingleByte[entry]));
            continue;
        }
        const std::uint16_t value = page.unicodeToDoubleByte[entry];
        // A value of 0x8140 is written as 0x81 then 0x40, while 0x41 is written as one byte.
        if (value > 0xFF) bytes.push_back(static_cast<char>(value >> 8));
        bytes.push_back(static_cast<char>(value & 0xFF));
    }
    return bytes;
}

}  // namespace

const std::vector<unsigned>& SupportedCodePages() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<unsigned> pages = [] {
        std::vector<unsigned> list;
        for (const CodePageData* page : BuiltInCodePages()) list.push_back(page->codePage);
        list.push_back(kUtf8CodePage);
        return list;
    }();
    return pages;
}

bool IsSupportedCodePage(unsigned codePage) {
    const auto& pages = SupportedCodePages();
    return std::find(pages.begin(), pages.end(), codePage) != pages.end();
}

const CodePageData& CodePageTables(unsigned codePage) {
    for (const CodePageData* page : BuiltInCodePages()) {
        if (page->codePage == codePage) return *page;
    }
    throw std::invalid_argument("Unsupported code page " + std::to_string(codePage));
}

std::u16string MultiByteToWideChar(unsigned codePage, std::string_view bytes) {
    if (codePage == kUtf8CodePage) {
        std::u16string text;
        text.reserve(bytes.size());
        Utf8Decoder decoder;
        decoder.Decode(bytes, [&](char16_t unit) { text.push_back(unit); });
        decoder.Finish([&](char16_t unit) { text.push_back(unit); });
        return text;
    }
    return TableBytesToText(CodePageTables(codePage), bytes);
}

std::string WideCharToMultiByte(unsigned codePage, std::u16string_view text) {
    if (codePage == kUtf8CodePage) {
        std::string bytes;
        // One UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair takes 4 for its two
        // units, within the 6 reserved.
        bytes.reserve(text.size() * 3);
        Utf8Encoder encoder;
        encoder.Encode(text, bytes);
        encoder.Finish(bytes);
        return bytes;
    }
    return TableTextToBytes(CodePageTables(codePage), text);
}

}  // namespace corvane::codepage
