/*
 * Feeds a string held in memory through the engine's piecewise conversion, with a lambda as the
 * reader and a sink that drops its output, and returns only the losses.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/file_conversion.h"

namespace corvane::testing {

// What ConvertPieces counts as lost when it converts input, the output thrown away.
inline engine::FileLosses PieceLossesOf(engine::Operation operation, unsigned codePage, const std::string& input,
                                        engine::ByteOrderMarks marks = {}) {
    struct DiscardSink : engine::PieceSink {
        // Every piece can reuse this one buffer, since Put keeps nothing.
        std::vector<char> buffer = std::vector<char>(engine::StreamConverter::MaxOutputSize(engine::kPieceSize));
        char* Buffer() override { return buffer.data(); }
        void Put(std::size_t) override {}
    };
    std::size_t at = 0;
    const engine::ByteSource source = [&](char* buffer, std::size_t size) {
        // The offset never passes input.size(), so the subtraction cannot wrap: 10 bytes read with
        // size 4 give 4, 4, 2, then 0.
        const std::size_t count = std::min(size, input.size() - at);
        std::copy_n(input.data() + at, count, buffer);
        at += count;
        return count;
    };
    DiscardSink sink;
    return engine::ConvertPieces(operation, engine::CodePage(codePage), source, sink, marks);
}

}  // namespace corvane::testing
