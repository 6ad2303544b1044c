#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_io.h"

namespace corvane::engine {

// Takes converted pieces and writes them to an output file. Straight away on
// the caller's thread, or, when asked to write behind, on a thread of its own
// while the caller reads and converts the next piece: two buffers of
// pieceCapacity bytes take turns, so memory stays bounded. If the thread
// cannot be started, it writes on the caller's thread.
//
//     char* buffer = writer.Buffer();          // waits for a free buffer
//     writer.Put(Convert(..., buffer));        // that many bytes of it are done
//     ...
//     writer.Finish();                         // all written, or the error
//
// A write error is thrown by the next Buffer or by Finish; the pieces after
// it are not written. The output file must outlive the writer.
class PieceWriter {
public:
    // ownBuffer: pieceCapacity bytes the caller lends for the straight path
    // and as one of the two buffers when writing behind.
    PieceWriter(platform::OutputFile& output, char* ownBuffer, std::size_t pieceCapacity, bool writeBehind);
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    char* Buffer();
    void Put(std::size_t size);
    void Finish();

    bool WritesBehind() const noexcept { return thread_.joinable(); }

private:
    void WriteQueued();
    void ThrowIfFailed();

    platform::OutputFile& output_;
    char* buffers_[2];
    std::size_t sizes_[2] = {0, 0};
    std::vector<char> second_;
    std::mutex mutex_;
    // A plain condition variable and flag rather than a stop token: the MinGW
    // library can lose the wake-up a stop token's callback waits for.
    std::condition_variable changed_;
    std::size_t put_ = 0;      // pieces handed over
    std::size_t written_ = 0;  // pieces written (or given up after an error)
    std::exception_ptr error_;
    bool stopping_ = false;  // the writer is being destroyed: the thread ends
    std::thread thread_;     // last: started once everything above is ready
};

}  // namespace corvane::engine
