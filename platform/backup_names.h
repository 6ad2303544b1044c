#pragma once

#include <string>
#include <string_view>

// The names of backups of a replaced file, as cp --backup gives them.
namespace corvane::platform {

// N of the numbered backup "<base>.~N~" that entry names; 0 when entry is no
// numbered backup of base.
unsigned long NumberedBackupNumber(std::string_view entry, std::string_view base);

// "<base>.~N~".
std::string NumberedBackupName(std::string_view base, unsigned long number);

}  // namespace corvane::platform
