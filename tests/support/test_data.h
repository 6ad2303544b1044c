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

}  // namespace corvane::testing
