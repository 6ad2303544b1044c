/*
 * Fills an error's stack with raw return addresses from backtrace.
 */
#include "common/error.h"

#include <execinfo.h>

namespace corvane {

Error::Error(const std::string& message) : std::runtime_error(message) {
    constexpr int kMaxFrames = 64;
    stack_.resize(kMaxFrames);
    const int frames = backtrace(stack_.data(), kMaxFrames);
    // Drops the unused slots: 12 frames leave 12 entries.
    stack_.resize(frames > 0 ? static_cast<std::size_t>(frames) : 0);
}

}  // namespace corvane
