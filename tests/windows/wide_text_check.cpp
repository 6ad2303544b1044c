// Checks of the UTF-16 boundary of the Windows platform layer, run under
// Wine: text converts losslessly both ways (lone surrogates included), and
// long paths get the "\\?\" prefix after Windows' own clean-up.
//
//   wide_text_check.exe    prints each failure; exit status 0 when none

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace {

using corvane::platform::ApiPath;
using corvane::platform::FromWide;
using corvane::platform::ToWide;

int failures = 0;

// Each unit gets a trailing space, which is why the messages built from this go on without one.
// Four digits, a space and the terminator take 6 of the 8 bytes, as wchar_t is 16 bits on Windows.
std::string Hex(std::wstring_view text) {
    std::string out;
    char unit[8];
    for (const wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

// Counts a failure and returns, so the remaining checks still run and main can report the total.
void Expect(bool good, const std::string& what) {
    if (good) return;
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
}

// What Windows itself makes of well-formed UTF-16 in UTF-8.
std::string SystemUtf8(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    // The first call only measures. The explicit size keeps a terminator out of the result; for
    // empty text the call returns 0, which gives the empty string wanted here.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

void EveryUnitComesBack() {
    // The counter is wider than wchar_t, which could never reach 0x10000 and would loop forever.
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        // Each unit stands alone, between ASCII letters, before a low surrogate and after a high
        // one. Unit 0xD800 thus gives the valid pair D800 DC00 in the third text and two lone high
        // surrogates in the fourth.
        const std::wstring texts[] = {
            std::wstring(1, static_cast<wchar_t>(unit)), std::wstring{L'a', static_cast<wchar_t>(unit), L'b'},
            std::wstring{static_cast<wchar_t>(unit), static_cast<wchar_t>(0xDC00 + unit % 0x400)},
            std::wstring{static_cast<wchar_t>(0xD800 + unit % 0x400), static_cast<wchar_t>(unit)}};
        for (const std::wstring& text : texts) {
            const std::wstring back = ToWide(FromWide(text));
            // Compared before calling Expect, so that the message is not built for each of the
            // 262,144 texts.
            if (back != text) Expect(false, "round trip of " + Hex(text) + "gave " + Hex(back));
        }
    }
}

void WellFormedTextIsPlainUtf8() {
    const std::wstring texts[] = {L"plain", L"Gr\u00FC\u00DFe \u65E5\u672C", L"\U0001F600 \U0010FFFF", L""};
    for (const std::wstring& text : texts) Expect(FromWide(text) == SystemUtf8(text), "UTF-8 of " + Hex(text));
    // A lone surrogate keeps its three-byte form, which well-formed UTF-8 never has.
    Expect(FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))) == "\xED\xA0\x80", "lone high surrogate");
}

void IllFormedBytesBecomeReplacementCharacters() {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    // Each offending byte yields its own U+FFFD: the cut-off E6 97 gives two, the four bytes past
    // U+10FFFF give four.
    const Case cases[] = {
        {"a\x80"
         "b",
         L"a\uFFFDb"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xE6\x97", L"\uFFFD\uFFFD"},                      // cut off
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const Case& c : cases) Expect(ToWide(c.bytes) == c.text, "ToWide of ill-formed " + Hex(ToWide(c.bytes)));
}

void LongPathsGetThePrefix() {
    // Below the length that needs a prefix, even the slash and the ".." are left alone.
    const std::string shortPath = "C:\\data/in\\..\\a.txt";
    Expect(ApiPath(shortPath) == L"C:\\data/in\\..\\a.txt", "a short path stays as it is");
    const std::string folder(120, 'x');
    const std::wstring wideFolder(120, L'x');
    // Windows does not resolve ".." or turn slashes round behind the prefix, so both must be done
    // before it is added. The path is 258 characters as given and 250 cleaned, so the prefix is
    // expected even before MAX_PATH (260) is reached.
    Expect(ApiPath("C:\\" + folder + "/" + folder + "\\skip\\..\\a.txt") ==
               L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt",
           "long drive path: " + FromWide(ApiPath("C:\\" + folder + "/" + folder + "\\skip\\..\\a.txt")));
    // For a share, "\\?\UNC\" takes the place of the two leading backslashes.
    Expect(ApiPath("\\\\server\\share\\" + folder + "\\" + folder + "\\a.txt") ==
               L"\\\\?\\UNC\\server\\share\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt",
           "long UNC path");
    const std::wstring prefixed = L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\a.txt";
    Expect(ApiPath(FromWide(prefixed)) == prefixed, "a prefixed path stays as it is");
}

}  // namespace

int main() {
    EveryUnitComesBack();
    WellFormedTextIsPlainUtf8();
    IllFormedBytesBecomeReplacementCharacters();
    LongPathsGetThePrefix();
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
