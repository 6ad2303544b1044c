// The program-file check: a damaged copy of a program refuses to start.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "probe_runner.h"
#include "reporter_fixture.h"
#include "reporter/program_checksum.h"

namespace corvane::reporter::test {
namespace {

// Starts copies of the probe program and checks that an intact one runs while one with a single
// changed byte refuses. The program file carries its own checksum in a slot found by a marker, and
// SlotOffset locates that slot in the copy. Each test works on a fresh copy in its own temporary
// folder, so the built probe is never altered. The last tests turn to the tool that records the
// checksum and to the value it stored.
const std::filesystem::path kProbe = CORVANE_REPORTER_PROBE;
const std::filesystem::path kRecordTool = CORVANE_RECORD_CHECKSUM_TOOL;
// Built with an explicit length, so the marker is taken in full even if it contains a zero byte.
const QByteArray kMagic(CORVANE_CHECKSUM_MAGIC, static_cast<qsizetype>(kChecksumMagicSize));

class FileCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a valid temporary folder the copy would have no proper destination, so the test
        // stops before copying.
        ASSERT_TRUE(temp_.isValid());
        std::filesystem::copy_file(kProbe, Copy());
    }

    std::filesystem::path Folder() const { return temp_.path().toStdString(); }
    // The file name matters: the message about a corrupt file quotes it.
    std::filesystem::path Copy() const { return Folder() / "reporter_probe"; }
    ProbeResult Start() { return RunProbe(Copy(), {"start"}, Folder() / "state", Folder()); }

    // Offset of the recorded checksum in the copy.
    qsizetype SlotOffset() {
        const std::string content = ReadFile(Copy());
        const auto slot = FindChecksumSlot(QByteArray::fromStdString(content), kMagic);
        EXPECT_TRUE(slot.has_value());
        // EXPECT does not stop the function, so a missing slot is recorded as a failure and 0 is
        // returned in place of reading an empty optional.
        return slot.value_or(0);
    }

    QTemporaryDir temp_;
};

TEST_F(FileCheckTest, IntactCopyStarts) {
    const ProbeResult result = Start();
    ASSERT_TRUE(WIFEXITED(result.status)) << result.err;
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.err;
    EXPECT_EQ(result.out, "started\n");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(ReadFile(Copy()).substr(static_cast<std::size_t>(SlotOffset()), kChecksumSize),
              std::string(kChecksumSize, '\0'))
        << "the build recorded a checksum";
}

// Middle: a byte well inside the file that nothing reads before the check (the
// compiler's note in the .comment section, which is never loaded), so that the
// damage cannot derail the program before it looks at itself.
enum class Where { Middle, LastByte, Checksum, Marker };

// Picks the third character of the note, the second C of "GCC: (". If the file has no such note
// the byte in the middle is used.
std::size_t InertMiddleOffset(const std::string& content) {
    const std::size_t note = content.find("GCC: (");
    return note != std::string::npos ? note + 2 : content.size() / 2;
}

// Names the place of the one byte that is changed. The name also becomes the test name.
struct DamageCase {
    const char* name;
    Where where;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedCopyTest : public FileCheckTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedCopyTest, RefusesToStartWithTheCorruptFileMessage) {
    std::string content = ReadFile(Copy());
    // The slot is located while the copy is still intact; with a damaged marker it could no longer
    // be found.
    const auto slot = static_cast<std::size_t>(SlotOffset());
    std::size_t offset = 0;
    switch (GetParam().where) {
        case Where::Middle:
            offset = InertMiddleOffset(content);
            break;
        case Where::LastByte:
            offset = content.size() - 1;
            break;
        case Where::Checksum:
            // The sixth byte of the recorded checksum: the program is unchanged, but the stored
            // value no longer matches it.
            offset = slot + 5;
            break;
        case Where::Marker:
            // The slot follows the marker directly, so four bytes before it lies inside the
            // marker. This covers the case where the program cannot find its own checksum.
            offset = slot - 4;
            break;
    }
    // XOR with a nonzero value changes any byte, so the damage is real whatever was there before:
    // 0x43 becomes 0x19.
    content[offset] = static_cast<char>(content[offset] ^ 0x5A);
    WriteFile(Copy(), content);

    const ProbeResult result = Start();
    // The refusal must be an orderly exit with a nonzero status. Death by a signal would mean that
    // the damage broke the program before the check could speak.
    ASSERT_TRUE(WIFEXITED(result.status)) << "status " << result.status << "\n" << result.err;
    EXPECT_NE(WEXITSTATUS(result.status), 0);
    EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("started")));
    EXPECT_THAT(result.err, ::testing::HasSubstr("The file \"reporter_probe\" seems to be corrupt!")) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Places, DamagedCopyTest,
                         ::testing::Values(DamageCase{"Middle", Where::Middle}, DamageCase{"LastByte", Where::LastByte},
                                           DamageCase{"Checksum", Where::Checksum},
                                           DamageCase{"Marker", Where::Marker}),
                         [](const auto& info) { return std::string(info.param.name); });

// How many markers the file given to the recording tool contains; the refused counts are those on
// either side of one.
struct ToolCase {
    const char* name;
    int markerCount;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class RecordToolTest : public FileCheckTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(RecordToolTest, RefusesAFileWithoutExactlyOneMarker) {
    std::string content = "some bytes";
    // With a count of 0 the file is just the plain bytes. With 2 it holds two markers, each
    // followed by room for a checksum, so the tool could not tell which slot to fill.
    for (int i = 0; i < GetParam().markerCount; ++i) content += kMagic.toStdString() + std::string(kChecksumSize, '\0');
    const auto file = Folder() / "program";
    WriteFile(file, content);
    // RunProbe serves for the tool as well, since it starts any program and collects its status
    // and output.
    const ProbeResult result = RunProbe(kRecordTool, {file.string()}, Folder(), Folder());
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_NE(WEXITSTATUS(result.status), 0);
    EXPECT_THAT(result.err, ::testing::HasSubstr("marker")) << result.err;
    EXPECT_EQ(ReadFile(file), content) << "the file is left as it was";
}

INSTANTIATE_TEST_SUITE_P(Markers, RecordToolTest, ::testing::Values(ToolCase{"None", 0}, ToolCase{"Two", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileCheckTest, RecordedChecksumCoversTheWholeFile) {
    const std::string content = ReadFile(Copy());
    const auto slot = SlotOffset();
    // Takes the stored bytes out of the copy and compares them with a fresh computation. The slot
    // position is passed to ComputeChecksum because the stored value cannot be part of the data it
    // was computed from.
    const QByteArray recorded =
        QByteArray::fromStdString(content.substr(static_cast<std::size_t>(slot), kChecksumSize));
    EXPECT_EQ(recorded, ComputeChecksum(QByteArray::fromStdString(content), slot));
}

}  // namespace
}  // namespace corvane::reporter::test
