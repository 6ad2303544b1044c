#include "engine/batch_run.h"

#include <vector>

#include "engine/file_conversion.h"
#include "platform/file_search.h"

namespace corvane::engine {
namespace {

std::string OutputPrefix(std::string outputText) {
    if (outputText.empty() || outputText.back() != platform::kPathSeparator) {
        outputText += platform::kPathSeparator;
    }
    return outputText;
}

// Visits every entry in order; returns how many files were converted.
std::int32_t ConvertEntries(BatchHost& host, unsigned codePage, const std::vector<std::string>& names,
                            const std::string& outputPrefix) {
    std::int32_t count = 0;
    const std::function<void()> betweenPieces = [&host] { host.YieldWithinFile(); };
    for (const std::string& entry : names) {
        if (!host.AbortRequested() && platform::FileExists(entry)) {
            if (const std::optional<Operation> operation = host.SelectedOperation()) {
                const std::string outputPath = outputPrefix + std::string(platform::FileNamePart(entry));
                ConvertFile(*operation, codePage, entry, outputPath, betweenPieces);
                ++count;
                host.FileConverted(count);
                host.Yield();
            }
        }
        host.Yield();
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
    host.Finished(count);
}

}  // namespace corvane::engine
