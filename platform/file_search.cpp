#include "platform/file_search.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// A name or pattern as characters. Bytes that are not part of well-formed
// UTF-8 become values above the Unicode range, so they match only themselves.
std::u32string DecodeName(std::string_view bytes) {
    constexpr char32_t kRawByteBase = 0x110000;
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto trail = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            valid = (trail & 0xC0) == 0x80;
            value = (value << 6) | (trail & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && value >= kMinimum[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (valid) {
            out.push_back(value);
            i += static_cast<std::size_t>(length);
        } else {
            out.push_back(kRawByteBase + lead);
            ++i;
        }
    }
    return out;
}

// Upper-case mapping as Windows compares names: one character to one.
char32_t FoldCase(char32_t c) {
    static const locale_t unicodeLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    }
    if (c > 0x10FFFF || unicodeLocale == static_cast<locale_t>(nullptr)) {
        return c;
    }
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicodeLocale));
}

// The pattern as the Windows file system sees it after FindFirstFileW has
// rewritten it: "?" becomes a DOS "?", "*" before "." a DOS "*", and "."
// before a wildcard a DOS ".". A lone "*.*" means everything.
enum class TokenKind { Literal, Star, DosStar, DosQuestion, DosDot };
struct Token {
    TokenKind kind;
    char32_t character;
};

// A run of stars matches what its widest member matches: "*" alone, or the
// DOS "*" when the run holds nothing else.
void AppendStar(std::vector<Token>& tokens, TokenKind kind) {
    const bool afterStar =
        !tokens.empty() && (tokens.back().kind == TokenKind::Star || tokens.back().kind == TokenKind::DosStar);
    if (!afterStar) {
        tokens.push_back({kind, 0});
    } else if (kind == TokenKind::Star) {
        tokens.back().kind = TokenKind::Star;
    }
}

std::vector<Token> TranslatePattern(std::u32string_view pattern) {
    std::u32string_view withoutTrailingDots = pattern;
    while (!withoutTrailingDots.empty() && withoutTrailingDots.back() == U'.') {
        withoutTrailingDots.remove_suffix(1);
    }
    if (withoutTrailingDots == U"*.*") {
        return {{TokenKind::Star, 0}};
    }
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        const char32_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (c == U'?') {
            tokens.push_back({TokenKind::DosQuestion, 0});
        } else if (c == U'*') {
            AppendStar(tokens, next == U'.' ? TokenKind::DosStar : TokenKind::Star);
        } else if (c == U'.' && (next == U'?' || next == U'*')) {
            tokens.push_back({TokenKind::DosDot, 0});
        } else if (c == U'.' && i + 1 == pattern.size()) {
            // A trailing dot only shapes the wildcard before it.
        } else {
            tokens.push_back({TokenKind::Literal, FoldCase(c)});
        }
    }
    return tokens;
}

// Matches names against translated patterns without recursion: one pass per
// token over a row of "the tokens so far can match the name's first n
// characters", so no pattern takes more than tokens x characters steps and the
// stack stays flat whatever the pattern's length.
class Matcher {
public:
    Matcher(const std::vector<Token>& tokens, std::u32string name) : tokens_(tokens), name_(std::move(name)) {
        for (char32_t& c : name_) {
            c = FoldCase(c);
        }
        lastDot_ = name_.rfind(U'.');
    }

    bool Matches() const {
        const std::size_t length = name_.size();
        std::vector<char> reached(length + 1, 0);
        std::vector<char> next(length + 1, 0);
        reached[0] = 1;
        for (const Token& token : tokens_) {
            std::fill(next.begin(), next.end(), 0);
            if (!Advance(token, reached, next)) {
                return false;
            }
            reached.swap(next);
        }
        return reached[length] != 0;
    }

private:
    // Fills next from reached for one token; false when no position is left.
    bool Advance(const Token& token, const std::vector<char>& reached, std::vector<char>& next) const {
        const std::size_t length = name_.size();
        for (std::size_t n = 0; n <= length; ++n) {
            const bool atEnd = n == length;
            switch (token.kind) {
                case TokenKind::Star:  // any run of characters
                    next[n] = reached[n] || (n > 0 && next[n - 1]);
                    break;
                case TokenKind::DosStar:  // any run that stops short of the name's last dot
                    next[n] = reached[n] || (n > 0 && next[n - 1] && n - 1 != lastDot_);
                    break;
                case TokenKind::DosQuestion:  // one character, or nothing at a dot or the end
                    if (reached[n]) {
                        next[(atEnd || name_[n] == U'.') ? n : n + 1] = 1;
                    }
                    break;
                case TokenKind::DosDot:  // a dot, or nothing at the end
                    if (reached[n] && (atEnd || name_[n] == U'.')) {
                        next[atEnd ? n : n + 1] = 1;
                    }
                    break;
                case TokenKind::Literal:
                    if (reached[n] && !atEnd && name_[n] == token.character) {
                        next[n + 1] = 1;
                    }
                    break;
            }
        }
        return std::find(next.begin(), next.end(), 1) != next.end();
    }

    const std::vector<Token>& tokens_;
    std::u32string name_;
    std::size_t lastDot_ = std::u32string::npos;
};

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    const std::vector<Token> tokens = TranslatePattern(DecodeName(pattern));
    return Matcher(tokens, DecodeName(name)).Matches();
}

std::string_view FileNamePart(std::string_view path) {
    const std::size_t split = path.rfind(kPathSeparator);
    return split == std::string_view::npos ? path : path.substr(split + 1);
}

}  // namespace corvane::platform
