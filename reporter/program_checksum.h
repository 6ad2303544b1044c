#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>

#include "reporter/checksum_marker.h"

namespace corvane::reporter {

// The offset of the checksum slot in content, found after magic; nullopt when
// the magic is missing or occurs more than once.
std::optional<qsizetype> FindChecksumSlot(const QByteArray& content, const QByteArray& magic);

// The checksum of content with the slot at slotOffset taken as zeros.
QByteArray ComputeChecksum(QByteArray content, qsizetype slotOffset);

}  // namespace corvane::reporter
