#include "common/quoting.h"

namespace corvane {
namespace {

// The length of the well-formed UTF-8 character that starts text when it is
// printable (not a C0 or C1 control character, not DEL); 0 otherwise.
std::size_t PrintableCharacterLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || text.size() < length) return 0;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool wellFormed = value >= kMinimum[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return wellFormed && value >= 0xA0 ? length : 0;
}

enum class Marks { Kept, Escaped };

// Whether the backslash at text[at] is doubled.
bool DoublesBackslash(std::string_view text, std::size_t at, Backslashes backslashes) {
    if (backslashes == Backslashes::Escaped || at + 1 == text.size()) return true;
    const char next = text[at + 1];
    return next == 'x' || next == '"' || next == '\\' || PrintableCharacterLength(text.substr(at + 1)) == 0;
}

// The one escaping: \xNN for what does not print, and with escaped marks a
// backslash before " and (as backslashes says) before \.
std::string Escaped(std::string_view text, Marks marks, Backslashes backslashes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = PrintableCharacterLength(text.substr(i));
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[i++]);
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            continue;
        }
        if (marks == Marks::Escaped &&
            (text[i] == '"' || (text[i] == '\\' && DoublesBackslash(text, i, backslashes)))) {
            out += '\\';
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string PrintableText(std::string_view text) { return Escaped(text, Marks::Kept, Backslashes::Escaped); }

std::string Quoted(std::string_view text, Backslashes backslashes) {
    return '"' + Escaped(text, Marks::Escaped, backslashes) + '"';
}

std::string QuotedIfNeeded(std::string_view text, Backslashes backslashes) {
    std::string printable = Escaped(text, Marks::Escaped, backslashes);
    if (printable == text) return printable;
    return '"' + printable + '"';
}

}  // namespace corvane
