#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_io.h"

// Which code page a file is in, found from its first bytes (uchardet), among
// the code pages the conversions have.
namespace corvane::engine {

// Detection reads at most this much of a file, so memory stays flat however
// large the file.
inline constexpr std::size_t kDetectionPrefixSize = 64 * 1024;

// The fewest bytes outside ASCII a prefix must hold for its code page to be
// named: with fewer, the guesses go wrong too often (see the accuracy test).
inline constexpr std::size_t kDetectionMinimumHighBytes = 4;

struct Detection {
    enum class Kind {
        CodePage,     // text in codePage
        Utf8OrAscii,  // well-formed UTF-8, plain ASCII included, or empty: nothing to convert
        Unsure,       // reason says why
    };
    Kind kind = Kind::Unsure;
    unsigned codePage = 0;
    std::string reason;  // e.g. "cannot tell its code page", "found KOI8-R, not one of the code pages here"
};

// False where the build has no detection library (the Windows build).
bool CodePageDetectionAvailable();

// prefix: the first bytes of a file; complete: they are the whole file (when
// not, a character cut off at the end of prefix is no fault).
// Throws std::runtime_error where detection is not available.
Detection DetectCodePage(std::string_view prefix, bool complete);
// The same with another least number of bytes outside ASCII (for measuring).
Detection DetectCodePage(std::string_view prefix, bool complete, std::size_t minimumHighBytes);

// Reads up to kDetectionPrefixSize bytes of input from its start and leaves
// it at its start again. Throws platform::FileError when it cannot be read.
Detection DetectCodePage(platform::InputFile& input);

}  // namespace corvane::engine
