/*
 * Maps a POSIX-style locale string to a Windows ANSI code page through a constant table. The
 * string is cut into language, territory and modifier, its codeset is dropped, and the parts are
 * put into the letter case the table uses. Lookups then go from the more specific keys to the bare
 * language, and the first hit decides.
 */
#include "codepage/locale_code_page.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "codepage/code_page.h"

namespace corvane::codepage {
namespace {

// Names are compared exactly, so a row must be spelled the way the lookup builds its keys:
// language and modifier in lower case, territory in upper case. A row "zh_tw" would never match.
struct LocaleCodePage {
    std::string_view name;  // "ll" for a whole language, "ll_TT" for one territory, "ll@script"
    unsigned codePage;
};

// The ANSI code pages Windows assigns to its locales. Territory and script
// entries are listed where they differ from the language's. Languages that
// Windows serves only in Unicode get UTF-8; any language not listed gets 1252.
constexpr LocaleCodePage kLocaleCodePages[] = {
    // Central European
    {"cs", 1250},
    {"hu", 1250},
    {"pl", 1250},
    {"ro", 1250},
    {"sk", 1250},
    {"sl", 1250},
    {"hr", 1250},
    {"bs", 1250},
    {"sq", 1250},
    {"tk", 1250},
    {"sr@latin", 1250},
    // Cyrillic
    {"ru", 1251},
    {"uk", 1251},
    {"be", 1251},
    {"bg", 1251},
    {"mk", 1251},
    {"sr", 1251},
    {"kk", 1251},
    {"ky", 1251},
    {"mn", 1251},
    {"tt", 1251},
    {"ba", 1251},
    {"sah", 1251},
    {"tg", 1251},
    {"uz@cyrillic", 1251},
    {"az@cyrillic", 1251},
    {"bs@cyrillic", 1251},
    // Greek, Turkish, Hebrew, Arabic, Baltic, Vietnamese, Thai
    {"el", 1253},
    {"tr", 1254},
    {"az", 1254},
    {"uz", 1254},
    {"he", 1255},
    {"iw", 1255},
    {"ar", 1256},
    {"fa", 1256},
    {"ur", 1256},
    {"ug", 1256},
    {"prs", 1256},
    {"et", 1257},
    {"lv", 1257},
    {"lt", 1257},
    {"vi", 1258},
    {"th", 874},
    // East Asian
    {"ja", 932},
    {"zh", 936},
    {"zh_TW", 950},
    {"zh_HK", 950},
    {"zh_MO", 950},
    {"ko", 949},
    // Unicode only
    {"hi", kUtf8CodePage},
    {"ta", kUtf8CodePage},
    {"ka", kUtf8CodePage},
    {"hy", kUtf8CodePage},
    {"bn", kUtf8CodePage},
    {"gu", kUtf8CodePage},
    {"kn", kUtf8CodePage},
    {"ml", kUtf8CodePage},
    {"mr", kUtf8CodePage},
    {"pa", kUtf8CodePage},
    {"te", kUtf8CodePage},
    {"or", kUtf8CodePage},
    {"as", kUtf8CodePage},
    {"ne", kUtf8CodePage},
    {"si", kUtf8CodePage},
    {"km", kUtf8CodePage},
    {"lo", kUtf8CodePage},
    {"bo", kUtf8CodePage},
    {"my", kUtf8CodePage},
    {"am", kUtf8CodePage},
    {"ti", kUtf8CodePage},
    {"dv", kUtf8CodePage},
    {"syr", kUtf8CodePage},
    {"iu", kUtf8CodePage},
    {"kok", kUtf8CodePage},
    {"sa", kUtf8CodePage},
    {"chr", kUtf8CodePage},
};

template <class Convert>
std::string MapCharacters(std::string_view text, Convert convert) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower and std::toupper are undefined for
    // negative values other than EOF, which bytes above 0x7F would be where char is signed.
    std::transform(result.begin(), result.end(), result.begin(),
                   [&](unsigned char c) { return static_cast<char>(convert(c)); });
    return result;
}

std::string Lowercase(std::string_view text) {
    return MapCharacters(text, [](int c) { return std::tolower(c); });
}
std::string Uppercase(std::string_view text) {
    return MapCharacters(text, [](int c) { return std::toupper(c); });
}

// Returns a pointer into the static table, so it stays valid, or null when no row has exactly this
// name.
const LocaleCodePage* Find(const std::string& name) {
    for (const auto& entry : kLocaleCodePages) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

unsigned AnsiCodePageForLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const std::size_t modifierAt = locale.find('@');
    // The npos test matters: npos + 1 wraps to 0, which would make the whole locale its own
    // modifier.
    const std::string modifier = modifierAt == std::string_view::npos ? "" : Lowercase(locale.substr(modifierAt + 1));
    const std::string_view withoutModifier = locale.substr(0, modifierAt);
    // "sr_RS.UTF-8@latin" leaves "sr_RS" here; without a dot, find gives npos and substr keeps
    // everything.
    const std::string_view name = withoutModifier.substr(0, withoutModifier.find('.'));
    const std::size_t territoryAt = name.find('_');
    const std::string language = Lowercase(name.substr(0, territoryAt));
    const std::string territory = territoryAt == std::string_view::npos ? "" : Uppercase(name.substr(territoryAt + 1));

    // The modifier is tried before the territory, so "sr_RS@latin" gives 1250 although plain "sr"
    // is 1251. An unlisted one such as "@euro" just falls through.
    if (!modifier.empty()) {
        if (const auto* entry = Find(language + "@" + modifier)) return entry->codePage;
    }
    if (!territory.empty()) {
        if (const auto* entry = Find(language + "_" + territory)) return entry->codePage;
    }
    // "zh_CN" has no row of its own and gets 936 from "zh", while "zh_TW" has already returned
    // 950.
    if (const auto* entry = Find(language)) return entry->codePage;
    // An empty locale and "C" end here too.
    return kWesternEuropeanCodePage;
}

}  // namespace corvane::codepage
