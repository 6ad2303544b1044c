/*
 * Converts standard input to standard output and turns the outcome into an exit status. Input
 * reaches the conversion through a reader function, so one path serves standard input itself, the
 * replayed first bytes of HeldInput and the temporary copy of a strict run. When the code page is
 * to be detected, the first bytes are held, judged and then read again ahead of the rest.
 * ConvertStream either converts as it reads and reports losses afterwards, or, when strict, checks
 * a copy before writing anything. Messages go to standard error, which keeps standard output for
 * converted bytes alone.
 */
#include "cli/stream_conversion.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/byte_streams.h"
#include "cli/loss_report.h"
#include "common/quoting.h"
#include "engine/code_page_detection.h"
#include "engine/file_conversion.h"

namespace corvane::cli {
namespace {

// Standard output as the conversion loop's sink.
class StandardOutputSink : public engine::PieceSink {
public:
    char* Buffer() override { return buffer_.data(); }
    void Put(std::size_t size) override { streams::WriteStandardOutput(std::string_view(buffer_.data(), size)); }

private:
    // Put has no bounds check of its own, so this must hold the largest output that one input
    // piece of kPieceSize bytes can produce.
    std::vector<char> buffer_ = std::vector<char>(engine::StreamConverter::MaxOutputSize(engine::kPieceSize));
};

// What the stream lost, on standard error unless --quiet (-v: where first).
void ReportLosses(const Options& options, unsigned codePage, const engine::FileLosses& losses) {
    if (options.verbosity == Verbosity::Quiet || !losses.Any()) return;
    if (options.verbosity == Verbosity::Verbose) {
        std::fprintf(stderr, "lost \"-\" (standard input): %s\n",
                     FileLossText(losses, options.operation, codePage).c_str());
    }
    // Wrapping the one stream in a RunLosses lets it share the summary lines that are built for a
    // run.
    engine::RunLosses run;
    run.Add(losses);
    for (const std::string& line : LossReportLines(run, options.operation, codePage, true))
        std::fputs(line.c_str(), stderr);
}

void ConvertToStandardOutput(const Options& options, const engine::CodePage& codePage, const engine::ByteSource& read) {
    StandardOutputSink sink;
    const engine::FileLosses losses =
        engine::ConvertPieces(options.operation, codePage, read, sink, {options.stripMark, options.addMark});
    ReportLosses(options, codePage.Number(), losses);
}

// Copies all of standard input into copy while checking what would be
// converted; the reason it would lose something ("" for none), with offsets
// counted from the start of the input.
std::string CopyAndCheck(const Options& options, const engine::CodePage& codePage, streams::PrivateTemporaryFile& copy,
                         const engine::ByteSource& read) {
    // The byte count is passed on unchanged, so the check sees the end of input just as the reader
    // reports it. The copy holds what the check has read and nothing more.
    const auto readAndCopy = [&copy, &read](char* buffer, std::size_t size) {
        const std::size_t got = read(buffer, size);
        if (got != 0) copy.Write(std::string_view(buffer, got));
        return got;
    };
    return engine::LossReason(options.operation, codePage, readAndCopy, options.stripMark, true);
}

void SkipStandardInput(const std::string& reason) {
    std::fprintf(stderr, "skipped \"-\" (standard input): %s\n", reason.c_str());
}

int ConvertStream(const Options& options, const engine::CodePage& codePage, const engine::ByteSource& read) {
    if (!options.strict) {
        ConvertToStandardOutput(options, codePage, read);
        return kExitDone;
    }
    // Standard input may be a pipe, which cannot be read twice, so the checked bytes are kept here
    // for the conversion. The copy has to outlive the reader below, which refers to it.
    streams::PrivateTemporaryFile copy;
    if (const std::string reason = CopyAndCheck(options, codePage, copy, read); !reason.empty()) {
        SkipStandardInput(reason);
        return kExitSkipped;
    }
    // Writing left the position at the end of the copy; the conversion has to start from its first
    // byte.
    copy.Rewind();
    ConvertToStandardOutput(options, codePage,
                            [&copy](char* buffer, std::size_t size) { return copy.Read(buffer, size); });
    return kExitDone;
}

// Standard input whose first bytes are held for detecting its code page,
// then read again.
class HeldInput {
public:
    // A pipe may hand over fewer bytes than asked for, so reading goes on until the prefix is full
    // or a read returns 0. Input of exactly the prefix size leaves ended_ false, and the end is
    // then found by a later Read.
    HeldInput() : held_(engine::kDetectionPrefixSize, '\0') {
        std::size_t size = 0;
        while (size < held_.size()) {
            const std::size_t got = streams::ReadStandardInput(held_.data() + size, held_.size() - size);
            if (got == 0) {
                ended_ = true;
                break;
            }
            size += got;
        }
        // Drops the unused zero filler, which detection would otherwise see as NUL bytes in the
        // input.
        held_.resize(size);
    }

    std::string_view Held() const { return held_; }
    bool Ended() const { return ended_; }  // the held bytes are all there is

    // One call does not mix held and fresh bytes. With 10 bytes held and 8 given, a request for 4
    // returns 2, and the next call goes to standard input; callers must accept short reads and
    // take just 0 as the end.
    std::size_t Read(char* buffer, std::size_t size) {
        if (given_ < held_.size()) {
            const std::size_t count = std::min(size, held_.size() - given_);
            std::copy_n(held_.data() + given_, count, buffer);
            given_ += count;
            return count;
        }
        // After an end has been seen, standard input is not asked again, since a terminal can
        // deliver more after its end-of-file key.
        return ended_ ? 0 : streams::ReadStandardInput(buffer, size);
    }

private:
    std::string held_;
    std::size_t given_ = 0;
    bool ended_ = false;
};

// --code-page=auto: the page found in the held first bytes; UTF-8 or ASCII
// goes through unchanged.
int ConvertDetected(const Options& options) {
    HeldInput input;
    const engine::Detection detection = engine::DetectCodePage(input.Held(), input.Ended());
    const engine::ByteSource read = [&input](char* buffer, std::size_t size) { return input.Read(buffer, size); };
    switch (detection.kind) {
        case engine::Detection::Kind::Unsure:
            SkipStandardInput(detection.reason);
            return kExitSkipped;
        case engine::Detection::Kind::Utf8OrAscii: {
            std::vector<char> piece(engine::kPieceSize);
            while (const std::size_t got = read(piece.data(), piece.size()))
                streams::WriteStandardOutput(std::string_view(piece.data(), got));
            return kExitDone;
        }
        case engine::Detection::Kind::CodePage:
            break;
    }
    return ConvertStream(options, engine::CodePage(detection.codePage), read);
}

}  // namespace

int ConvertStandardStreams(const Options& options, unsigned codePage) {
    // Output written before an exception stays written, so kExitError does not mean that standard
    // output is empty.
    try {
        // Tested before any byte is read or written, because the output would overwrite or feed
        // the input.
        if (streams::StandardInputIsStandardOutput()) {
            std::fputs("corvane-cli: standard input and standard output are the same file\n", stderr);
            return kExitError;
        }
        if (options.detectCodePage) return ConvertDetected(options);
        return ConvertStream(options, engine::CodePage(codePage), streams::ReadStandardInput);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane-cli: %s\n", PrintableText(error.what()).c_str());
        return kExitError;
    }
}

}  // namespace corvane::cli
