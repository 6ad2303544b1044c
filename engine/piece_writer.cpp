/*
 * Writes pieces either directly or through a thread that trades two buffers with the caller. put_
 * and written_ only grow; their difference is the number of pieces waiting, and their parity picks
 * the buffer. One mutex and one condition variable serve both sides.
 */
#include "engine/piece_writer.h"

#include <new>
#include <string_view>
#include <system_error>

namespace corvane::engine {

PieceWriter::PieceWriter(platform::OutputFile& output, char* ownBuffer, std::size_t pieceCapacity, bool writeBehind)
    : output_(output), buffers_{ownBuffer, nullptr} {
    if (!writeBehind) return;
    // On failure thread_ stays unjoinable, so WritesBehind() is false and buffers_[0] alone is
    // used.
    try {
        second_.resize(pieceCapacity);
        buffers_[1] = second_.data();
        thread_ = std::thread([this] { WriteQueued(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the pieces are written here.
    } catch (const std::bad_alloc&) {}
}

PieceWriter::~PieceWriter() {
    if (!WritesBehind()) return;
    {
        const std::lock_guard lock(mutex_);
        // Pieces still queued are abandoned; only Finish waits for them.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

char* PieceWriter::Buffer() {
    if (!WritesBehind()) return buffers_[0];
    std::unique_lock lock(mutex_);
    // With put_ 3 and written_ 2, the thread is writing buffer 0 and the caller gets buffer 1; at
    // a difference of 2 both are taken.
    changed_.wait(lock, [this] { return put_ - written_ < 2 || error_; });
    ThrowIfFailed();
    return buffers_[put_ % 2];
}

void PieceWriter::Put(std::size_t size) {
    if (size == 0) return;
    if (!WritesBehind()) {
        output_.Write(std::string_view(buffers_[0], size));
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        sizes_[put_ % 2] = size;
        ++put_;
    }
    changed_.notify_all();
}

void PieceWriter::Finish() {
    if (!WritesBehind()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return written_ == put_ || error_; });
    ThrowIfFailed();
}

// Called with mutex_ held.
void PieceWriter::ThrowIfFailed() {
    if (error_) std::rethrow_exception(error_);
}

void PieceWriter::WriteQueued() {
    while (true) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return written_ < put_ || stopping_; });
            if (stopping_) return;
            slot = written_ % 2;
        }
        try {
            // Written without the mutex, so the caller can fill the other buffer meanwhile; this
            // slot stays reserved until written_ advances.
            output_.Write(std::string_view(buffers_[slot], sizes_[slot]));
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                error_ = std::current_exception();
            }
            changed_.notify_all();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            ++written_;
        }
        changed_.notify_all();
    }
}

}  // namespace corvane::engine
