#include "reporter/file_check.h"

#include <QFile>

#include "reporter/program_checksum.h"

namespace corvane::reporter {
namespace {

struct ChecksumMarker {
    char magic[kChecksumMagicSize];
    unsigned char checksum[kChecksumSize];
};

// Filled in after linking by the build's checksum step; volatile so the
// compiler reads what the file holds instead of the zeros written here.
[[gnu::used]] volatile const ChecksumMarker kMarker = {CORVANE_CHECKSUM_MAGIC, {}};

QByteArray MarkerMagic() {
    QByteArray magic(static_cast<qsizetype>(kChecksumMagicSize), '\0');
    for (std::size_t i = 0; i < kChecksumMagicSize; ++i) magic[static_cast<qsizetype>(i)] = kMarker.magic[i];
    return magic;
}

bool RecordedInMemory() {
    bool recorded = false;
    for (std::size_t i = 0; i < kChecksumSize; ++i) recorded = recorded || kMarker.checksum[i] != 0;
    return recorded;
}

}  // namespace

FileCheckResult CheckProgramFile(const std::filesystem::path& programFile) {
    // The loaded copy of the marker tells whether the build recorded a
    // checksum at all; the file on disk is what gets verified.
    if (!RecordedInMemory()) return FileCheckResult::NotRecorded;
    QFile file(QString::fromStdString(programFile.string()));
    if (!file.open(QIODevice::ReadOnly)) return FileCheckResult::Corrupt;
    const QByteArray content = file.readAll();
    const auto slot = FindChecksumSlot(content, MarkerMagic());
    if (!slot) return FileCheckResult::Corrupt;
    const QByteArray recorded = content.mid(*slot, static_cast<qsizetype>(kChecksumSize));
    return recorded == ComputeChecksum(content, *slot) ? FileCheckResult::Intact : FileCheckResult::Corrupt;
}

QString CorruptFileMessage(const std::filesystem::path& programFile) {
    return QStringLiteral("The file \"%1\" seems to be corrupt!")
        .arg(QString::fromStdString(programFile.filename().string()));
}

}  // namespace corvane::reporter
