/*
 * Takes the system's ANSI code page, or derives one from the locale name.
 */
#include "engine/ansi_code_page.h"

#include "codepage/locale_code_page.h"
#include "platform/system_locale.h"

namespace corvane::engine {

unsigned GetACP() {
    // Concurrent first callers wait for this one query.
    static const unsigned codePage = [] {
        const platform::SystemLocale system = platform::QuerySystemLocale();
        return system.ansiCodePage ? *system.ansiCodePage : codepage::AnsiCodePageForLocale(system.localeName);
    }();
    return codePage;
}

}  // namespace corvane::engine
