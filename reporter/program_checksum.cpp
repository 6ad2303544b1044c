/*
 * Locates the checksum slot in a program image and hashes the image with that slot blanked, so the
 * stored value does not affect its own computation.
 */
#include "reporter/program_checksum.h"

#include <QCryptographicHash>

namespace corvane::reporter {

std::optional<qsizetype> FindChecksumSlot(const QByteArray& content, const QByteArray& magic) {
    const qsizetype first = content.indexOf(magic);
    if (first < 0 || content.indexOf(magic, first + 1) >= 0) return std::nullopt;
    const qsizetype slot = first + magic.size();
    // A slot that would run past the end of content also counts as not found.
    if (slot + static_cast<qsizetype>(kChecksumSize) > content.size()) return std::nullopt;
    return slot;
}

QByteArray ComputeChecksum(QByteArray content, qsizetype slotOffset) {
    content.replace(slotOffset, static_cast<qsizetype>(kChecksumSize), QByteArray(kChecksumSize, '\0'));
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

}  // namespace corvane::reporter
