#pragma once

#include <optional>
#include <string>

#include "engine/conversions.h"

namespace corvane::engine {

// What a batch run needs from the program that drives it (the window or the
// command-line tool). The run calls these in a fixed order; see RunBatch.
class BatchHost {
public:
    virtual ~BatchHost() = default;
    virtual void ClearAbort() = 0;
    virtual std::string OutputText() = 0;   // native path bytes
    virtual std::string InputText() = 0;    // native path bytes: folder part + pattern
    virtual bool AbortRequested() = 0;
    virtual std::optional<Operation> SelectedOperation() = 0;
    virtual void ShowProgress(const std::string& text) = 0;
    virtual void PumpEvents() = 0;
    virtual void Finished() = 0;
};

// Converts every file the host's input text names into the host's output
// folder. Host calls, in order: ClearAbort, OutputText, InputText; then per
// listed entry AbortRequested and, for a file when no abort is requested,
// SelectedOperation just before it is read, and after converting it
// ShowProgress("Processed N files...") and PumpEvents; PumpEvents after every
// entry; at the end ShowProgress("Processed N files.") and Finished.
// Files are streamed in fixed-size chunks and each output replaces its final
// name only when complete. Errors (platform::FileError for file failures)
// propagate; after one, nothing more is called and no partial output is left.
void RunBatch(BatchHost& host, unsigned codePage);

}  // namespace corvane::engine
