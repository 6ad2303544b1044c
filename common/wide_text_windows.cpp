#include "common/wide_text.h"

#include <windows.h>

#include <string>

namespace corvane {
namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes one sequence of generalized UTF-8 (surrogates allowed) at text[i];
// returns its length, 0 when it is ill-formed.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& value) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || text.size() - i < length) return 0;
    value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto trail = static_cast<unsigned char>(text[i + k]);
        if ((trail & 0xC0) != 0x80) return 0;
        value = (value << 6) | (trail & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    return value >= kMinimum[length] && value <= 0x10FFFF ? length : 0;
}

// Any code point up to U+10FFFF, surrogates included, in 1 to 4 bytes.
void AppendUtf8(char32_t value, std::string& out) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
        return;
    }
    const int trail = value < 0x800 ? 1 : value < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
    out.push_back(static_cast<char>(kLeadMarks[trail] | (value >> (6 * trail))));
    for (int k = trail - 1; k >= 0; --k) out.push_back(static_cast<char>(0x80 | ((value >> (6 * k)) & 0x3F)));
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return path;
    full.resize(written);
    return full;
}

// A full path with the prefix that turns Windows' clean-up off.
std::wstring Verbatim(const std::wstring& full) {
    if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return full;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

}  // namespace

std::string FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t value = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(value, out);
    }
    return out;
}

std::wstring ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t value = 0;
        const std::size_t length = DecodeOne(text, i, value);
        if (length == 0) {
            out.push_back(kReplacementCharacter);
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(value));
        }
        i += length;
    }
    return out;
}

std::wstring ApiPath(std::string_view path) {
    std::wstring wide = ToWide(path);
    if (wide.size() < kLongPathFrom || wide.starts_with(LR"(\\?\)")) return wide;
    return Verbatim(FullPath(wide));
}

std::wstring VerbatimPath(const std::wstring& path) { return Verbatim(FullPath(path)); }

}  // namespace corvane
