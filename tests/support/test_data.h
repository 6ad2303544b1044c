#pragma once

#include <cstdint>
#include <random>
#include <string>

// Inputs shared by the conversion tests, the fuzz target's seeds and the benchmarks.
namespace corvane::testing {

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

inline std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

inline std::string RandomBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Mostly ASCII with a sprinkling of bytes from 0x80 up, the shape of text files
// that are in trouble: a non-ASCII byte every `spacing` bytes on average.
inline std::string MostlyAsciiBytes(std::mt19937& random, std::size_t size, unsigned spacing) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        const bool high = random() % spacing == 0;
        byte = static_cast<char>(high ? 0x80 + random() % 0x80 : 0x20 + random() % 0x5F);
    }
    return bytes;
}

// UTF-8 text of ASCII and two-byte characters, mostly from U+0080-U+00FF
// (the shape of Western European text), with a rare ill-formed byte.
inline std::string RandomLatinUtf8(std::mt19937& random, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        const unsigned kind = random() % 100;
        unsigned codePoint = 0x20 + random() % 0x5F;
        if (kind < 25)
            codePoint = 0x80 + random() % 0x80;
        else if (kind < 30)
            codePoint = 0x100 + random() % 0x700;
        if (kind == 99) {
            bytes.push_back(static_cast<char>(0x80 + random() % 0x80));
        } else if (codePoint < 0x80) {
            bytes.push_back(static_cast<char>(codePoint));
        } else {
            bytes.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return bytes;
}

}  // namespace corvane::testing
