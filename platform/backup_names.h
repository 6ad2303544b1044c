#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/folder.h"

// The names of backups of a replaced file, as cp --backup gives them.
namespace corvane::platform {

// N of the numbered backup "<base>.~N~" that entry names; 0 when entry is no
// numbered backup of base.
unsigned long NumberedBackupNumber(std::string_view entry, std::string_view base);

// When entry is a numbered backup "<base>.~N~": base and N.
bool SplitNumberedBackup(std::string_view entry, std::string& base, unsigned long& number);

// "<base>.~N~".
std::string NumberedBackupName(std::string_view base, unsigned long number);

// The highest N of each name's numbered backups in the folders of one run,
// each folder read once: numbered backups of every file in a folder then
// cost one reading of it, not one per file. Safe to share between threads.
class BackupNumbers {
public:
    using Highest = std::unordered_map<std::string, unsigned long>;  // base name -> highest N

    // The highest N of base's numbered backups in folder (0: none). read
    // lists the folder; it runs on the first call for folder only (on every
    // call where the system does not tell folders apart).
    unsigned long HighestFor(const FolderId& folder, const std::string& base, const std::function<Highest()>& read);

    // base.~number~ was made in folder.
    void Made(const FolderId& folder, const std::string& base, unsigned long number);

private:
    std::mutex mutex_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Highest> folders_;
};

}  // namespace corvane::platform
