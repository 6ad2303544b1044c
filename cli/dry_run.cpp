/*
 * Goes through a run's files and prints what would happen to each, then returns an exit status.
 * DryRun checks the output folder, prepares the console and passes a DecisionPrinter to
 * engine::RunFiles, which calls it back as it decides on files. A detected code page arrives in a
 * callback of its own and is held until the file's line is printed. Errors go to standard error,
 * and standard output is flushed before the exit status is chosen.
 */
#include "cli/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "cli/code_page_tally.h"
#include "cli/console.h"
#include "cli/output_folder.h"
#include "codepage/code_page.h"
#include "engine/batch_run.h"
#include "platform/file_io.h"

namespace corvane::cli {
namespace {

// The run's decisions, one line each on standard output.
class DecisionPrinter : public engine::RunObserver {
public:
    explicit DecisionPrinter(engine::Operation operation) : operation_(operation) {}

    bool StopRequested() override { return console::StopRequested(); }
    std::optional<engine::Operation> OperationForFile() override { return operation_; }
    void FileConverted(const std::string& /*outputPath*/, std::int32_t /*convertedCount*/) override {}
    // Comes right before the file's FileToConvert.
    void CodePageDetected(const std::string& /*inputPath*/, unsigned codePage) override {
        // Zero stands for "nothing detected", so with a fixed code page the line has no "from"
        // part.
        detected_ = codePage;
        tally_.Add(codePage);
    }
    void FileToConvert(const std::string& inputPath) override {
        if (detected_ == codepage::kUtf8CodePage) {
            std::printf("keep \"%s\": already UTF-8 or ASCII\n", inputPath.c_str());
        } else if (detected_ != 0) {
            std::printf("convert \"%s\" from %u\n", inputPath.c_str(), detected_);
        } else {
            std::printf("convert \"%s\"\n", inputPath.c_str());
        }
        // Without this, a later file with no detection of its own would be printed with this
        // file's page.
        detected_ = 0;
    }
    // What auto found, per code page.
    void PrintTally() const {
        if (!tally_.Empty()) std::fputs(tally_.Line().c_str(), stdout);
    }
    void FileSkipped(const std::string& inputPath, const std::string& reason) override {
        std::printf("skip \"%s\": %s\n", inputPath.c_str(), reason.c_str());
    }

private:
    const engine::Operation operation_;
    unsigned detected_ = 0;
    CodePageTally tally_;
};

}  // namespace

int DryRun(const Options& options, unsigned codePage) {
    // Comes before the console is touched and files are listed, so a refused folder leaves
    // standard output empty.
    if (const std::optional<std::string> problem = OutputFolderProblem(options.output)) {
        std::fprintf(stderr, "corvane-cli: %s\n", problem->c_str());
        return kExitError;
    }
    console::Prepare();
    DecisionPrinter printer(options.operation);
    engine::RunOutcome outcome;
    try {
        engine::RunSettings settings;
        settings.inputText = options.input;
        settings.outputFolder = options.output;
        settings.codePage = codePage;
        settings.jobs = 1;  // the lines in the listing's order
        settings.recursive = options.recursive;
        settings.strict = options.strict;
        settings.detectCodePage = options.detectCodePage;
        settings.stripByteOrderMark = options.stripMark;
        settings.inputFolderMustExist = true;
        settings.dryRun = true;
        outcome = engine::RunFiles(settings, printer);
        printer.PrintTally();
    } catch (const std::bad_alloc&) {
        // Pushes out the decisions already printed, so they precede the error message when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fputs("corvane-cli: Out of memory.\n", stderr);
        return kExitError;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "corvane-cli: %s\n", error.what());
        return kExitError;
    }
    // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
    // that failed earlier. EIO stands in when errno holds no reason.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "corvane-cli: write error: %s\n",
                     platform::SystemMessage(errno != 0 ? errno : EIO).c_str());
        return kExitError;
    }
    // A write error outranks a stop request, which in turn outranks skipped files.
    if (console::StopRequested()) return kExitStopped;
    return outcome.skipped > 0 ? kExitSkipped : kExitDone;
}

}  // namespace corvane::cli
