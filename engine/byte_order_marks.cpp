/*
 * Picks the byte-order mark for an operation's input and strips it from a stream, matching across
 * pieces until a mismatch, a full match or Finish settles it.
 */
#include "engine/byte_order_marks.h"

#include <algorithm>

namespace corvane::engine {

std::string_view InputByteOrderMark(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return kUtf8ByteOrderMark;
        case Operation::Unicode2Ansi:
            return kUtf16LeByteOrderMark;
        case Operation::Encode:
            break;
    }
    return {};
}

LeadingMarkStripper::Bytes LeadingMarkStripper::Take(std::string_view piece) {
    if (done_) return {{}, piece};
    const std::size_t taken = std::min(mark_.size() - held_.size(), piece.size());
    held_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    // With the mark EF BB BF, pieces EF and then 41 come out as held EF 41 and an empty rest.
    if (!mark_.starts_with(held_)) {
        done_ = true;
        return {held_, piece};
    }
    if (held_.size() < mark_.size()) return {};
    done_ = true;
    dropped_ = mark_.size();
    held_.clear();
    return {{}, piece};
}

LeadingMarkStripper::Bytes LeadingMarkStripper::Finish() {
    if (done_) return {};
    done_ = true;
    // held_ must keep its bytes here, since the returned view points into it.
    return {held_, {}};
}

}  // namespace corvane::engine
