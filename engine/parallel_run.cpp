/*
 * Converts a list of files on several threads that share one Run object. Each thread claims the
 * next task index from an atomic counter, applies the strict test if asked, makes the output
 * folder and converts the file. Results, the first error and the observer's callbacks go through
 * one mutex, folder creation through another. An error or a stop request is noticed between files,
 * so conversions under way run to their end. RunParallel holds the output folder's lock around all
 * of this.
 */
#include "engine/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "codepage/strict_check.h"
#include "common/error.h"
#include "engine/file_conversion.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/folder_lock.h"
#include "platform/tree_walk.h"

namespace corvane::engine {
namespace {

// Repeats the mapping of StrictDirectionOf, so a new operation has to be added to both.
codepage::StrictDirection DirectionOf(Operation operation) {
    switch (operation) {
        case Operation::Decode:
            return codepage::StrictDirection::Utf8ToCodePage;
        case Operation::Encode:
            return codepage::StrictDirection::CodePageToUtf8;
        case Operation::Unicode2Ansi:
            return codepage::StrictDirection::Utf16ToCodePage;
    }
    return codepage::StrictDirection::Utf8ToCodePage;
}

class Run {
public:
    Run(const std::vector<ParallelTask>& tasks, const ParallelSettings& settings, ParallelObserver& observer)
        : tasks_(tasks), settings_(settings), observer_(observer) {}

    ParallelOutcome Execute() {
        // The calling thread works too, and there are never more threads than tasks: 8 jobs for 3
        // tasks give 3 threads, two of them helpers. The inner max keeps the upper bound at 1 for
        // an empty list, as clamp needs its bounds in order.
        const std::size_t threads = std::clamp<std::size_t>(settings_.jobs, 1, std::max<std::size_t>(tasks_.size(), 1));
        {
            // The helpers are joined at the end of this block, which is why error_ and outcome_
            // can be read below without the mutex.
            std::vector<std::jthread> helpers;
            for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back([this] { Work(); });
            Work();
        }
        if (error_) std::rethrow_exception(error_);
        return outcome_;
    }

private:
    void Work() {
        while (!failed_.load() && !observer_.StopRequested()) {
            // Each index is handed out once. The counter may run past the end of the list, by at
            // most one step per thread, hence the test that follows.
            const std::size_t index = next_.fetch_add(1);
            if (index >= tasks_.size()) return;
            try {
                Convert(tasks_[index]);
            } catch (const platform::FileError&) {
                // Passed on as it is, so that the caller can still catch it as a FileError.
                Fail(std::current_exception());
            } catch (const std::exception& error) {
                // Anything else (exhausted memory, say) still says which file it hit.
                Fail(std::make_exception_ptr(
                    Error(std::string(error.what()) + " while converting \"" + tasks_[index].inputPath + "\"")));
            }
        }
    }

    // Each output folder below the top one is made once, by the first file bound for it.
    void CreateOutputFolder(const std::string& relativeFolder) {
        // Held while the folder is made, so a second file bound for it waits until it exists. The
        // name is recorded only after success, so a failed creation is not taken for done.
        const std::lock_guard lock(foldersMutex_);
        if (createdFolders_.contains(relativeFolder)) return;
        platform::CreateFoldersBelow(settings_.outputFolder, relativeFolder);
        createdFolders_.insert(relativeFolder);
    }

    void Fail(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        // Later errors are dropped; threads busy with a file when the first one struck may still
        // report their own.
        if (!error_) error_ = std::move(error);
        failed_.store(true);
    }

    void Convert(const ParallelTask& task) {
        // A task whose file does not exist is passed over without a count or a callback.
        if (!platform::FileExists(task.inputPath)) return;
        if (settings_.strict) {
            // Tested before the folder is made, so a skipped file does not leave an empty output
            // folder behind.
            const std::string reason = LossReason(settings_.operation, settings_.codePage, task.inputPath);
            if (!reason.empty()) {
                const std::lock_guard lock(mutex_);
                ++outcome_.skipped;
                observer_.FileSkipped(task.inputPath, reason);
                return;
            }
        }
        if (!task.relativeFolder.empty()) CreateOutputFolder(task.relativeFolder);
        const std::string outputPath = OutputPathOf(task, settings_.outputFolder);
        if (ConvertFile(settings_.operation, settings_.codePage, task.inputPath, outputPath, {}, &written_) !=
            FileOutcome::Converted) {
            return;
        }
        // Counting and reporting share one lock, so the observer sees the counts in order: 1, 2,
        // 3.
        const std::lock_guard lock(mutex_);
        ++outcome_.converted;
        observer_.FileConverted(outputPath, outcome_.converted);
    }

    const std::vector<ParallelTask>& tasks_;
    const ParallelSettings& settings_;
    ParallelObserver& observer_;
    std::atomic<std::size_t> next_ = 0;
    std::atomic<bool> failed_ = false;
    std::mutex mutex_;  // guards outcome_, error_ and the observer's callbacks
    ParallelOutcome outcome_;
    std::exception_ptr error_;
    std::mutex foldersMutex_;  // guards createdFolders_
    std::set<std::string> createdFolders_;
    WrittenFiles written_;  // so that a second name of a converted file is not converted again
};

}  // namespace

// Nothing is inserted after relativeFolder, so it must be empty or end in a separator. With "/" as
// separator, "out", "a/b/" and the input "in/a/b/x.txt" give "out/a/b/x.txt".
std::string OutputPathOf(const ParallelTask& task, const std::string& outputFolder) {
    std::string path = outputFolder;
    if (path.empty() || path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
    return path + task.relativeFolder + std::string(platform::FileNamePart(task.inputPath));
}

// Unlike the overload for sources, this one strips no byte-order mark: a leading mark is tested
// like any other bytes.
std::string LossReason(Operation operation, unsigned codePage, const std::string& inputPath) {
    const codepage::StrictDirection direction = DirectionOf(operation);
    codepage::StrictChecker checker(direction, codePage);
    platform::InputFile input(inputPath);
    thread_local std::vector<char> buffer(kPieceSize);
    std::size_t got = input.Read(buffer.data(), buffer.size());
    // Stops at the first verdict, so a problem near the start of a large file costs little
    // reading.
    while (got != 0 && !checker.Decided()) {
        checker.Feed(std::string_view(buffer.data(), got));
        got = input.Read(buffer.data(), buffer.size());
    }
    const std::optional<codepage::StrictProblem> problem = checker.Finish();
    return problem ? codepage::DescribeProblem(*problem, direction, codePage) : std::string();
}

ParallelOutcome RunParallel(const std::vector<ParallelTask>& tasks, const ParallelSettings& settings,
                            ParallelObserver& observer) {
    // Declared before the run, so it is released only after every thread has ended, also when
    // Execute throws.
    const platform::OutputFolderLock lock(settings.outputFolder);
    Run run(tasks, settings, observer);
    return run.Execute();
}

}  // namespace corvane::engine
