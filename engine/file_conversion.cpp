#include "engine/file_conversion.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "codepage/strict_check.h"
#include "engine/byte_order_marks.h"
#include "engine/piece_reader.h"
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
                if (it->size() == size) {
                    std::vector<char> buffer = std::move(*it);
                    free_.erase(it);
                    return buffer;
                }
            }
        }
        return std::vector<char>(size);
    }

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

// Files at least this large are read ahead by a thread of their own and
// written behind by another while the piece between is converted; below it
// the threads would cost more than they save.
constexpr std::uint64_t kOverlapFrom = 4 << 20;
// Pieces read ahead (one of them in the converter's hands).
constexpr std::size_t kReadAheadBuffers = 3;

// The writer as the conversion loop's sink.
class WriterSink : public PieceSink {
public:
    explicit WriterSink(PieceWriter& writer) : writer_(writer) {}
    char* Buffer() override { return writer_.Buffer(); }
    void Put(std::size_t size) override { writer_.Put(size); }

private:
    PieceWriter& writer_;
};

// Hands over the reader's pieces and, while probing, times the reading and
// the converting of a few of them (the first is left out: its buffers are
// new); then reads ahead if converting took kWorthFrom times as long as
// reading, since only then does reading ahead save more than handing pieces
// between processors costs.
class ReadAheadProbe {
public:
    ReadAheadProbe(PieceReader& reader, bool probing) : reader_(reader), probing_(probing) {}

    std::string_view Next() {
        if (!probing_) return reader_.Next();
        const Clock::time_point start = Clock::now();
        if (handed_ > kFirstTimed) converting_ += start - handedAt_;
        if (handed_ == kLastTimed + 1) {
            probing_ = false;
            if (converting_ >= kWorthFrom * reading_) reader_.StartReadingAhead();
            return reader_.Next();
        }
        const std::string_view piece = reader_.Next();
        handedAt_ = Clock::now();
        if (handed_ >= kFirstTimed) reading_ += handedAt_ - start;
        ++handed_;
        return piece;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kFirstTimed = 1;
    static constexpr std::size_t kLastTimed = 3;
    static constexpr int kWorthFrom = 3;

    PieceReader& reader_;
    bool probing_;
    std::size_t handed_ = 0;
    Clock::time_point handedAt_;
    Clock::duration reading_{};
    Clock::duration converting_{};
};

ByteSource ReadFrom(platform::InputFile& input) {
    return [&input](char* buffer, std::size_t size) { return input.Read(buffer, size); };
}

// The conversion loop over pieces that nextPiece() hands over (empty at the
// end), converted into sink; afterPiece as for ConvertPieces.
template <typename NextPiece>
void ConvertPieceStream(Operation operation, unsigned codePage, NextPiece nextPiece, PieceSink& sink,
                        ByteOrderMarks marks, const std::function<void(std::uint64_t)>& afterPiece) {
    StreamConverter converter(operation, codePage);
    LeadingMarkStripper stripper(marks.strip ? InputByteOrderMark(operation) : std::string_view());
    if (marks.add && operation == Operation::Encode) {
        char* const start = sink.Buffer();
        sink.Put(
            static_cast<std::size_t>(std::copy(kUtf8ByteOrderMark.begin(), kUtf8ByteOrderMark.end(), start) - start));
    }
    const auto convert = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        char* const start = sink.Buffer();
        sink.Put(static_cast<std::size_t>(converter.Convert(bytes, start) - start));
    };
    std::uint64_t read = 0;
    std::string_view piece = nextPiece();
    while (!piece.empty()) {
        read += piece.size();
        const LeadingMarkStripper::Bytes bytes = stripper.Take(piece);
        convert(bytes.held);
        convert(bytes.rest);
        piece = nextPiece();
        if (!piece.empty() && afterPiece) afterPiece(read);
    }
    convert(stripper.Finish().held);
    char* const start = sink.Buffer();
    sink.Put(static_cast<std::size_t>(converter.Finish(start) - start));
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

void ConvertPieces(Operation operation, unsigned codePage, const ByteSource& source, PieceSink& sink,
                   ByteOrderMarks marks, const std::function<void(std::uint64_t)>& afterPiece) {
    PooledBuffer input(kPieceSize);
    ConvertPieceStream(
        operation, codePage, [&] { return std::string_view(input.Data(), source(input.Data(), input.Size())); }, sink,
        marks, afterPiece);
}

std::string LossReason(Operation operation, unsigned codePage, const ByteSource& source, bool stripMark,
                       bool readToEnd) {
    const codepage::StrictDirection direction = StrictDirectionOf(operation);
    codepage::StrictChecker checker(direction, codePage);
    LeadingMarkStripper stripper(stripMark ? InputByteOrderMark(operation) : std::string_view());
    const auto check = [&checker](std::string_view bytes) {
        if (!bytes.empty() && !checker.Decided()) checker.Feed(bytes);
    };
    PooledBuffer buffer(kPieceSize);
    std::size_t got = source(buffer.Data(), buffer.Size());
    while (got != 0 && (readToEnd || !checker.Decided())) {
        const LeadingMarkStripper::Bytes bytes = stripper.Take(std::string_view(buffer.Data(), got));
        check(bytes.held);
        check(bytes.rest);
        got = source(buffer.Data(), buffer.Size());
    }
    check(stripper.Finish().held);
    std::optional<codepage::StrictProblem> problem = checker.Finish();
    if (!problem) return std::string();
    problem->offset += stripper.Dropped();
    return codepage::DescribeProblem(*problem, direction, codePage);
}

void ConvertFile(Operation operation, unsigned codePage, platform::InputFile& input, const platform::Folder& folder,
                 const std::string& name, const std::function<void(std::uint64_t)>& betweenPieces,
                 WrittenFiles* written, ByteOrderMarks marks, bool mayWriteBehind,
                 const std::function<void()>& afterCommit) {
    PooledBuffer outputBuffer(StreamConverter::MaxOutputSize(kPieceSize));
    platform::OutputFile output(folder, name, input.PermissionBits());
    if (written != nullptr) {
        // Known before the file takes its name, so no other thread of the run
        // can open it under that name and miss it here.
        written->Add(output.Identity());
    }
    const bool overlap = mayWriteBehind && input.Size() >= kOverlapFrom;
    PieceWriter writer(output, outputBuffer.Data(), outputBuffer.Size(), overlap);
    WriterSink sink(writer);
    {
        PooledBuffer first(kPieceSize);
        std::optional<PooledBuffer> more[kReadAheadBuffers - 1];
        char* buffers[kReadAheadBuffers] = {first.Data()};
        if (overlap) {
            for (std::size_t i = 1; i < kReadAheadBuffers; ++i) buffers[i] = more[i - 1].emplace(kPieceSize).Data();
        }
        const ReadAheadRule rule = CurrentReadAheadRule();
        PieceReader reader(input, buffers, overlap ? kReadAheadBuffers : 1, kPieceSize,
                           overlap && rule == ReadAheadRule::Always);
        ReadAheadProbe probe(reader, overlap && rule == ReadAheadRule::WhereConvertingIsSlower);
        ConvertPieceStream(
            operation, codePage, [&probe] { return probe.Next(); }, sink, marks, betweenPieces);
    }
    writer.Finish();
    input.ConfirmUnchanged();
    const platform::ReplacementScope replacing;
    output.Commit();
    if (afterCommit) afterCommit();
}

std::string LossReason(Operation operation, unsigned codePage, platform::InputFile& input, bool stripMark) {
    std::string reason = LossReason(operation, codePage, ReadFrom(input), stripMark, false);
    input.Rewind();
    return reason;
}

}  // namespace corvane::engine
