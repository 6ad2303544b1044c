#include "platform/backup_names.h"

namespace corvane::platform {

unsigned long NumberedBackupNumber(std::string_view entry, std::string_view base) {
    constexpr std::string_view kOpen = ".~";
    if (entry.size() <= base.size() + kOpen.size() + 1 || !entry.starts_with(base) ||
        entry.substr(base.size(), kOpen.size()) != kOpen || !entry.ends_with('~')) {
        return 0;
    }
    const std::string_view digits = entry.substr(base.size() + kOpen.size(), entry.size() - base.size() - 3);
    unsigned long number = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9' || number > (~0ul - 9) / 10) return 0;
        number = number * 10 + static_cast<unsigned long>(digit - '0');
    }
    return number;
}

std::string NumberedBackupName(std::string_view base, unsigned long number) {
    return std::string(base) + ".~" + std::to_string(number) + "~";
}

}  // namespace corvane::platform
