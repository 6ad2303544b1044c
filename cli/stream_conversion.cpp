#include "cli/stream_conversion.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/byte_streams.h"
#include "codepage/strict_check.h"
#include "engine/byte_order_marks.h"
#include "engine/code_page_detection.h"
#include "engine/conversions.h"

namespace corvane::cli {
namespace {

// Pieces of this size keep memory use flat however long the stream.
constexpr std::size_t kPieceSize = 256 * 1024;

using ByteSource = std::function<std::size_t(char*, std::size_t)>;

codepage::StrictDirection DirectionOf(engine::Operation operation) {
    switch (operation) {
        case engine::Operation::Decode:
            return codepage::StrictDirection::Utf8ToCodePage;
        case engine::Operation::Encode:
            return codepage::StrictDirection::CodePageToUtf8;
        case engine::Operation::Unicode2Ansi:
            return codepage::StrictDirection::Utf16ToCodePage;
    }
    return codepage::StrictDirection::Utf8ToCodePage;
}

// The mark dropped from the input under --strip-bom ("" for none).
std::string_view MarkToStrip(const Options& options) {
    return options.stripMark ? engine::InputByteOrderMark(options.operation) : std::string_view();
}

void ConvertToStandardOutput(const Options& options, unsigned codePage, const ByteSource& read) {
    engine::StreamConverter converter(options.operation, codePage);
    engine::LeadingMarkStripper stripper(MarkToStrip(options));
    std::vector<char> input(kPieceSize);
    std::vector<char> output(engine::StreamConverter::MaxOutputSize(kPieceSize));
    const auto convert = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        const char* end = converter.Convert(bytes, output.data());
        streams::WriteStandardOutput(std::string_view(output.data(), static_cast<std::size_t>(end - output.data())));
    };
    if (options.addMark) streams::WriteStandardOutput(engine::kUtf8ByteOrderMark);
    while (const std::size_t got = read(input.data(), input.size())) {
        const engine::LeadingMarkStripper::Bytes bytes = stripper.Take(std::string_view(input.data(), got));
        convert(bytes.held);
        convert(bytes.rest);
    }
    convert(stripper.Finish().held);
    const char* end = converter.Finish(output.data());
    streams::WriteStandardOutput(std::string_view(output.data(), static_cast<std::size_t>(end - output.data())));
}

// Copies all of standard input into copy while checking what would be
// converted; the reason it would lose something, if any, with offsets
// counted from the start of the input.
std::optional<std::string> CopyAndCheck(const Options& options, unsigned codePage, streams::PrivateTemporaryFile& copy,
                                        const ByteSource& read) {
    const codepage::StrictDirection direction = DirectionOf(options.operation);
    codepage::StrictChecker checker(direction, codePage);
    engine::LeadingMarkStripper stripper(MarkToStrip(options));
    const auto check = [&checker](std::string_view bytes) {
        if (!bytes.empty() && !checker.Decided()) checker.Feed(bytes);
    };
    std::vector<char> piece(kPieceSize);
    while (const std::size_t got = read(piece.data(), piece.size())) {
        const std::string_view bytes(piece.data(), got);
        copy.Write(bytes);
        const engine::LeadingMarkStripper::Bytes kept = stripper.Take(bytes);
        check(kept.held);
        check(kept.rest);
    }
    check(stripper.Finish().held);
    std::optional<codepage::StrictProblem> problem = checker.Finish();
    if (!problem) return std::nullopt;
    problem->offset += stripper.Dropped();
    return codepage::DescribeProblem(*problem, direction, codePage);
}

// Standard input whose first bytes are held for detecting its code page,
// then read again.
class HeldInput {
public:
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
        held_.resize(size);
    }

    std::string_view Held() const { return held_; }
    bool Ended() const { return ended_; }  // the held bytes are all there is

    std::size_t Read(char* buffer, std::size_t size) {
        if (given_ < held_.size()) {
            const std::size_t count = std::min(size, held_.size() - given_);
            std::copy_n(held_.data() + given_, count, buffer);
            given_ += count;
            return count;
        }
        return ended_ ? 0 : streams::ReadStandardInput(buffer, size);
    }

private:
    std::string held_;
    std::size_t given_ = 0;
    bool ended_ = false;
};

void SkipStandardInput(const std::string& reason) {
    std::fprintf(stderr, "skipped \"-\" (standard input): %s\n", reason.c_str());
}

int ConvertStream(const Options& options, unsigned codePage, const ByteSource& read) {
    if (!options.strict) {
        ConvertToStandardOutput(options, codePage, read);
        return kExitDone;
    }
    streams::PrivateTemporaryFile copy;
    if (const std::optional<std::string> reason = CopyAndCheck(options, codePage, copy, read)) {
        SkipStandardInput(*reason);
        return kExitSkipped;
    }
    copy.Rewind();
    ConvertToStandardOutput(options, codePage,
                            [&copy](char* buffer, std::size_t size) { return copy.Read(buffer, size); });
    return kExitDone;
}

// --code-page=auto: the page found in the held first bytes; UTF-8 or ASCII
// goes through unchanged.
int ConvertDetected(const Options& options) {
    HeldInput input;
    const engine::Detection detection = engine::DetectCodePage(input.Held(), input.Ended());
    const ByteSource read = [&input](char* buffer, std::size_t size) { return input.Read(buffer, size); };
    switch (detection.kind) {
        case engine::Detection::Kind::Unsure:
            SkipStandardInput(detection.reason);
            return kExitSkipped;
        case engine::Detection::Kind::Utf8OrAscii: {
            std::vector<char> piece(kPieceSize);
            while (const std::size_t got = read(piece.data(), piece.size()))
                streams::WriteStandardOutput(std::string_view(piece.data(), got));
            return kExitDone;
        }
        case engine::Detection::Kind::CodePage:
            break;
    }
    return ConvertStream(options, detection.codePage, read);
}

}  // namespace

int ConvertStandardStreams(const Options& options, unsigned codePage) {
    try {
        if (options.detectCodePage) return ConvertDetected(options);
        return ConvertStream(options, codePage, streams::ReadStandardInput);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane-cli: %s\n", error.what());
        return kExitError;
    }
}

}  // namespace corvane::cli
