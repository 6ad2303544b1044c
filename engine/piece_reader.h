#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/file_io.h"

namespace corvane::engine {

// Hands an input file over in pieces. Read on the caller's thread, or, when
// asked to read ahead, on a thread of its own while the caller converts the
// pieces before: the buffers the caller lends take turns, so memory stays
// bounded. If the thread cannot be started, it reads on the caller's thread.
//
//     PieceReader reader(input, buffers, count, pieceSize, readAhead);
//     for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) ...
//
// A read error is thrown by the Next that would have returned that piece,
// after the pieces before it. The input and the buffers must outlive the
// reader; once Next returned the end, the input has been read to its end.
// When a file that may be read ahead is: only where converting its first
// pieces took markedly longer than reading them (reading ahead costs more
// than it saves where the conversion keeps up with reading), or, for tests,
// always or never.
enum class ReadAheadRule { WhereConvertingIsSlower, Always, Never };
void SetReadAheadRule(ReadAheadRule rule);
ReadAheadRule CurrentReadAheadRule();

class PieceReader {
public:
    static constexpr std::size_t kMaxBuffers = 4;

    // buffers: count (1 to kMaxBuffers) buffers of pieceSize bytes. Only the
    // first is used unless reading ahead.
    PieceReader(platform::InputFile& input, char* const* buffers, std::size_t count, std::size_t pieceSize,
                bool readAhead);
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece, valid until the following call; empty at the end.
    std::string_view Next();

    // From the next piece on, reads ahead on a thread of its own (when there
    // are buffers for it and a thread can be started). Called between pieces:
    // before Next, never while the caller still uses the piece it returned.
    void StartReadingAhead();

    bool ReadsAhead() const noexcept { return thread_.joinable(); }

private:
    void ReadQueued();

    platform::InputFile& input_;
    char* buffers_[kMaxBuffers] = {};
    std::size_t sizes_[kMaxBuffers] = {};
    std::size_t count_;
    std::size_t pieceSize_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // pieces read
    std::size_t handed_ = 0;    // pieces handed to the caller
    std::size_t released_ = 0;  // pieces the caller is done with (their buffers may be read into again)
    bool atEnd_ = false;        // the reading reached the end (or failed: error_)
    std::exception_ptr error_;
    bool stopping_ = false;  // the reader is being destroyed: the thread ends
    std::thread thread_;     // last: started once everything above is ready
};

}  // namespace corvane::engine
