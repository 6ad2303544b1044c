/*
 * Checks which ANSI code page is chosen for a POSIX locale name, by running one parameterized test
 * over a table of locale strings. The table covers plain language and region names, names with a
 * codeset or modifier, and names that say nothing useful.
 */
#include "codepage/locale_code_page.h"

#include "codepage/code_page.h"

#include <gtest/gtest.h>

namespace corvane::codepage {
namespace {

struct LocaleCase {
    const char* locale;
    unsigned codePage;
};

class AnsiCodePage : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(AnsiCodePage, FollowsWindowsAssignment) {
    // The suite has no name generator, so gtest numbers the cases; the streamed locale tells which
    // row failed.
    EXPECT_EQ(AnsiCodePageForLocale(GetParam().locale), GetParam().codePage) << GetParam().locale;
}

// The empty name, C, POSIX and the unknown xx_YY all give 1252, so a caller gets a usable page
// without a lookup failure. Region matters as well as language: zh_CN gives 936 but zh_TW gives
// 950. Languages such as Hindi, for which Windows has no ANSI page, give UTF-8. A codeset does not
// hide a script modifier after it, as sr_RS.UTF-8@latin still gives 1250.
INSTANTIATE_TEST_SUITE_P(
    Locales, AnsiCodePage,
    ::testing::Values(
        LocaleCase{"en_US", 1252}, LocaleCase{"de_DE", 1252}, LocaleCase{"fr_FR", 1252}, LocaleCase{"es_ES", 1252},
        LocaleCase{"pt_BR", 1252}, LocaleCase{"C", 1252}, LocaleCase{"POSIX", 1252}, LocaleCase{"C.UTF-8", 1252},
        LocaleCase{"", 1252}, LocaleCase{"xx_YY", 1252}, LocaleCase{"pl_PL", 1250}, LocaleCase{"cs_CZ", 1250},
        LocaleCase{"hu_HU", 1250}, LocaleCase{"ro_RO", 1250}, LocaleCase{"sk_SK", 1250}, LocaleCase{"sl_SI", 1250},
        LocaleCase{"hr_HR", 1250}, LocaleCase{"ru_RU", 1251}, LocaleCase{"uk_UA", 1251}, LocaleCase{"be_BY", 1251},
        LocaleCase{"bg_BG", 1251}, LocaleCase{"mk_MK", 1251}, LocaleCase{"el_GR", 1253}, LocaleCase{"tr_TR", 1254},
        LocaleCase{"he_IL", 1255}, LocaleCase{"ar_SA", 1256}, LocaleCase{"ar_EG", 1256}, LocaleCase{"fa_IR", 1256},
        LocaleCase{"ur_PK", 1256}, LocaleCase{"et_EE", 1257}, LocaleCase{"lv_LV", 1257}, LocaleCase{"lt_LT", 1257},
        LocaleCase{"vi_VN", 1258}, LocaleCase{"th_TH", 874}, LocaleCase{"ja_JP", 932}, LocaleCase{"zh_CN", 936},
        LocaleCase{"zh_SG", 936}, LocaleCase{"ko_KR", 949}, LocaleCase{"zh_TW", 950}, LocaleCase{"zh_HK", 950},
        LocaleCase{"hi_IN", kUtf8CodePage}, LocaleCase{"ta_IN", kUtf8CodePage}, LocaleCase{"ka_GE", kUtf8CodePage},
        LocaleCase{"hy_AM", kUtf8CodePage},
        // The codeset and a modifier such as @euro do not change the answer.
        LocaleCase{"ja_JP.UTF-8", 932}, LocaleCase{"ru_RU.KOI8-R", 1251}, LocaleCase{"de_DE@euro", 1252},
        LocaleCase{"de_DE.ISO-8859-15@euro", 1252}, LocaleCase{"el_GR.UTF-8@euro", 1253}, LocaleCase{"zh_TW.Big5", 950},
        LocaleCase{"zh_hk.utf8", 950},
        // A script modifier does: the same language in another script.
        LocaleCase{"sr_RS@latin", 1250}, LocaleCase{"uz_UZ@cyrillic", 1251}, LocaleCase{"sr_RS.UTF-8@latin", 1250}));

}  // namespace
}  // namespace corvane::codepage
