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
// folder. Errors propagate as exceptions; on an error nothing more is called.
void RunBatch(BatchHost& host, unsigned codePage);

}  // namespace corvane::engine
