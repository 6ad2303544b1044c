#pragma once

#include <cstddef>

// The program file carries a marker: these magic bytes (with their closing
// zero), then a slot for the SHA-256 of the whole file computed with the slot
// zeroed. The build fills the slot after linking; the program verifies it at
// start. The magic is written out only in the marker itself, so it occurs
// once in the program file.
#define CORVANE_CHECKSUM_MAGIC "corvane:program-file-checksum:"

namespace corvane::reporter {

inline constexpr std::size_t kChecksumMagicSize = sizeof(CORVANE_CHECKSUM_MAGIC);
inline constexpr std::size_t kChecksumSize = 32;

}  // namespace corvane::reporter
