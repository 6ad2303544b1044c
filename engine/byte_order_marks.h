#pragma once

#include <string>
#include <string_view>

#include "engine/conversions.h"

// Byte-order marks, by the user's choice: by default every conversion is
// Windows-exact and a mark is converted like any other character.
namespace corvane::engine {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16LeByteOrderMark = "\xFF\xFE";

// The mark Windows writes at the start of text in the encoding an operation
// reads: EF BB BF for Decode, FF FE for Unicode2Ansi; none for Encode.
std::string_view InputByteOrderMark(Operation operation);

// Drops a mark from the start of a stream given piece by piece. While the
// stream's first bytes could still be the mark they are held back; if they
// turn out not to be, they come out again in front of the next bytes.
class LeadingMarkStripper {
public:
    explicit LeadingMarkStripper(std::string_view mark) : mark_(mark), done_(mark.empty()) {}

    // The bytes to convert, in order: first `held`, then `rest`. Both stay
    // valid until the next call.
    struct Bytes {
        std::string_view held;
        std::string_view rest;
    };
    Bytes Take(std::string_view piece);
    Bytes Finish();  // at the end of the stream: what is still held back

    // How many bytes were dropped (the mark's length, or 0).
    std::size_t Dropped() const { return dropped_; }

private:
    std::string_view mark_;
    std::string held_;
    bool done_;
    std::size_t dropped_ = 0;
};

}  // namespace corvane::engine
