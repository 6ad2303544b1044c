/*
 * Reads an input piece by piece, either inside Next or on a background thread that fills the lent
 * buffers as a ring. Three counters under one mutex drive the ring, with released_ <= handed_ <=
 * filled_, and a counter modulo count_ gives the slot. Both sides wait on one condition variable
 * for the other's progress.
 */
#include "engine/piece_reader.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace corvane::engine {

namespace {

std::atomic<ReadAheadRule> readAheadRule{ReadAheadRule::WhereConvertingIsSlower};

}  // namespace

void SetReadAheadRule(ReadAheadRule rule) { readAheadRule.store(rule); }

ReadAheadRule CurrentReadAheadRule() { return readAheadRule.load(); }

PieceReader::PieceReader(platform::InputFile& input, char* const* buffers, std::size_t count, std::size_t pieceSize,
                         bool readAhead)
    : input_(input), count_(std::clamp<std::size_t>(count, 1, kMaxBuffers)), pieceSize_(pieceSize) {
    std::copy(buffers, buffers + count_, buffers_);
    if (readAhead) StartReadingAhead();
}

void PieceReader::StartReadingAhead() {
    // With one buffer, the thread could never read while the caller holds a piece.
    if (ReadsAhead() || count_ < 2) return;
    try {
        thread_ = std::thread([this] { ReadQueued(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the pieces are read on Next.
    }
}

PieceReader::~PieceReader() {
    if (!ReadsAhead()) return;
    {
        // Setting the flag under the mutex keeps the thread from missing the wake-up between its
        // check and its wait.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::string_view PieceReader::Next() {
    if (!ReadsAhead()) {
        const std::size_t got = input_.Read(buffers_[0], pieceSize_);
        return std::string_view(buffers_[0], got);
    }
    std::unique_lock lock(mutex_);
    if (released_ != handed_) {
        released_ = handed_;  // the piece handed last is done with
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return filled_ > handed_ || atEnd_; });
    // Pieces already filled go out first; atEnd_ stays set, so further calls end or throw again.
    if (filled_ == handed_) {
        if (error_) std::rethrow_exception(error_);
        return {};
    }
    const std::size_t slot = handed_++ % count_;
    return std::string_view(buffers_[slot], sizes_[slot]);
}

void PieceReader::ReadQueued() {
    while (true) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            // With count_ 2, filled_ 2 and released_ 0 it waits; one release gives 2 - 1 < 2, and
            // slot 2 % 2 = 0 is reused.
            changed_.wait(lock, [this] { return filled_ - released_ < count_ || stopping_; });
            if (stopping_) return;
            slot = filled_ % count_;
        }
        std::size_t got = 0;
        std::exception_ptr error;
        try {
            // Read without the mutex, so Next can hand out earlier pieces; this slot stays unseen
            // until filled_ counts it.
            got = input_.Read(buffers_[slot], pieceSize_);
        } catch (...) {
            error = std::current_exception();
        }
        const bool done = error || got == 0;
        {
            const std::lock_guard lock(mutex_);
            if (done) {
                error_ = error;
                atEnd_ = true;
            } else {
                sizes_[slot] = got;
                ++filled_;
            }
        }
        changed_.notify_all();
        if (done) return;
    }
}

}  // namespace corvane::engine
