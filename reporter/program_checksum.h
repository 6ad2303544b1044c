#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>

// The program file carries a marker: these magic bytes, then a slot for the
// SHA-256 of the whole file computed with the slot zeroed. The build fills the
// slot after linking; the program verifies it at start. The magic is written
// out only in the marker itself, so it occurs once in the program file.
#define CORVANE_CHECKSUM_MAGIC "corvane:program-file-checksum:"

namespace corvane::reporter {

inline constexpr std::size_t kChecksumMagicSize = sizeof(CORVANE_CHECKSUM_MAGIC);
inline constexpr std::size_t kChecksumSize = 32;

// The offset of the checksum slot in content, found after magic; nullopt when
// the magic is missing or occurs more than once.
std::optional<qsizetype> FindChecksumSlot(const QByteArray& content, const QByteArray& magic);

// The checksum of content with the slot at slotOffset taken as zeros.
QByteArray ComputeChecksum(QByteArray content, qsizetype slotOffset);

}  // namespace corvane::reporter
