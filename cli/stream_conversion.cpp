#include "cli/stream_conversion.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/byte_streams.h"
#include "common/quoting.h"
#include "engine/file_conversion.h"

namespace corvane::cli {
namespace {

// Standard output as the conversion loop's sink.
class StandardOutputSink : public engine::PieceSink {
public:
    char* Buffer() override { return buffer_.data(); }
    void Put(std::size_t size) override { streams::WriteStandardOutput(std::string_view(buffer_.data(), size)); }

private:
    std::vector<char> buffer_ = std::vector<char>(engine::StreamConverter::MaxOutputSize(engine::kPieceSize));
};

void ConvertToStandardOutput(const Options& options, unsigned codePage, const engine::ByteSource& read) {
    StandardOutputSink sink;
    engine::ConvertPieces(options.operation, codePage, read, sink, {options.stripMark, options.addMark});
}

// Copies all of standard input into copy while checking what would be
// converted; the reason it would lose something ("" for none), with offsets
// counted from the start of the input.
std::string CopyAndCheck(const Options& options, unsigned codePage, streams::PrivateTemporaryFile& copy) {
    const auto readAndCopy = [&copy](char* buffer, std::size_t size) {
        const std::size_t got = streams::ReadStandardInput(buffer, size);
        if (got != 0) copy.Write(std::string_view(buffer, got));
        return got;
    };
    return engine::LossReason(options.operation, codePage, readAndCopy, options.stripMark, true);
}

}  // namespace

int ConvertStandardStreams(const Options& options, unsigned codePage) {
    try {
        if (streams::StandardInputIsStandardOutput()) {
            std::fputs("corvane-cli: standard input and standard output are the same file\n", stderr);
            return kExitError;
        }
        if (!options.strict) {
            ConvertToStandardOutput(options, codePage, streams::ReadStandardInput);
            return kExitDone;
        }
        streams::PrivateTemporaryFile copy;
        if (const std::string reason = CopyAndCheck(options, codePage, copy); !reason.empty()) {
            std::fprintf(stderr, "skipped \"-\" (standard input): %s\n", reason.c_str());
            return kExitSkipped;
        }
        copy.Rewind();
        ConvertToStandardOutput(options, codePage,
                                [&copy](char* buffer, std::size_t size) { return copy.Read(buffer, size); });
        return kExitDone;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane-cli: %s\n", PrintableText(error.what()).c_str());
        return kExitError;
    }
}

}  // namespace corvane::cli
