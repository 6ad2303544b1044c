#include "engine/byte_order_marks.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file_conversion.h"

namespace corvane::engine {
namespace {

// Feeds input cut at the given offsets and collects what comes out.
std::string Strip(std::string_view mark, std::string_view input, const std::vector<std::size_t>& cuts,
                  std::size_t* dropped = nullptr) {
    LeadingMarkStripper stripper(mark);
    std::string out;
    // Held bytes come from earlier pieces, so they must go before the rest.
    const auto append = [&out](LeadingMarkStripper::Bytes bytes) { out.append(bytes.held).append(bytes.rest); };
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        append(stripper.Take(input.substr(start, cut - start)));
        start = cut;
    }
    append(stripper.Take(input.substr(start)));
    // Releases a mark that was cut short: after EF BB alone, both bytes still belong to the
    // output.
    append(stripper.Finish());
    if (dropped != nullptr) *dropped = stripper.Dropped();
    return out;
}

TEST(LeadingMarkStripper, DropsOnlyALeadingMarkWhereverThePiecesEnd) {
    struct Case {
        Operation operation;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Operation::Decode, "\xEF\xBB\xBFtext", "text"},
        {Operation::Decode, "\xEF\xBB\xBF", ""},
        {Operation::Decode, "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only the first
        {Operation::Decode, "\xEF\xBB", "\xEF\xBB"},                        // a mark cut short stays
        {Operation::Decode, "\xEF\xBBX", "\xEF\xBBX"},
        {Operation::Decode, "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {Operation::Decode, "\xFF\xFEx", "\xFF\xFEx"},  // the other encoding's mark
        {Operation::Decode, "", ""},
        {Operation::Unicode2Ansi, std::string("\xFF\xFEh\0i\0", 6), std::string("h\0i\0", 4)},
        {Operation::Unicode2Ansi, "\xFF", "\xFF"},
        {Operation::Unicode2Ansi, "\xFE\xFF", "\xFE\xFF"},  // big-endian: not ours to drop
        {Operation::Encode, "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
    };
    for (const Case& c : cases) {
        const std::string_view mark = InputByteOrderMark(c.operation);
        // The empty test is needed because every string starts with an empty mark.
        const bool dropsMark = !mark.empty() && c.input.starts_with(mark);
        std::size_t dropped = 0;
        EXPECT_EQ(Strip(mark, c.input, {}, &dropped), c.expected);
        EXPECT_EQ(dropped, dropsMark ? mark.size() : 0);
        // The end offsets are included, so an empty first and an empty last piece are covered too.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            EXPECT_EQ(Strip(mark, c.input, {cut}), c.expected) << "cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(Strip(mark, c.input, everyByte), c.expected) << "one byte at a time";
    }
}

// --strict --strip-bom: a leading mark of the input's encoding is left out
// of the loss test, and a problem's offset still counts it. The same
// verdict whether the source hands over everything at once or byte by byte.
TEST(LossReasonWithStrippedMark, LeavesTheLeadingMarkOutOfTheTest) {
    struct Case {
        Operation operation;
        std::string bytes;
        std::string reason;  // "" when the bytes convert without loss
    };
    const std::vector<Case> cases = {
        {Operation::Decode,
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         ""},
        {Operation::Decode,
         "\xEF\xBB\xBF"
         "\xC4\x81",
         "U+0101 at byte 3 has no exact equivalent in code page 1252"},
        {Operation::Decode, "\xEF\xBB", "ill-formed UTF-8 at byte 0"},
        // Only the leading mark goes; a second one is a character like any other.
        {Operation::Decode,
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "x",
         "U+FEFF at byte 3 has no exact equivalent in code page 1252"},
        {Operation::Encode, "\xFF\xFE", "starts with a UTF-16 byte-order mark"},  // Encode has no mark to strip
        {Operation::Unicode2Ansi,
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         ""},
        {Operation::Unicode2Ansi, std::string("\xFF\xFE\xFF\xFEx\0", 6),
         "U+FEFF at byte 2 has no exact equivalent in code page 1252"},
        {Operation::Unicode2Ansi, std::string("\xFF\xFE\x01\x01", 4),
         "U+0101 at byte 2 has no exact equivalent in code page 1252"},
        {Operation::Unicode2Ansi,
         std::string("\xFF\xFE"
                     "A",
                     3),
         "ill-formed UTF-16 at byte 2: a lone last byte"},
    };
    for (const Case& c : cases) {
        for (const std::size_t pieceSize : {c.bytes.size(), std::size_t{1}}) {
            std::size_t position = 0;
            const ByteSource source = [&](char* buffer, std::size_t size) {
                const std::size_t got = std::min({size, pieceSize, c.bytes.size() - position});
                c.bytes.copy(buffer, got, position);
                position += got;
                return got;
            };
            EXPECT_EQ(LossReason(c.operation, CodePage(1252), source, true, false), c.reason)
                << "operation " << static_cast<int>(c.operation) << ", pieces of " << pieceSize;
        }
    }
}

}  // namespace
}  // namespace corvane::engine
