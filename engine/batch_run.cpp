#include "engine/batch_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/quoting.h"
#include "common/start_gate.h"
#include "codepage/code_page.h"
#include "engine/code_page_detection.h"
#include "engine/file_conversion.h"
#include "engine/file_copy.h"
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

// A folder the listing went through: an input's top folder, or a sub-folder
// of an earlier one.
struct FolderRecord {
    std::size_t parent = kTopFolder;
    std::string name;
    unsigned permissionBits = 0;
    std::size_t depth = 0;  // a top folder's is 0
    std::size_t top = 0;    // the input folder it is in (Run::inputs_)
};

// One listed entry: a name in one of the listed folders.
struct Task {
    std::size_t folder = kTopFolder;
    std::string name;
    bool listedAsFile = false;  // the listing said it is a regular file: no file test before opening it
};

struct Listing {
    std::vector<FolderRecord> folders{FolderRecord{}};
    std::vector<Task> tasks;
};

// The names of the folders from the top one down to folder.
std::vector<const FolderRecord*> PathTo(const std::vector<FolderRecord>& folders, std::size_t folder) {
    std::vector<const FolderRecord*> path;
    for (; folders[folder].depth != 0; folder = folders[folder].parent) path.push_back(&folders[folder]);
    std::reverse(path.begin(), path.end());
    return path;
}

// One open folder of a tree that moves from folder to folder: down from the
// folder it holds, up through ".." when that is still the folder it came
// from. A walk thus costs one open per step and holds one descriptor,
// whatever the depth. A folder moved meanwhile is opened again by its names
// from the top, which the caller holds. The tree may have several tops (one
// per input folder): moving to another top's folder starts from that top.
class TreeCursor {
public:
    // Opens a sub-folder of an open folder, given its record.
    using Opener = std::function<platform::Folder(const platform::Folder& parent, const FolderRecord& record)>;
    // The open folder a top record stands for.
    using TopOf = std::function<const platform::Folder&(std::size_t top)>;

    TreeCursor(TopOf topOf, const std::vector<FolderRecord>& folders, Opener open)
        : topOf_(std::move(topOf)), folders_(folders), open_(std::move(open)) {}

    const platform::Folder& MoveTo(std::size_t folder) {
        if (folders_[folder].top != top_) {
            Up(0);
            top_ = folders_[folder].top;
        }
        std::vector<std::size_t> down;
        std::size_t common = folder;
        while (folders_[common].depth != 0 &&
               (folders_[common].depth > path_.size() || path_[folders_[common].depth - 1] != common)) {
            down.push_back(common);
            common = folders_[common].parent;
        }
        Up(folders_[common].depth);
        for (auto next = down.rbegin(); next != down.rend(); ++next) Down(*next);
        return Current();
    }

private:
    const platform::Folder& Current() const { return path_.empty() ? topOf_(top_) : current_; }

    void Down(std::size_t folder) {
        current_ = open_(Current(), folders_[folder]);
        path_.push_back(folder);
        ids_.push_back(current_.Id());
    }

    void Up(std::size_t depth) {
        while (path_.size() > depth) {
            path_.pop_back();
            ids_.pop_back();
            if (path_.empty()) {
                current_ = platform::Folder();
                return;
            }
            current_ = current_.OpenParent(ids_.back());
            if (!current_.IsOpen()) {
                const std::vector<std::size_t> again = std::move(path_);
                path_.clear();
                ids_.clear();
                for (std::size_t folder : again) Down(folder);
            }
        }
    }

    TopOf topOf_;
    std::size_t top_ = 0;
    const std::vector<FolderRecord>& folders_;
    Opener open_;
    std::vector<std::size_t> path_;  // the folders from below the top down to the one held
    std::vector<platform::FolderId> ids_;
    platform::Folder current_;
};

class Run {
public:
    Run(const RunSettings& settings, RunObserver& observer)
        : settings_(settings), observer_(observer), page_(ResolvePage(settings.codePage)) {}

    RunOutcome Execute() {
        OpenOutput();
        std::optional<platform::OutputFolderLock> lock;
        if (output_.IsOpen() && settings_.dryRun) platform::OutputFolderLock::Check(output_);
        if (output_.IsOpen() && !settings_.dryRun) lock.emplace(output_);
        const std::optional<std::string> lateInputText = observer_.InputTextOnceLocked();
        const std::string& inputText = lateInputText ? *lateInputText : settings_.inputText;
        const std::vector<std::string> inputTexts =
            settings_.inputTexts.empty() ? std::vector<std::string>{inputText} : settings_.inputTexts;
        for (const std::string& text : inputTexts) {
            const std::string_view namePart = platform::FileNamePart(text);
            const std::string inputPrefix(text.substr(0, text.size() - namePart.size()));
            const std::optional<std::size_t> top = TopRecord(inputPrefix);
            if (!top || !List(*top, std::string(namePart))) return outcome_;
        }
        if (inputTexts.size() > 1) DropRepeatsAndRefuseClashes();
        if (settings_.backup.control == platform::BackupControl::Simple ||
            settings_.backup.control == platform::BackupControl::Existing) {
            DropSimpleBackups();
        }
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
        explicit Worker(Run& run)
            : run_(run),
              input_(run.InputTops(), run.listing_.folders, OpenInputSub),
              output_([&run](std::size_t) -> const platform::Folder& { return run.output_; }, run.listing_.folders,
                      [](const platform::Folder& parent, const FolderRecord& record) {
                          return parent.MakeSub(record.name, ModeOf(record));
                      }) {}

        const platform::Folder& InputFolder(std::size_t folder) { return input_.MoveTo(folder); }

        const platform::Folder& OutputFolder(std::size_t folder, const std::string& name) {
            if (!run_.output_.IsOpen()) run_.ThrowOutputMissing(folder, name);
            return output_.MoveTo(folder);
        }

        // What OutputFolder and the output file would refuse for name, making
        // nothing: a dry run's checks. The path a backup would be made at, if any.
        std::optional<std::string> CheckOutput(std::size_t folder, const std::string& name) const {
            if (!run_.output_.IsOpen()) run_.ThrowOutputMissing(folder, name);
            std::optional<platform::Folder> sub;
            for (const FolderRecord* record : PathTo(run_.listing_.folders, folder)) {
                sub = (sub ? *sub : run_.output_).FindSub(record->name);
                if (!sub) return std::nullopt;  // the run would make it, empty
            }
            const platform::Folder& outputFolder = sub ? *sub : run_.output_;
            platform::OutputFile::CheckName(outputFolder, name);
            return platform::OutputFile::BackupName(outputFolder, name, run_.settings_.backup, &run_.backupNumbers_);
        }

        // A detected page, resolved once per page and thread: the few pages a
        // run's files are found in, without a lock per file.
        const CodePage& PageFor(unsigned number) {
            for (const CodePage& page : pages_) {
                if (page.Number() == number) return page;
            }
            return pages_.emplace_back(number);
        }

    private:
        // The owner keeps every right to the folder it is about to fill.
        static unsigned ModeOf(const FolderRecord& record) { return (record.permissionBits & 0777) | 0700; }

        Run& run_;
        TreeCursor input_;
        TreeCursor output_;
        std::deque<CodePage> pages_;  // a deque: PageFor's references stay valid
    };

    // The run's page, resolved before anything else. One that is not
    // supported fails every file that needs it, with its reason.
    static std::variant<CodePage, std::exception_ptr> ResolvePage(unsigned number) {
        try {
            return CodePage(number);
        } catch (const std::invalid_argument&) {
            return std::current_exception();
        }
    }

    const CodePage& RunPage() const {
        if (const auto* error = std::get_if<std::exception_ptr>(&page_)) std::rethrow_exception(*error);
        return std::get<CodePage>(page_);
    }

    void OpenOutput() {
        const std::string prefix = platform::JoinPath(settings_.outputFolder, "");
        try {
            output_ = platform::Folder::Open(prefix);
        } catch (const platform::FolderOpenError& error) {
            if (settings_.outputFolderMustExist) RefuseMissingOutput(error);
            outputError_ = error.FileCreationError();
            outputPrefix_ = prefix;
        }
    }

    void RefuseMissingOutput(const platform::FolderOpenError& error) const {
        const std::string folder = "Output folder " + Quoted(settings_.outputFolder);
        switch (error.Problem()) {
            case platform::FolderProblem::Missing:
                throw platform::FileError(folder + " does not exist.", error.ErrorNumber());
            case platform::FolderProblem::NotAFolder:
                throw platform::FileError(folder + " is not a folder.", error.ErrorNumber());
            case platform::FolderProblem::Other:
                return;
        }
    }

    // What creating the file would report, in the system's words.
    [[noreturn]] void ThrowOutputMissing(std::size_t folder, const std::string& name) const {
        std::string path = outputPrefix_;
        for (const FolderRecord* record : PathTo(listing_.folders, folder)) {
            path = platform::JoinPath(path + record->name, "");
        }
        platform::OutputFile::ThrowCreateError(path + name, outputError_);
    }

    static platform::Folder OpenInputSub(const platform::Folder& parent, const FolderRecord& record) {
        return parent.OpenSub(record.name);
    }

    TreeCursor::TopOf InputTops() const {
        return [this](std::size_t top) -> const platform::Folder& { return inputs_[top]; };
    }

    // The top record of the input folder prefix names, opened once for every
    // input given in it; none when it cannot be opened and need not exist.
    std::optional<std::size_t> TopRecord(const std::string& prefix) {
        if (const auto known = topRecords_.find(prefix); known != topRecords_.end()) return known->second;
        try {
            inputs_.push_back(platform::Folder::Open(prefix));
        } catch (const platform::FileError&) {
            if (settings_.inputFolderMustExist) throw;
            return std::nullopt;
        }
        std::size_t record = kTopFolder;
        if (inputs_.size() > 1) {
            record = listing_.folders.size();
            listing_.folders.push_back({record, "", 0, 0, inputs_.size() - 1});
        }
        topRecords_.emplace(prefix, record);
        return record;
    }

    // False when a stop request ended the listing.
    bool List(std::size_t top, const std::string& pattern) {
        auto lastReport = std::chrono::steady_clock::now();
        const std::function<bool()> stop = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport < kListingReportInterval) return false;
            lastReport = now;
            observer_.DuringListing();
            return observer_.StopRequested();
        };
        try {
            return ListTree(top, pattern, stop);
        } catch (const platform::FileError&) {
            if (settings_.inputFolderMustExist) throw;
            listing_.tasks.clear();
            return true;
        }
    }

    // A folder's entries come before those of its sub-folders. Each folder
    // is read whole and closed; the names of the sub-folders still to list
    // are what is kept of it.
    bool ListTree(std::size_t top, const std::string& pattern, const std::function<bool()>& stop) {
        struct Pending {
            std::size_t folder;
            std::vector<std::string> subFolders;
            std::size_t next = 0;
        };
        TreeCursor cursor(InputTops(), listing_.folders, OpenInputSub);
        std::vector<Pending> pending;
        std::size_t index = top;
        for (;;) {
            const platform::Folder& folder = cursor.MoveTo(index);
            if (listing_.folders[index].depth != 0) listing_.folders[index].permissionBits = folder.PermissionBits();
            platform::FolderListing found = folder.List(pattern, settings_.recursive, stop);
            if (found.stopped) {
                listing_.tasks.clear();
                return false;
            }
            if constexpr (platform::kNamesIgnoreCase) {
                RefuseNamesDifferingInCase(folder, found.matches);
                RefuseNamesDifferingInCase(folder, found.subFolders);
            }
            for (std::size_t match = 0; match < found.matches.size(); ++match) {
                const bool listedAsFile = match < found.listedAsFile.size() && found.listedAsFile[match];
                listing_.tasks.push_back({index, std::move(found.matches[match]), listedAsFile});
            }
            pending.push_back({index, std::move(found.subFolders)});
            while (!pending.empty() && pending.back().next == pending.back().subFolders.size()) pending.pop_back();
            if (pending.empty()) return true;
            Pending& parent = pending.back();
            listing_.folders.push_back({parent.folder, std::move(parent.subFolders[parent.next++]), 0,
                                        listing_.folders[parent.folder].depth + 1,
                                        listing_.folders[parent.folder].top});
            index = listing_.folders.size() - 1;
        }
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

    // Several inputs: a file listed again (the same file, through another
    // spelling of its folder or a link to it) is converted once; two files
    // whose outputs would be one file are refused before anything is written.
    void DropRepeatsAndRefuseClashes() {
        TreeCursor cursor(InputTops(), listing_.folders, OpenInputSub);
        std::unordered_map<std::string, std::size_t> byOutput;
        std::vector<Task> kept;
        for (Task& task : listing_.tasks) {
            const auto [first, added] = byOutput.emplace(OutputKey(task), kept.size());
            if (added) {
                kept.push_back(std::move(task));
                continue;
            }
            Task& earlier = kept[first->second];
            const std::optional<platform::FileIdentity> earlierFile =
                cursor.MoveTo(earlier.folder).RegularFileIdentity(earlier.name);
            const std::optional<platform::FileIdentity> laterFile =
                cursor.MoveTo(task.folder).RegularFileIdentity(task.name);
            // Whatever is not a regular file is passed over anyway.
            if (!laterFile || earlierFile == laterFile) continue;
            if (!earlierFile) {
                earlier = std::move(task);
                continue;
            }
            throw Error("\"" + InputPathOf(earlier) + "\" and \"" + InputPathOf(task) +
                        "\" would both be written to \"" + OutputPathOf(task) + "\". Give only one of them.");
        }
        listing_.tasks = std::move(kept);
    }

    // An input whose output would take the simple backup name of another
    // output ("x.txt~" beside "x.txt") is passed over: in place it is the
    // older backup that the new one replaces, and either way converting it
    // would race with that backup, whichever came first.
    void DropSimpleBackups() {
        const std::string& suffix = settings_.backup.suffix;
        std::unordered_set<std::string> outputs;
        for (const Task& task : listing_.tasks) outputs.insert(OutputKey(task));
        std::erase_if(listing_.tasks, [&](const Task& task) {
            return task.name.size() > suffix.size() && task.name.ends_with(suffix) &&
                   outputs.contains(OutputKey({task.folder, task.name.substr(0, task.name.size() - suffix.size())}));
        });
    }

    // The task's output as this system compares names: its folders below
    // the output folder and its name.
    std::string OutputKey(const Task& task) const {
        std::string key;
        for (const FolderRecord* record : PathTo(listing_.folders, task.folder)) {
            key += platform::NameKey(record->name);
            key += '\0';  // in no name
        }
        return key + platform::NameKey(task.name);
    }

    std::string OutputPathOf(const Task& task) const {
        std::string path = platform::JoinPath(settings_.outputFolder, "");
        for (const FolderRecord* record : PathTo(listing_.folders, task.folder))
            path = platform::JoinPath(path + record->name, "");
        return path + task.name;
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
        // A thread's folders take memory too: one that runs out is the run's
        // error, never an exception that leaves the thread (an abort).
        std::optional<Worker> worker;
        try {
            worker.emplace(*this);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            failed_.store(true);
            return;
        }
        while (!failed_.load() && !observer_.StopRequested()) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= listing_.tasks.size()) return;
            try {
                Visit(listing_.tasks[index], *worker, {});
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
        std::string path = inputs_[listing_.folders[task.folder].top].Prefix();
        for (const FolderRecord* record : PathTo(listing_.folders, task.folder))
            path = platform::JoinPath(path + record->name, "");
        return path + task.name;
    }

    void Visit(const Task& task, Worker& worker, const std::function<void()>& betweenPieces) {
        const platform::Folder& inputFolder = worker.InputFolder(task.folder);
        if (!task.listedAsFile && !inputFolder.HoldsRegularFile(task.name)) return;
        const std::optional<Operation> operation = Reported([&] { return observer_.OperationForFile(); });
        if (!operation) return;
        std::optional<platform::InputFile> opened;
        if (!OpenInput(task, inputFolder, opened)) return;
        platform::InputFile& input = *opened;
        if (!input.IsRegularFile() || written_.Contains(input.Identity())) return;
        const bool detect = settings_.detectCodePage && *operation == Operation::Encode;
        std::optional<CodePage> detectedPage;
        if (detect) {
            const Detection detection = DetectCodePage(input);
            if (detection.kind == Detection::Kind::Unsure) {
                Reported([&] {
                    ++outcome_.skipped;
                    observer_.FileSkipped(inputFolder.PathOf(task.name), detection.reason);
                });
                return;
            }
            if (detection.kind == Detection::Kind::Utf8OrAscii) {
                KeepUtf8(task, worker, input);
                return;
            }
            detectedPage = worker.PageFor(detection.codePage);
        }
        // Asked for only where the page is used: an unsupported run page fails there.
        const auto codePage = [&]() -> const CodePage& { return detectedPage ? *detectedPage : RunPage(); };
        // The page found, told right before the file's own line.
        const auto detected = [&] {
            if (detect) observer_.CodePageDetected(inputFolder.PathOf(task.name), detectedPage->Number());
        };
        if (settings_.strict) {
            const std::string reason = LossReason(*operation, codePage(), input, settings_.stripByteOrderMark);
            if (!reason.empty()) {
                Reported([&] {
                    ++outcome_.skipped;
                    observer_.FileSkipped(inputFolder.PathOf(task.name), reason);
                });
                return;
            }
        }
        const ByteOrderMarks marks{settings_.stripByteOrderMark, settings_.addByteOrderMark};
        if (settings_.dryRun) {
            const std::optional<std::string> backupPath = worker.CheckOutput(task.folder, task.name);
            const FileLosses losses = CountLosses(*operation, codePage(), input, marks);
            Reported([&] {
                ++outcome_.converted;
                detected();
                if (backupPath) observer_.BackupToMake(*backupPath);
                observer_.FileToConvert(inputFolder.PathOf(task.name));
                NoteLosses(inputFolder.PathOf(task.name), losses, codePage().Number());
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
        const FileJob job{
            .operation = *operation,
            .codePage = codePage(),
            .marks = marks,
            .betweenPieces = std::move(afterPiece),
            .afterCommit =
                [&] {
                    Reported([&] {
                        if (showProgress) observer_.FileProgress(task.name, size, size);
                        ++outcome_.converted;
                        detected();
                        observer_.FileConverted(outputFolder.PathOf(task.name), outcome_.converted);
                    });
                },
            .written = &written_,
            .mayWriteBehind = writeBehind_,
            .keeping = keeping_,
        };
        const FileLosses losses = ConvertFile(job, input, outputFolder, task.name);
        if (losses.Any()) Reported([&] { NoteLosses(inputFolder.PathOf(task.name), losses, codePage().Number()); });
    }

    // The input, opened without following a link and checked on its
    // descriptor. A listed file gone since the listing is passed over, as the
    // file test it skipped would have found; anything else that fails is an error.
    static bool OpenInput(const Task& task, const platform::Folder& folder, std::optional<platform::InputFile>& input) {
        try {
            input.emplace(folder, task.name);
        } catch (const platform::FileError& error) {
            if (!task.listedAsFile || error.ErrorNumber() != ENOENT) throw;
        }
        return input.has_value();
    }

    // Within Reported.
    void NoteLosses(const std::string& inputPath, const FileLosses& losses, unsigned codePage) {
        if (!losses.Any()) return;
        outcome_.losses.Add(losses);
        observer_.FileLost(inputPath, losses, codePage);
    }

    // A file already in UTF-8 or ASCII: left as it is in place, copied
    // unchanged into another output folder.
    void KeepUtf8(const Task& task, Worker& worker, platform::InputFile& input) {
        const std::string inputPath = worker.InputFolder(task.folder).PathOf(task.name);
        if (settings_.dryRun) {
            Reported([&] {
                ++outcome_.converted;
                observer_.CodePageDetected(inputPath, codepage::kUtf8CodePage);
                observer_.FileToConvert(inputPath);
            });
            return;
        }
        const platform::Folder& outputFolder = worker.OutputFolder(task.folder, task.name);
        if (!IsSameFile(input, outputFolder, task.name)) CopyFile(input, outputFolder, task.name, &written_, keeping_);
        Reported([&] {
            ++outcome_.converted;
            observer_.CodePageDetected(inputPath, codepage::kUtf8CodePage);
            observer_.FileConverted(outputFolder.PathOf(task.name), outcome_.converted);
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
    const std::variant<CodePage, std::exception_ptr> page_;
    platform::BackupNumbers backupNumbers_;  // each output folder read once for numbered backups
    const OutputKeeping keeping_{settings_.backup, settings_.preserveTimes, &backupNumbers_};
    std::vector<platform::Folder> inputs_;                     // the input folders, each opened once
    std::unordered_map<std::string, std::size_t> topRecords_;  // their top records, by prefix
    platform::Folder output_;
    std::string outputPrefix_;  // when the output folder could not be opened
    int outputError_ = 0;       // what creating a file there would give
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
    explicit HostObserver(BatchHost& host) : host_(host) {}
    // The window's input text is read only once the output folder is locked.
    std::optional<std::string> InputTextOnceLocked() override { return host_.InputText(); }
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
};

}  // namespace

void RunLosses::Add(const FileLosses& file) {
    if (file.alreadyUtf8) {
        ++alreadyUtf8Files;  // what else it shows follows from that
        return;
    }
    if (file.conversion.inexact != 0) {
        ++inexactFiles;
        inexactCharacters += file.conversion.inexact;
    }
    if (file.conversion.illFormed != 0) ++illFormedFiles;
}

RunOutcome RunFiles(const RunSettings& settings, RunObserver& observer) {
    Run run(settings, observer);
    return run.Execute();
}

void RunBatch(BatchHost& host, unsigned codePage) {
    host.ClearAbort();
    RunSettings settings;
    settings.outputFolder = host.OutputText();
    settings.codePage = codePage;
    HostObserver observer(host);
    const RunOutcome outcome = RunFiles(settings, observer);
    host.Finished(outcome.converted);
}

}  // namespace corvane::engine
