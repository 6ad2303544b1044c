// Writes the checksum of a linked program into its checksum marker, so the
// program can verify its own file at start. Run by the build after linking.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "reporter/program_checksum.h"

namespace {

int Fail(const char* programFile, const char* reason) {
    std::fprintf(stderr, "record_checksum: %s: %s\n", programFile, reason);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_checksum <program file>\n");
        return 2;
    }
    const char* path = argv[1];
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadWrite)) return Fail(path, "cannot open the file");
    const QByteArray content = file.readAll();
    const QByteArray magic(CORVANE_CHECKSUM_MAGIC, static_cast<qsizetype>(corvane::reporter::kChecksumMagicSize));
    const auto slot = corvane::reporter::FindChecksumSlot(content, magic);
    if (!slot) return Fail(path, "the checksum marker is missing or not unique");
    const QByteArray checksum = corvane::reporter::ComputeChecksum(content, *slot);
    if (!file.seek(*slot) || file.write(checksum) != checksum.size() || !file.flush()) {
        return Fail(path, "cannot write the checksum");
    }
    return 0;
}
