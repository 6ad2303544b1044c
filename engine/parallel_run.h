#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/conversions.h"

// The command-line tool's batch run: a list made up front, converted by a
// small pool of threads, each file written as the window's batch run writes
// it (whole or not at all, same bytes).
namespace corvane::engine {

struct ParallelTask {
    std::string inputPath;
    std::string relativeFolder;  // below the output folder: "" or "a/b/"
};

struct ParallelSettings {
    Operation operation = Operation::Decode;
    unsigned codePage = 0;
    unsigned jobs = 1;         // files converted at once
    bool strict = false;       // convert only what converts without loss
    std::string outputFolder;  // as the user gave it
};

// What the run reports. The callbacks are called one at a time, from any of
// the run's threads; StopRequested from all of them at once.
class ParallelObserver {
public:
    virtual ~ParallelObserver() = default;
    virtual bool StopRequested() = 0;
    virtual void FileConverted(const std::string& outputPath, std::int32_t convertedCount) = 0;
    virtual void FileSkipped(const std::string& inputPath, const std::string& reason) = 0;
};

struct ParallelOutcome {
    std::int32_t converted = 0;
    std::int32_t skipped = 0;
};

// The output name of a task: output folder, separator, relative folder, the
// input's file-name part.
std::string OutputPathOf(const ParallelTask& task, const std::string& outputFolder);

// Converts every task that names a regular file. A stop request lets the
// files in hand finish and takes no new one. The first error stops the run
// the same way and is thrown once every thread has ended; files being written
// by other threads then finish or are rolled back, never left half-written.
// Under strict, a file that would lose or guess anything is left alone and
// reported with the reason (and its byte offset).
ParallelOutcome RunParallel(const std::vector<ParallelTask>& tasks, const ParallelSettings& settings,
                            ParallelObserver& observer);

// The strict test of one file, read in pieces: the reason it would not
// convert without loss, or "" when it would.
std::string LossReason(Operation operation, unsigned codePage, const std::string& inputPath);

}  // namespace corvane::engine
