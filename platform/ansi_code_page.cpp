/*
 * Answers with the system's own ANSI code page on Windows and elsewhere with one worked out from
 * the locale environment.
 */
#include "platform/ansi_code_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>

#include "codepage/locale_code_page.h"
#endif

namespace corvane::platform {

#ifdef _WIN32
unsigned GetACP() { return ::GetACP(); }
#else
unsigned GetACP() {
    // Runs on the first call only, so later changes to the environment have no effect.
    static const unsigned codePage = [] {
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(variable);
            // An empty variable counts as unset: with LC_ALL empty and LC_CTYPE "ja_JP.UTF-8",
            // LC_CTYPE decides and LANG is not read.
            if (value != nullptr && *value != '\0') return codepage::AnsiCodePageForLocale(value);
        }
        return codepage::kWesternEuropeanCodePage;
    }();
    return codePage;
}
#endif

}  // namespace corvane::platform
