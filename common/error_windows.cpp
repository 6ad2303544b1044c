/*
 * Fills an error's stack with raw return addresses through CaptureStackBackTrace.
 */
#include "common/error.h"

#include <windows.h>

namespace corvane {

Error::Error(const std::string& message) : std::runtime_error(message) {
    constexpr unsigned long kMaxFrames = 62;  // the most CaptureStackBackTrace takes
    stack_.resize(kMaxFrames);
    // Skipping 0 frames keeps this constructor's own in the trace.
    const USHORT frames = CaptureStackBackTrace(0, kMaxFrames, stack_.data(), nullptr);
    stack_.resize(frames);
}

}  // namespace corvane
