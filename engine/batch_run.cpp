#include "engine/batch_run.h"

#include <cstdint>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_search.h"

namespace corvane::engine {
namespace {

// Files stream through in pieces of this size, so memory use does not grow
// with the file.
constexpr std::size_t kChunkSize = 256 * 1024;

std::string ProgressText(std::int32_t count, bool finished) {
    return "Processed " + std::to_string(count) + (finished ? " files." : " files...");
}

std::string OutputPrefix(std::string outputText) {
    if (outputText.empty() || outputText.back() != platform::kPathSeparator) {
        outputText += platform::kPathSeparator;
    }
    return outputText;
}

// The buffers one run reuses for all its files.
struct Buffers {
    std::vector<char> input = std::vector<char>(kChunkSize);
    std::vector<char> output = std::vector<char>(StreamConverter::MaxOutputSize(kChunkSize));
};

void ConvertFile(Operation operation, unsigned codePage, const std::string& inputPath,
                 const std::string& outputPath, Buffers& buffers) {
    platform::InputFile input(inputPath);
    platform::OutputFile output(outputPath);
    StreamConverter converter(operation, codePage);
    char* const start = buffers.output.data();
    while (const std::size_t got = input.Read(buffers.input.data(), buffers.input.size())) {
        const char* end = converter.Convert(std::string_view(buffers.input.data(), got), start);
        output.Write(std::string_view(start, static_cast<std::size_t>(end - start)));
    }
    const char* end = converter.Finish(start);
    output.Write(std::string_view(start, static_cast<std::size_t>(end - start)));
    output.Commit();
}

// Visits every entry in order; returns how many files were converted.
std::int32_t ConvertEntries(BatchHost& host, unsigned codePage, const std::vector<std::string>& names,
                            const std::string& outputPrefix) {
    std::int32_t count = 0;
    Buffers buffers;
    for (const std::string& entry : names) {
        if (!host.AbortRequested() && platform::FileExists(entry)) {
            if (const std::optional<Operation> operation = host.SelectedOperation()) {
                const std::string outputPath = outputPrefix + std::string(platform::FileNamePart(entry));
                ConvertFile(*operation, codePage, entry, outputPath, buffers);
                ++count;
                host.ShowProgress(ProgressText(count, false));
                host.PumpEvents();
            }
        }
        host.PumpEvents();
    }
    return count;
}

}  // namespace

void RunBatch(BatchHost& host, unsigned codePage) {
    host.ClearAbort();
    const std::string outputPrefix = OutputPrefix(host.OutputText());
    std::int32_t count = 0;
    {
        const std::vector<std::string> names = platform::ListFiles(host.InputText());
        count = ConvertEntries(host, codePage, names, outputPrefix);
    }
    host.ShowProgress(ProgressText(count, true));
    host.Finished();
}

}  // namespace corvane::engine
