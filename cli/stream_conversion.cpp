#include "cli/stream_conversion.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/byte_streams.h"
#include "codepage/strict_check.h"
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

void ConvertToStandardOutput(engine::Operation operation, unsigned codePage, const ByteSource& read) {
    engine::StreamConverter converter(operation, codePage);
    std::vector<char> input(kPieceSize);
    std::vector<char> output(engine::StreamConverter::MaxOutputSize(kPieceSize));
    while (const std::size_t got = read(input.data(), input.size())) {
        const char* end = converter.Convert(std::string_view(input.data(), got), output.data());
        streams::WriteStandardOutput(std::string_view(output.data(), static_cast<std::size_t>(end - output.data())));
    }
    const char* end = converter.Finish(output.data());
    streams::WriteStandardOutput(std::string_view(output.data(), static_cast<std::size_t>(end - output.data())));
}

// Copies all of standard input into copy while checking it; the reason it
// would lose something, if any.
std::optional<std::string> CopyAndCheck(engine::Operation operation, unsigned codePage,
                                        streams::PrivateTemporaryFile& copy) {
    const codepage::StrictDirection direction = DirectionOf(operation);
    codepage::StrictChecker checker(direction, codePage);
    std::vector<char> piece(kPieceSize);
    while (const std::size_t got = streams::ReadStandardInput(piece.data(), piece.size())) {
        const std::string_view bytes(piece.data(), got);
        copy.Write(bytes);
        if (!checker.Decided()) checker.Feed(bytes);
    }
    const std::optional<codepage::StrictProblem> problem = checker.Finish();
    if (!problem) return std::nullopt;
    return codepage::DescribeProblem(*problem, direction, codePage);
}

}  // namespace

int ConvertStandardStreams(const Options& options, unsigned codePage) {
    try {
        if (!options.strict) {
            ConvertToStandardOutput(options.operation, codePage, streams::ReadStandardInput);
            return kExitDone;
        }
        streams::PrivateTemporaryFile copy;
        if (const std::optional<std::string> reason = CopyAndCheck(options.operation, codePage, copy)) {
            std::fprintf(stderr, "skipped \"-\" (standard input): %s\n", reason->c_str());
            return kExitSkipped;
        }
        copy.Rewind();
        ConvertToStandardOutput(options.operation, codePage,
                                [&copy](char* buffer, std::size_t size) { return copy.Read(buffer, size); });
        return kExitDone;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane-cli: %s\n", error.what());
        return kExitError;
    }
}

}  // namespace corvane::cli
