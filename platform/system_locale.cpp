/*
 * Reports the ANSI code page on Windows and elsewhere the first non-empty locale variable, LC_ALL
 * before LC_CTYPE before LANG; one set to "" is passed over.
 */
#include "platform/system_locale.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace corvane::platform {

#ifdef _WIN32
SystemLocale QuerySystemLocale() { return {::GetACP(), {}, {}}; }
#else
SystemLocale QuerySystemLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return {std::nullopt, value, variable};
    }
    return {};
}
#endif

}  // namespace corvane::platform
