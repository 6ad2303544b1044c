#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/conversions.h"

namespace corvane::engine {

// What a batch run needs from the program that drives it: the window (the
// command-line tool has its own parallel run, engine/parallel_run.h). The run
// calls these in a fixed order; see RunBatch.
// The run reports numbers; each host turns them into its own text.
class BatchHost {
public:
    virtual ~BatchHost() = default;
    virtual void ClearAbort() = 0;
    virtual std::string OutputText() = 0;  // native path bytes
    virtual std::string InputText() = 0;   // native path bytes: folder part + pattern
    virtual bool AbortRequested() = 0;
    virtual std::optional<Operation> SelectedOperation() = 0;
    virtual void FileConverted(std::int32_t convertedCount) = 0;
    // Lets the host handle what is pending (a window's events) between entries.
    virtual void Yield() = 0;
    // The same between the pieces of one file; most hosts need nothing here.
    virtual void YieldWithinFile() {}
    virtual void Finished(std::int32_t convertedCount) = 0;
};

// Converts every file the host's input text names into the host's output
// folder. Host calls, in order: ClearAbort, OutputText, InputText; then per
// listed entry AbortRequested and, for a file when no abort is requested,
// SelectedOperation just before it is read, YieldWithinFile between its
// pieces, and after converting it FileConverted(count) and Yield; Yield after
// every entry; at the end Finished(count).
// The run holds the output folder's lock (platform::OutputFolderLock) from
// just after OutputText to its end; when another run holds it, RunBatch
// throws at once, before anything is listed or written. An entry that turns
// out not to be a regular file when opened, or that names a file this run
// already wrote, is passed over like a folder.
// Errors (platform::FileError for file failures) propagate; after one,
// nothing more is called and no partial output is left.
void RunBatch(BatchHost& host, unsigned codePage);

}  // namespace corvane::engine
