#include "engine/file_conversion.h"

#include <vector>

#include "codepage/strict_check.h"
#include "engine/byte_order_marks.h"
#include "engine/piece_writer.h"
#include "platform/replacement_gate.h"

namespace corvane::engine {
namespace {

// The buffers of one thread, reused for all its files: a fresh megabyte per
// file would cost more than a small file's conversion.
struct Buffers {
    std::vector<char> input = std::vector<char>(kPieceSize);
    std::vector<char> output = std::vector<char>(StreamConverter::MaxOutputSize(kPieceSize));
};

// Files at least this large are written by a thread of their own while the
// next piece is read and converted; below it the thread would cost more than
// it saves.
constexpr std::uint64_t kWriteBehindFrom = 4 << 20;

Buffers& ThreadBuffers() {
    thread_local Buffers buffers;
    return buffers;
}

codepage::StrictDirection DirectionOf(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return codepage::StrictDirection::Utf8ToCodePage;
        case Operation::Encode:
            return codepage::StrictDirection::CodePageToUtf8;
        case Operation::Unicode2Ansi:
            return codepage::StrictDirection::Utf16ToCodePage;
    }
    return codepage::StrictDirection::Utf8ToCodePage;
}

}  // namespace

bool WrittenFiles::Contains(const platform::FileIdentity& file) const {
    const std::lock_guard lock(mutex_);
    return files_.count(file) != 0;
}

void WrittenFiles::Add(const platform::FileIdentity& file) {
    const std::lock_guard lock(mutex_);
    files_.insert(file);
}

void ConvertFile(Operation operation, unsigned codePage, platform::InputFile& input, const platform::Folder& folder,
                 const std::string& name, const std::function<void(std::uint64_t)>& betweenPieces,
                 WrittenFiles* written, ByteOrderMarks marks, bool mayWriteBehind,
                 const std::function<void()>& afterCommit) {
    Buffers& buffers = ThreadBuffers();
    platform::OutputFile output(folder, name, input.PermissionBits());
    if (written != nullptr) {
        // Known before the file takes its name, so no other thread of the run
        // can open it under that name and miss it here.
        written->Add(output.Identity());
    }
    StreamConverter converter(operation, codePage);
    LeadingMarkStripper stripper(marks.strip ? InputByteOrderMark(operation) : std::string_view());
    if (marks.add && operation == Operation::Encode) output.Write(kUtf8ByteOrderMark);
    PieceWriter writer(output, buffers.output.data(), buffers.output.size(),
                       mayWriteBehind && input.Size() >= kWriteBehindFrom);
    const auto convert = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        char* const start = writer.Buffer();
        writer.Put(static_cast<std::size_t>(converter.Convert(bytes, start) - start));
    };
    std::uint64_t read = 0;
    std::size_t got = input.Read(buffers.input.data(), buffers.input.size());
    while (got != 0) {
        read += got;
        const LeadingMarkStripper::Bytes bytes = stripper.Take(std::string_view(buffers.input.data(), got));
        convert(bytes.held);
        convert(bytes.rest);
        got = input.Read(buffers.input.data(), buffers.input.size());
        if (got != 0 && betweenPieces) betweenPieces(read);
    }
    convert(stripper.Finish().held);
    char* const start = writer.Buffer();
    writer.Put(static_cast<std::size_t>(converter.Finish(start) - start));
    writer.Finish();
    input.ConfirmUnchanged();
    const platform::ReplacementScope replacing;
    output.Commit();
    if (afterCommit) afterCommit();
}

std::string LossReason(Operation operation, unsigned codePage, platform::InputFile& input, bool stripMark) {
    const codepage::StrictDirection direction = DirectionOf(operation);
    codepage::StrictChecker checker(direction, codePage);
    LeadingMarkStripper stripper(stripMark ? InputByteOrderMark(operation) : std::string_view());
    const auto check = [&checker](std::string_view bytes) {
        if (!bytes.empty() && !checker.Decided()) checker.Feed(bytes);
    };
    std::vector<char>& buffer = ThreadBuffers().input;
    std::size_t got = input.Read(buffer.data(), buffer.size());
    while (got != 0 && !checker.Decided()) {
        const LeadingMarkStripper::Bytes bytes = stripper.Take(std::string_view(buffer.data(), got));
        check(bytes.held);
        check(bytes.rest);
        got = input.Read(buffer.data(), buffer.size());
    }
    check(stripper.Finish().held);
    std::optional<codepage::StrictProblem> problem = checker.Finish();
    input.Rewind();
    if (!problem) return std::string();
    problem->offset += stripper.Dropped();
    return codepage::DescribeProblem(*problem, direction, codePage);
}

}  // namespace corvane::engine
