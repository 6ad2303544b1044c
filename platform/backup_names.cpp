/*
 * Parses and builds numbered backup names, and remembers the highest number per base name in each
 * folder. HighestFor fills a folder's map through its callback and Made raises it later, both
 * under one mutex. A folder with the default id is never remembered.
 */
#include "platform/backup_names.h"

#include <algorithm>

namespace corvane::platform {

bool SplitNumberedBackup(std::string_view entry, std::string& base, unsigned long& number) {
    constexpr std::string_view kOpen = ".~";
    const std::size_t open = entry.rfind(kOpen);
    // At least one digit is required: "a.~~" has size 4, not more than 1 + 2 + 1, and is refused.
    if (open == std::string_view::npos || open == 0 || !entry.ends_with('~') ||
        entry.size() <= open + kOpen.size() + 1) {
        return false;
    }
    unsigned long value = 0;
    for (const char digit : entry.substr(open + kOpen.size(), entry.size() - open - kOpen.size() - 1)) {
        // Keeps value * 10 + 9 within unsigned long.
        if (digit < '0' || digit > '9' || value > (~0ul - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned long>(digit - '0');
    }
    base.assign(entry.substr(0, open));
    number = value;
    return true;
}

unsigned long NumberedBackupNumber(std::string_view entry, std::string_view base) {
    std::string found;
    unsigned long number = 0;
    return SplitNumberedBackup(entry, found, number) && found == base ? number : 0;
}

std::string NumberedBackupName(std::string_view base, unsigned long number) {
    return std::string(base) + ".~" + std::to_string(number) + "~";
}

unsigned long BackupNumbers::HighestFor(const FolderId& folder, const std::string& base,
                                        const std::function<Highest()>& read) {
    if (folder == FolderId{}) {
        const Highest highest = read();
        const auto found = highest.find(base);
        return found == highest.end() ? 0 : found->second;
    }
    const std::lock_guard lock(mutex_);
    const std::pair key{folder.device, folder.node};
    auto known = folders_.find(key);
    // Reading under the lock makes other threads wait instead of listing again. If read throws,
    // nothing is stored and the next call retries.
    if (known == folders_.end()) known = folders_.emplace(key, read()).first;
    const auto found = known->second.find(base);
    return found == known->second.end() ? 0 : found->second;
}

void BackupNumbers::Made(const FolderId& folder, const std::string& base, unsigned long number) {
    if (folder == FolderId{}) return;
    const std::lock_guard lock(mutex_);
    const auto known = folders_.find({folder.device, folder.node});
    // An entry started here would pass for a complete listing and keep HighestFor from reading the
    // folder.
    if (known == folders_.end()) return;
    unsigned long& highest = known->second[base];
    highest = std::max(highest, number);
}

}  // namespace corvane::platform
