#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "platform/file_io.h"

namespace corvane::engine {

// What one run is asked to do. Later options are added here.
struct RunSettings {
    std::string inputText;     // native path bytes: folder part + pattern
    std::string outputFolder;  // native path bytes, as given
    unsigned codePage = 0;
    // Encode: each file's code page is detected from its first bytes
    // (DetectCodePage) instead; a file already in UTF-8 or ASCII is left as
    // it is in place and copied unchanged into another output folder, one
    // detection cannot tell is skipped with its reason.
    bool detectCodePage = false;
    unsigned jobs = 1;                // files converted at once; 1: all on the caller's thread
    bool recursive = false;           // the pattern also in every folder below, mirrored below the output folder
    bool strict = false;              // convert only what converts without loss
    bool stripByteOrderMark = false;  // a leading mark of the input's encoding is not converted
    bool addByteOrderMark = false;    // Encode: the output starts with EF BB BF
    // Decide, write nothing: the output folder is opened and checked as the
    // run would (in use by another run, something in the way of an output
    // sub-folder or file: the same error), but not locked, and nothing is
    // made; FileToConvert names each file the run would convert.
    bool dryRun = false;
    // Files at least this large report how far their conversion got
    // (RunObserver::FileProgress); 0: none does.
    std::uint64_t progressFromSize = 0;
    // A folder that cannot be opened or listed is an error; otherwise the
    // list stays empty, as a failed search leaves it.
    bool inputFolderMustExist = false;
    // An output folder that does not exist, or is not a folder, is an error
    // at the start (platform::FileError "Output folder "<outputFolder>" does
    // not exist." or "... is not a folder."); otherwise, as for any other
    // reason it cannot be opened, the first file bound for it reports it.
    bool outputFolderMustExist = false;
    // Several inputs, each read like inputText, in this order, into the one
    // output folder; when not empty, inputText is not used. Every input is
    // listed before anything is written. A file listed twice (the same file
    // by two spellings of its folder) is converted once; two different files
    // that would be written to one output are refused, naming both.
    std::vector<std::string> inputTexts;
    // What stands at an output's name is kept as a backup before the output
    // replaces it (none by default). With simple (or existing) backups, an
    // input whose output would take another output's simple backup name is
    // passed over.
    platform::BackupChoice backup;
    // Outputs take their input's access and modification times.
    bool preserveTimes = false;
};

// What a run reports, and asks, while it works. With one job every call
// comes from the caller's thread; with more, the calls come one at a time
// from any of the run's threads, StopRequested from all at once.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual bool StopRequested() = 0;
    // Asked for each file just before it is read; none: the file is passed over.
    virtual std::optional<Operation> OperationForFile() = 0;
    virtual void FileConverted(const std::string& outputPath, std::int32_t convertedCount) = 0;
    virtual void FileSkipped(const std::string& /*inputPath*/, const std::string& /*reason*/) {}
    // Dry runs only: a file the run would convert (counted as converted).
    virtual void FileToConvert(const std::string& /*inputPath*/) {}
    // Dry runs with a backup chosen, right before FileToConvert of the same
    // file: where the file its output would replace would be kept.
    virtual void BackupToMake(const std::string& /*backupPath*/) {}
    // With detectCodePage, right before FileConverted or FileToConvert of the
    // same file: the code page found (kUtf8CodePage for UTF-8 or ASCII, which
    // is copied or left alone, not converted).
    virtual void CodePageDetected(const std::string& /*inputPath*/, unsigned /*codePage*/) {}
    // A file converted (or in a dry run, one that would be) with a loss, right
    // after its FileConverted or FileToConvert; codePage is the one it was
    // converted with.
    virtual void FileLost(const std::string& /*inputPath*/, const FileLosses& /*losses*/, unsigned /*codePage*/) {}
    // One job only: after every listed entry, converted or not.
    virtual void EntryDone() {}
    // One job only: between the pieces of one file.
    virtual void BetweenPieces() {}
    // Between the pieces of a file of at least settings.progressFromSize
    // bytes, and once more when it is converted (done == size); name is the
    // file's name in its folder.
    virtual void FileProgress(const std::string& /*name*/, std::uint64_t /*done*/, std::uint64_t /*size*/) {}
    // Once the output folder is open and locked, before the input folder is
    // opened: the input text, for a host that reads it only then; none: the
    // run takes settings.inputText.
    virtual std::optional<std::string> InputTextOnceLocked() { return std::nullopt; }
    // Now and then (about every 50 ms) while a long listing runs, followed by StopRequested.
    virtual void DuringListing() {}
};

// What the files a run converted lost, added up (FileLosses).
struct RunLosses {
    std::int32_t inexactFiles = 0;  // files with characters that have no exact equivalent
    std::uint64_t inexactCharacters = 0;
    std::int32_t illFormedFiles = 0;    // files with ill-formed input (not already UTF-8)
    std::int32_t alreadyUtf8Files = 0;  // Encode: files already in UTF-8, encoded again

    void Add(const FileLosses& file);
    bool Any() const { return inexactFiles != 0 || illFormedFiles != 0 || alreadyUtf8Files != 0; }
};

struct RunOutcome {
    std::int32_t converted = 0;
    std::int32_t skipped = 0;
    RunLosses losses;
};

// Converts every file the input text names into the output folder.
//
// At its start the run opens the input folder and the output folder, locks
// the output folder (platform::OutputFolderLock; held by another run: throws
// at once, before anything is listed or written) and lists everything, so
// files written meanwhile are never seen. Everything after that is relative
// to those open folders: sub-folders are opened one name at a time and never
// through a link, input files are never read through a link, and output
// sub-folders are made as the first file bound for them needs them, with the
// input sub-folder's permission bits (less the umask). A link or anything else
// in the way of an output sub-folder is an error naming it. An output folder
// that cannot be opened is reported by the first file bound for it
// ("Cannot create file ...", with the reason creating the file would give),
// unless settings.outputFolderMustExist refuses it at once.
//
// An entry that is not a regular file, or names a file this run already
// wrote, is passed over. With one job every entry is visited in order, a stop
// request passing over the rest; with more, the helper threads are started
// before any file is taken (if fewer start, the run goes on with those), and
// a stop request or the first error lets the files in hand finish and takes
// no new one. The first error is thrown once every thread has ended
// (platform::FileError for file failures; anything else, exhausted memory
// included, with the file's name added where that can be done). No file is
// ever left half-written.
RunOutcome RunFiles(const RunSettings& settings, RunObserver& observer);

// What a batch run needs from the window that drives it. The run calls these
// in a fixed order; see RunBatch.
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
    // The same between the pieces of one file, and now and then during a
    // long listing; most hosts need nothing here.
    virtual void YieldWithinFile() {}
    virtual void Finished(std::int32_t convertedCount) = 0;
};

// RunFiles with one job, driven by the host. Host calls, in order:
// ClearAbort, OutputText, InputText; then per listed entry AbortRequested
// and, for a file when no abort is requested, SelectedOperation just before
// it is read, YieldWithinFile between its pieces, and after converting it
// FileConverted(count) and Yield; Yield after every entry; at the end
// Finished(count). A listing that takes longer than about 50 ms also calls
// YieldWithinFile and AbortRequested every 50 ms; an abort then ends the
// listing and nothing is converted.
// Errors propagate; after one, nothing more is called.
void RunBatch(BatchHost& host, unsigned codePage);

}  // namespace corvane::engine
