#include "engine/file_conversion.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "engine/byte_order_marks.h"
#include "engine/piece_writer.h"
#include "platform/replacement_gate.h"

namespace corvane::engine {
namespace {

// Buffers reused from file to file (a fresh megabyte per file would cost
// more than a small file's conversion) and handed between threads. Not
// thread_local: the C library ends the process when memory runs out just as
// it registers a thread's destructor.
class BufferPool {
public:
    std::vector<char> Take(std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                // Only an exact match will do, because Size() reports the whole vector and callers
                // read or write up to that many bytes. The sizes asked for are kPieceSize and
                // MaxOutputSize(kPieceSize).
                if (it->size() == size) {
                    std::vector<char> buffer = std::move(*it);
                    free_.erase(it);
                    return buffer;
                }
            }
        }
        // Allocated and zero-filled after the lock is released, so other threads need not wait for
        // it.
        return std::vector<char>(size);
    }

    // Runs from PooledBuffer's destructor, so a failure to grow the list must not escape.
    void Give(std::vector<char>&& buffer) noexcept {
        const std::lock_guard lock(mutex_);
        try {
            free_.push_back(std::move(buffer));
        } catch (const std::bad_alloc&) {
            // Not kept: the buffer is freed.
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<char>> free_;
};

BufferPool bufferPool;

// A buffer of the pool for as long as it lives.
class PooledBuffer {
public:
    explicit PooledBuffer(std::size_t size) : buffer_(bufferPool.Take(size)) {}
    ~PooledBuffer() { bufferPool.Give(std::move(buffer_)); }
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;

    char* Data() { return buffer_.data(); }
    std::size_t Size() const { return buffer_.size(); }

private:
    std::vector<char> buffer_;
};

// Files at least this large are written by a thread of their own while the
// next piece is read and converted; below it the thread would cost more than
// it saves.
constexpr std::uint64_t kWriteBehindFrom = 4 << 20;

// The writer as the conversion loop's sink.
class WriterSink : public PieceSink {
public:
    explicit WriterSink(PieceWriter& writer) : writer_(writer) {}
    char* Buffer() override { return writer_.Buffer(); }
    void Put(std::size_t size) override { writer_.Put(size); }

private:
    PieceWriter& writer_;
};

// Output thrown away: what a dry run converts to count the losses.
class DiscardSink : public PieceSink {
public:
    char* Buffer() override { return buffer_.Data(); }
    void Put(std::size_t) override {}

private:
    PooledBuffer buffer_{StreamConverter::MaxOutputSize(kPieceSize)};
};

// The source holds a reference to input, which must outlive it; each call advances the file's read
// position.
ByteSource ReadFrom(platform::InputFile& input) {
    return [&input](char* buffer, std::size_t size) { return input.Read(buffer, size); };
}

}  // namespace

// The answer holds only for the moment of the call, as another thread may add the file right
// after.
bool WrittenFiles::Contains(const platform::FileIdentity& file) const {
    const std::lock_guard lock(mutex_);
    return files_.count(file) != 0;
}

void Keep(platform::OutputFile& output, const platform::InputFile& input, const OutputKeeping& keeping) {
    if (keeping.backup.control != platform::BackupControl::None) output.KeepReplaced(keeping.backup, keeping.numbers);
    if (keeping.inputTimes) output.SetTimes(input.Times());
}

void WrittenFiles::Add(const platform::FileIdentity& file) {
    const std::lock_guard lock(mutex_);
    files_.insert(file);
}

namespace {

// Offsets counted from the first byte read: dropped bytes (a mark) come first.
FileLosses LossesOf(const StreamConverter& converter, std::optional<std::uint64_t> alreadyUtf8, std::size_t dropped) {
    FileLosses losses{converter.Losses(), alreadyUtf8};
    for (std::uint64_t* offset : {&losses.conversion.firstInexact, &losses.conversion.firstIllFormed}) {
        if (*offset != ConversionLosses::kNone) *offset += dropped;
    }
    if (losses.alreadyUtf8) *losses.alreadyUtf8 += dropped;
    return losses;
}

}  // namespace

// The direction names what is read first: Encode reads code page bytes and produces UTF-8. A value
// outside the enumeration is treated as Decode.
codepage::StrictDirection StrictDirectionOf(Operation operation) {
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

FileLosses ConvertPieces(Operation operation, const CodePage& codePage, const ByteSource& source, PieceSink& sink,
                         ByteOrderMarks marks, const std::function<void(std::uint64_t)>& afterPiece) {
    PooledBuffer input(kPieceSize);
    StreamConverter converter(operation, codePage);
    LeadingMarkStripper stripper(marks.strip ? InputByteOrderMark(operation) : std::string_view());
    std::optional<codepage::AlreadyUtf8Check> utf8Check;
    if (operation == Operation::Encode && codePage.Number() != codepage::kUtf8CodePage) utf8Check.emplace();
    if (marks.add && operation == Operation::Encode) {
        char* const start = sink.Buffer();
        sink.Put(
            static_cast<std::size_t>(std::copy(kUtf8ByteOrderMark.begin(), kUtf8ByteOrderMark.end(), start) - start));
    }
    const auto convert = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        if (utf8Check && !utf8Check->Decided()) utf8Check->Feed(bytes);
        char* const start = sink.Buffer();
        sink.Put(static_cast<std::size_t>(converter.Convert(bytes, start) - start));
    };
    std::uint64_t read = 0;
    std::size_t got = source(input.Data(), input.Size());
    while (got != 0) {
        read += got;
        const LeadingMarkStripper::Bytes bytes = stripper.Take(std::string_view(input.Data(), got));
        convert(bytes.held);
        convert(bytes.rest);
        got = source(input.Data(), input.Size());
        if (got != 0 && afterPiece) afterPiece(read);
    }
    convert(stripper.Finish().held);
    char* const start = sink.Buffer();
    sink.Put(static_cast<std::size_t>(converter.Finish(start) - start));
    return LossesOf(converter, utf8Check ? utf8Check->Finish() : std::nullopt, stripper.Dropped());
}

std::string LossReason(Operation operation, const CodePage& codePage, const ByteSource& source, bool stripMark,
                       bool readToEnd) {
    const codepage::StrictDirection direction = StrictDirectionOf(operation);
    // The checker itself passes over the leading mark only: a second mark
    // right behind it is a character like any other.
    codepage::StrictChecker checker(direction, codePage.Data(), {.stripByteOrderMark = stripMark});
    PooledBuffer buffer(kPieceSize);
    std::size_t got = source(buffer.Data(), buffer.Size());
    while (got != 0 && (readToEnd || !checker.Decided())) {
        if (!checker.Decided()) checker.Feed(std::string_view(buffer.Data(), got));
        got = source(buffer.Data(), buffer.Size());
    }
    const std::optional<codepage::StrictProblem> problem = checker.Finish();
    return problem ? codepage::DescribeProblem(*problem, direction, codePage.Number()) : std::string();
}

FileLosses ConvertFile(const FileJob& job, platform::InputFile& input, const platform::Folder& folder,
                       const std::string& name) {
    PooledBuffer outputBuffer(StreamConverter::MaxOutputSize(kPieceSize));
    // A file of one piece is converted before anything is reported for it,
    // so its output name can be looked at as late as the commit.
    const platform::TargetCheck check =
        input.Size() <= kPieceSize ? platform::TargetCheck::AtCommit : platform::TargetCheck::First;
    platform::OutputFile output(folder, name, input.PermissionBits(), check);
    Keep(output, input, job.keeping);
    if (job.written != nullptr) {
        // Known before the file takes its name, so no other thread of the run
        // can open it under that name and miss it here.
        job.written->Add(output.Identity());
    }
    PieceWriter writer(output, outputBuffer.Data(), outputBuffer.Size(),
                       job.mayWriteBehind && input.Size() >= kWriteBehindFrom);
    WriterSink sink(writer);
    const FileLosses losses =
        ConvertPieces(job.operation, job.codePage, ReadFrom(input), sink, job.marks, job.betweenPieces);
    writer.Finish();
    input.ConfirmUnchanged();
    const platform::ReplacementScope replacing;
    output.Commit();
    if (job.afterCommit) job.afterCommit();
    return losses;
}

FileLosses CountLosses(Operation operation, const CodePage& codePage, platform::InputFile& input,
                       ByteOrderMarks marks) {
    DiscardSink sink;
    return ConvertPieces(operation, codePage, ReadFrom(input), sink, marks);
}

std::string LossReason(Operation operation, const CodePage& codePage, platform::InputFile& input, bool stripMark) {
    std::string reason = LossReason(operation, codePage, ReadFrom(input), stripMark, false);
    input.Rewind();
    return reason;
}

}  // namespace corvane::engine
