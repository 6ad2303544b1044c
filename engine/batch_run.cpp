#include "engine/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/start_gate.h"
#include "engine/file_conversion.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"

namespace corvane::engine {
namespace {

// A thread writing behind the converter only pays where a processor would
// otherwise wait: with as many jobs as processors it slows the run.
bool HasSpareProcessors(std::size_t threadsWorking) {
    return 2 * threadsWorking <= std::thread::hardware_concurrency();
}

constexpr std::size_t kTopFolder = 0;
constexpr auto kListingReportInterval = std::chrono::milliseconds(50);

// A folder the listing went through: the top one, or a sub-folder of an earlier one.
struct FolderRecord {
    std::size_t parent = kTopFolder;
    std::string name;
    unsigned permissionBits = 0;
};

// One listed entry: a name in one of the listed folders.
struct Task {
    std::size_t folder = kTopFolder;
    std::string name;
};

struct Listing {
    std::vector<FolderRecord> folders{FolderRecord{}};
    std::vector<Task> tasks;
};

// The names of the folders from the top one down to folder.
std::vector<const FolderRecord*> PathTo(const std::vector<FolderRecord>& folders, std::size_t folder) {
    std::vector<const FolderRecord*> path;
    for (; folder != kTopFolder; folder = folders[folder].parent) path.push_back(&folders[folder]);
    std::reverse(path.begin(), path.end());
    return path;
}

class Run {
public:
    Run(const RunSettings& settings, RunObserver& observer) : settings_(settings), observer_(observer) {}

    RunOutcome Execute() {
        if (!settings_.dryRun) OpenOutput();
        std::optional<platform::OutputFolderLock> lock;
        if (output_.IsOpen()) lock.emplace(output_);
        observer_.OutputLocked();
        const std::string_view namePart = platform::FileNamePart(settings_.inputText);
        const std::string inputPrefix(settings_.inputText.substr(0, settings_.inputText.size() - namePart.size()));
        const std::string pattern(namePart);
        if (!OpenInput(inputPrefix) || !List(pattern)) return outcome_;
        if (settings_.jobs <= 1 || listing_.tasks.size() <= 1) {
            VisitInOrder();
        } else {
            VisitInParallel();
        }
        if (error_) std::rethrow_exception(error_);
        return outcome_;
    }

private:
    // The folders one thread works in, kept open from file to file.
    class Worker {
    public:
        explicit Worker(Run& run) : run_(run) {}

        const platform::Folder& InputFolder(std::size_t folder) {
            if (folder == kTopFolder) return run_.input_;
            if (folder != inputIndex_) {
                inputIndex_ = std::numeric_limits<std::size_t>::max();
                const std::vector<const FolderRecord*> path = PathTo(run_.listing_.folders, folder);
                input_ = run_.input_.OpenSub(path.front()->name);
                for (std::size_t i = 1; i < path.size(); ++i) input_ = input_.OpenSub(path[i]->name);
                inputIndex_ = folder;
            }
            return input_;
        }

        const platform::Folder& OutputFolder(std::size_t folder, const std::string& name) {
            if (!run_.output_.IsOpen()) run_.ThrowOutputMissing(folder, name);
            if (folder == kTopFolder) return run_.output_;
            if (folder != outputIndex_) {
                outputIndex_ = std::numeric_limits<std::size_t>::max();
                const std::vector<const FolderRecord*> path = PathTo(run_.listing_.folders, folder);
                output_ = run_.output_.MakeSub(path.front()->name, ModeOf(*path.front()));
                for (std::size_t i = 1; i < path.size(); ++i)
                    output_ = output_.MakeSub(path[i]->name, ModeOf(*path[i]));
                outputIndex_ = folder;
            }
            return output_;
        }

    private:
        // The owner keeps every right to the folder it is about to fill.
        static unsigned ModeOf(const FolderRecord& record) { return (record.permissionBits & 0777) | 0700; }

        Run& run_;
        std::size_t inputIndex_ = std::numeric_limits<std::size_t>::max();
        std::size_t outputIndex_ = std::numeric_limits<std::size_t>::max();
        platform::Folder input_;
        platform::Folder output_;
    };

    void OpenOutput() {
        const std::string prefix = platform::JoinPath(settings_.outputFolder, "");
        try {
            output_ = platform::Folder::Open(prefix);
        } catch (const platform::FileError& error) {
            outputError_ = error.ErrorNumber();
            outputPrefix_ = prefix;
        }
    }

    // The error creating the file reports (the system's own words for it),
    // or, should the folder have appeared meanwhile, why it could not be opened.
    [[noreturn]] void ThrowOutputMissing(std::size_t folder, const std::string& name) const {
        std::string path = outputPrefix_;
        for (const FolderRecord* record : PathTo(listing_.folders, folder)) {
            path = platform::JoinPath(path + record->name, "");
        }
        path += name;
        { const platform::OutputFile probe(path, 0600); }  // never committed: leaves nothing
        throw platform::FileError("Cannot create file \"" + path + "\". " + platform::SystemMessage(outputError_),
                                  outputError_);
    }

    bool OpenInput(const std::string& prefix) {
        try {
            input_ = platform::Folder::Open(prefix);
        } catch (const platform::FileError&) {
            if (settings_.inputFolderMustExist) throw;
            return false;
        }
        return true;
    }

    // False when a stop request ended the listing.
    bool List(const std::string& pattern) {
        auto lastReport = std::chrono::steady_clock::now();
        const std::function<bool()> stop = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport < kListingReportInterval) return false;
            lastReport = now;
            observer_.DuringListing();
            return observer_.StopRequested();
        };
        try {
            return ListFolder(input_, kTopFolder, pattern, stop);
        } catch (const platform::FileError&) {
            if (settings_.inputFolderMustExist) throw;
            listing_.tasks.clear();
            return true;
        }
    }

    // A folder's entries come before those of its sub-folders.
    bool ListFolder(const platform::Folder& folder, std::size_t index, const std::string& pattern,
                    const std::function<bool()>& stop) {
        platform::FolderListing found = folder.List(pattern, settings_.recursive, stop);
        if (found.stopped) {
            listing_.tasks.clear();
            return false;
        }
        if constexpr (platform::kNamesIgnoreCase) {
            RefuseNamesDifferingInCase(folder, found.matches);
            RefuseNamesDifferingInCase(folder, found.subFolders);
        }
        for (std::string& name : found.matches) listing_.tasks.push_back({index, std::move(name)});
        for (std::string& name : found.subFolders) {
            const platform::Folder sub = folder.OpenSub(name);
            listing_.folders.push_back({index, std::move(name), sub.PermissionBits()});
            if (!ListFolder(sub, listing_.folders.size() - 1, pattern, stop)) return false;
        }
        return true;
    }

    // Two names the system takes for one would be written to one output
    // file, the second silently replacing the first (or, in place, the
    // first input): refused before anything is written.
    static void RefuseNamesDifferingInCase(const platform::Folder& folder, const std::vector<std::string>& names) {
        std::unordered_map<std::string, const std::string*> seen;
        seen.reserve(names.size());
        for (const std::string& name : names) {
            const auto [first, added] = seen.emplace(platform::NameKey(name), &name);
            if (!added) {
                throw Error("\"" + folder.PathOf(*first->second) + "\" and \"" + folder.PathOf(name) +
                            "\" differ only in case: their outputs would be one file. Rename one of them.");
            }
        }
    }

    // One job: every entry on this thread, in order, with the observer's pumps.
    void VisitInOrder() {
        writeBehind_ = HasSpareProcessors(1);
        Worker worker(*this);
        const std::function<void()> betweenPieces = [this] { observer_.BetweenPieces(); };
        for (const Task& task : listing_.tasks) {
            if (!observer_.StopRequested()) {
                try {
                    Visit(task, worker, betweenPieces);
                } catch (const platform::FileError&) {
                    throw;
                } catch (...) {
                    Fail(std::current_exception(), task);
                    std::rethrow_exception(error_);
                }
            }
            observer_.EntryDone();
        }
    }

    // Several jobs: the helper threads wait until all that can be started are.
    void VisitInParallel() {
        const std::size_t wanted = std::min<std::size_t>(settings_.jobs, listing_.tasks.size());
        StartGate gate;
        {
            std::vector<std::jthread> helpers;
            try {
                helpers.reserve(wanted - 1);
                for (std::size_t i = 1; i < wanted; ++i) {
                    helpers.emplace_back([this, &gate] {
                        gate.WaitOpen();
                        Work();
                    });
                }
            } catch (const std::system_error&) {
                // Fewer threads than asked: the ones that started do the work.
            } catch (const std::bad_alloc&) {}
            parallel_ = true;
            writeBehind_ = HasSpareProcessors(helpers.size() + 1);
            gate.Open();
            Work();
        }
    }

    void Work() {
        Worker worker(*this);
        while (!failed_.load() && !observer_.StopRequested()) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= listing_.tasks.size()) return;
            try {
                Visit(listing_.tasks[index], worker, {});
            } catch (...) {
                Fail(std::current_exception(), listing_.tasks[index]);
            }
        }
    }

    // Keeps the first error. One that does not say which file it hit gets
    // the file's name, when there is memory left to add it.
    void Fail(std::exception_ptr error, const Task& task) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::FileError&) {
        } catch (const std::bad_alloc&) {
            try {
                error = std::make_exception_ptr(Error("Out of memory while converting \"" + InputPathOf(task) + "\""));
            } catch (...) {}
        } catch (const std::exception& other) {
            try {
                error = std::make_exception_ptr(
                    Error(std::string(other.what()) + " while converting \"" + InputPathOf(task) + "\""));
            } catch (...) {}
        } catch (...) {}
        const std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
        failed_.store(true);
    }

    std::string InputPathOf(const Task& task) const {
        std::string path = input_.Prefix();
        for (const FolderRecord* record : PathTo(listing_.folders, task.folder))
            path = platform::JoinPath(path + record->name, "");
        return path + task.name;
    }

    void Visit(const Task& task, Worker& worker, const std::function<void()>& betweenPieces) {
        const platform::Folder& inputFolder = worker.InputFolder(task.folder);
        if (!inputFolder.HoldsRegularFile(task.name)) return;
        const std::optional<Operation> operation = Reported([&] { return observer_.OperationForFile(); });
        if (!operation) return;
        platform::InputFile input(inputFolder, task.name);
        if (!input.IsRegularFile() || written_.Contains(input.Identity())) return;
        if (settings_.strict) {
            const std::string reason = LossReason(*operation, settings_.codePage, input, settings_.stripByteOrderMark);
            if (!reason.empty()) {
                Reported([&] {
                    ++outcome_.skipped;
                    observer_.FileSkipped(inputFolder.PathOf(task.name), reason);
                });
                return;
            }
        }
        if (settings_.dryRun) {
            Reported([&] {
                ++outcome_.converted;
                observer_.FileToConvert(inputFolder.PathOf(task.name));
            });
            return;
        }
        const platform::Folder& outputFolder = worker.OutputFolder(task.folder, task.name);
        const std::uint64_t size = input.Size();
        const bool showProgress = settings_.progressFromSize != 0 && size >= settings_.progressFromSize;
        std::function<void(std::uint64_t)> afterPiece;
        if (showProgress) {
            afterPiece = [&](std::uint64_t done) {
                Reported([&] { observer_.FileProgress(task.name, done, size); });
                if (betweenPieces) betweenPieces();
            };
        } else if (betweenPieces) {
            afterPiece = [&betweenPieces](std::uint64_t) { betweenPieces(); };
        }
        ConvertFile(*operation, settings_.codePage, input, outputFolder, task.name, afterPiece, &written_,
                    {settings_.stripByteOrderMark, settings_.addByteOrderMark}, writeBehind_, [&] {
                        Reported([&] {
                            if (showProgress) observer_.FileProgress(task.name, size, size);
                            ++outcome_.converted;
                            observer_.FileConverted(outputFolder.PathOf(task.name), outcome_.converted);
                        });
                    });
    }

    // The observer's calls and the counts, one thread at a time when several work.
    template <typename Function>
    auto Reported(Function function) -> decltype(function()) {
        if (!parallel_) return function();
        const std::lock_guard lock(mutex_);
        return function();
    }

    const RunSettings& settings_;
    RunObserver& observer_;
    platform::Folder input_;
    platform::Folder output_;
    std::string outputPrefix_;  // when the output folder could not be opened
    int outputError_ = 0;
    Listing listing_;
    bool parallel_ = false;
    bool writeBehind_ = false;  // large files may be written by a thread of their own
    std::atomic<std::size_t> next_ = 0;
    std::atomic<bool> failed_ = false;
    std::mutex mutex_;  // guards outcome_, error_ and the observer's calls
    RunOutcome outcome_;
    std::exception_ptr error_;
    WrittenFiles written_;  // so that a second name of a converted file is not converted again
};

// The window's points, as the run's observer.
class HostObserver : public RunObserver {
public:
    HostObserver(BatchHost& host, RunSettings& settings) : host_(host), settings_(settings) {}
    // The window's input text is read only once the output folder is locked.
    void OutputLocked() override { settings_.inputText = host_.InputText(); }
    bool StopRequested() override { return host_.AbortRequested(); }
    std::optional<Operation> OperationForFile() override { return host_.SelectedOperation(); }
    void FileConverted(const std::string& /*outputPath*/, std::int32_t convertedCount) override {
        host_.FileConverted(convertedCount);
        host_.Yield();
    }
    void EntryDone() override { host_.Yield(); }
    void BetweenPieces() override { host_.YieldWithinFile(); }
    void DuringListing() override { host_.YieldWithinFile(); }

private:
    BatchHost& host_;
    RunSettings& settings_;
};

}  // namespace

RunOutcome RunFiles(const RunSettings& settings, RunObserver& observer) {
    Run run(settings, observer);
    return run.Execute();
}

void RunBatch(BatchHost& host, unsigned codePage) {
    host.ClearAbort();
    RunSettings settings;
    settings.outputFolder = host.OutputText();
    settings.codePage = codePage;
    HostObserver observer(host, settings);
    const RunOutcome outcome = RunFiles(settings, observer);
    host.Finished(outcome.converted);
}

}  // namespace corvane::engine
