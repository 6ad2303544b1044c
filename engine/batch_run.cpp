#include "engine/batch_run.h"

#include <vector>

#include "engine/file_conversion.h"
#include "platform/file_search.h"
#include "platform/folder_lock.h"

namespace corvane::engine {
namespace {

std::string OutputPrefix(std::string outputText) {
    if (outputText.empty() || outputText.back() != platform::kPathSeparator) {
        outputText += platform::kPathSeparator;
    }
    return outputText;
}

// Converts one listed entry when it is a file and an operation is selected;
// true when it was converted. What became something else than a regular file
// since the file test, or is a second name for a file this run wrote, is
// passed over like a folder.
bool ConvertEntry(BatchHost& host, unsigned codePage, const std::string& entry, const std::string& outputPrefix,
                  const std::function<void()>& betweenPieces, WrittenFiles& written) {
    if (host.AbortRequested() || !platform::FileExists(entry)) {
        return false;
    }
    const std::optional<Operation> operation = host.SelectedOperation();
    if (!operation) {
        return false;
    }
    const std::string outputPath = outputPrefix + std::string(platform::FileNamePart(entry));
    return ConvertFile(*operation, codePage, entry, outputPath, betweenPieces, &written) == FileOutcome::Converted;
}

// Visits every entry in order; returns how many files were converted.
std::int32_t ConvertEntries(BatchHost& host, unsigned codePage, const std::vector<std::string>& names,
                            const std::string& outputPrefix) {
    std::int32_t count = 0;
    const std::function<void()> betweenPieces = [&host] { host.YieldWithinFile(); };
    WrittenFiles written;
    for (const std::string& entry : names) {
        if (ConvertEntry(host, codePage, entry, outputPrefix, betweenPieces, written)) {
            ++count;
            host.FileConverted(count);
            host.Yield();
        }
        host.Yield();
    }
    return count;
}

}  // namespace

void RunBatch(BatchHost& host, unsigned codePage) {
    host.ClearAbort();
    const std::string outputPrefix = OutputPrefix(host.OutputText());
    const platform::OutputFolderLock lock(outputPrefix);
    std::int32_t count = 0;
    {
        const std::vector<std::string> names = platform::ListFiles(host.InputText());
        count = ConvertEntries(host, codePage, names, outputPrefix);
    }
    host.Finished(count);
}

}  // namespace corvane::engine
