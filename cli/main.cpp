// corvane-cli: the batch run for scripts and machines without a display.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "cli/code_page_list.h"
#include "cli/code_page_tally.h"
#include "cli/console.h"
#include "cli/input_hint.h"
#include "cli/loss_report.h"
#include "cli/options.h"
#include "cli/stream_conversion.h"
#include "codepage/code_page.h"
#include "common/quoting.h"
#include "common/version.h"
#include "engine/ansi_code_page.h"
#include "engine/batch_run.h"
#include "platform/file_io.h"
#include "platform/replacement_gate.h"
#include "platform/system_locale.h"

namespace corvane::cli {
namespace {

// On a terminal, files at least this large also show how far they got, at
// most once per interval.
constexpr std::uint64_t kLargeFileSize = 64'000'000;
constexpr auto kFileProgressInterval = std::chrono::milliseconds(100);

// "1.2 of 2.0 GB", or "35 of 70 MB" below a gigabyte.
std::string AmountDone(std::uint64_t done, std::uint64_t size) {
    constexpr double kGigabyte = 1e9;
    constexpr std::uint64_t kMegabyte = 1'000'000;
    char text[64];
    if (static_cast<double>(size) >= kGigabyte) {
        std::snprintf(text, sizeof text, "%.1f of %.1f GB", static_cast<double>(done) / kGigabyte,
                      static_cast<double>(size) / kGigabyte);
    } else {
        std::snprintf(text, sizeof text, "%llu of %llu MB", static_cast<unsigned long long>(done / kMegabyte),
                      static_cast<unsigned long long>(size / kMegabyte));
    }
    return text;
}

// Everything the run prints. Standard output carries the paths of --verbose
// and the final count, or in a dry run one line per decision; a failed write
// there is remembered and reported at the end, as the GNU tools do. Names are
// quoted (common/quoting.h), so each stays on its line and prints as itself.
class Printer : public engine::RunObserver {
public:
    // codePage: the run's (unless each file has its own).
    Printer(const Options& options, unsigned codePage)
        : verbosity_(options.verbosity),
          operation_(options.operation),
          dryRun_(options.dryRun),
          codePage_(options.detectCodePage ? std::nullopt : std::optional<unsigned>(codePage)),
          progressOnTerminal_(!options.dryRun && options.verbosity == Verbosity::Normal &&
                              console::StandardErrorIsTerminal()) {}

    bool StopRequested() override { return console::StopRequested(); }

    std::optional<engine::Operation> OperationForFile() override { return operation_; }

    // With --code-page=auto: comes right before the file's FileConverted or
    // FileToConvert, within the same turn.
    void CodePageDetected(const std::string& /*inputPath*/, unsigned codePage) override {
        detected_ = codePage;
        tally_.Add(codePage);
    }

    void FileConverted(const std::string& outputPath, std::int32_t convertedCount) override {
        converted_.store(convertedCount);
        if (verbosity_ == Verbosity::Verbose)
            Line("", QuotedIfNeeded(outputPath), detected_ != 0 ? DetectedPageText(detected_) : "");
        detected_ = 0;
        if (progressOnTerminal_) ShowProgress();
    }

    // Dry runs: comes right before the file's FileToConvert, within the same turn.
    void BackupToMake(const std::string& backupPath) override { backup_ = "; backup " + Quoted(backupPath); }

    void FileToConvert(const std::string& inputPath) override {
        if (detected_ == codepage::kUtf8CodePage) {
            Line("keep ", Quoted(inputPath), ": already UTF-8 or ASCII" + backup_);
        } else {
            Line("convert ", Quoted(inputPath), (detected_ != 0 ? DetectedPageText(detected_) : "") + backup_);
        }
        detected_ = 0;
        backup_.clear();
    }

    // With --verbose, on standard error: the file and where it first lost something.
    void FileLost(const std::string& inputPath, const engine::FileLosses& losses, unsigned codePage) override {
        if (verbosity_ != Verbosity::Verbose) return;
        ClearProgressLine();
        std::fprintf(stderr, "lost %s: %s\n", Quoted(inputPath).c_str(),
                     FileLossText(losses, operation_, codePage).c_str());
    }

    // Only called for large files, and only when progress goes to a terminal.
    void FileProgress(const std::string& name, std::uint64_t done, std::uint64_t size) override {
        if (done >= size) {
            fileProgress_.clear();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFileProgress_ < kFileProgressInterval) return;
        lastFileProgress_ = now;
        const std::string shown = QuotedIfNeeded(name);
        const std::string amount = AmountDone(done, size);
        fileProgress_.clear();
        fileProgress_.append(1, ' ').append(shown).append(1, ' ').append(amount);
        ShowProgress();
    }

    bool ShowsProgress() const { return progressOnTerminal_; }

    void FileSkipped(const std::string& inputPath, const std::string& reason) override {
        if (dryRun_) {
            Line("skip ", Quoted(inputPath), ": " + reason);
            return;
        }
        ClearProgressLine();
        std::fprintf(stderr, "skipped %s: %s\n", Quoted(inputPath).c_str(), reason.c_str());
    }

    // Says what stopped the run, after the count of the files converted
    // before it (or the dry run's lines). Escapes the message where memory
    // allows: the error may be that it ran out.
    void Error(const char* message) {
        if (!dryRun_ && converted_ > 0) Count(converted_);
        if (std::fflush(stdout) != 0 && outputError_ == 0) outputError_ = errno;
        ClearProgressLine();
        std::string printable;
        try {
            printable = PrintableText(message);
        } catch (const std::bad_alloc&) {
            printable.clear();
        }
        std::fprintf(stderr, "corvane-cli: %s\n", printable.empty() ? message : printable.c_str());
    }

    void Summary(const engine::RunOutcome& outcome, bool strict) {
        ClearProgressLine();
        if (verbosity_ == Verbosity::Quiet) return;
        if (!dryRun_) Count(outcome.converted);
        if (!tally_.Empty()) Out(tally_.Line());
        ReportLosses(outcome.losses);
        if (dryRun_) return;
        if (strict && outcome.skipped > 0)
            std::fprintf(stderr, "Skipped %d files.\n", static_cast<int>(outcome.skipped));
    }

    // After a second stop request, on a thread of its own just before the
    // process ends: the final line, for the files converted so far.
    void StopNow() {
        {
            const std::lock_guard lock(finalLine_);
            if (progressShown_) std::fputs("\r\033[K", stderr);
            if (verbosity_ != Verbosity::Quiet && !countPrinted_) {
                std::printf("Processed %d files.\n", static_cast<int>(converted_.load()));
            }
            countPrinted_ = true;
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }

    // Flushes standard output; false (after saying so on standard error) when
    // anything written there was lost.
    bool FinishOutput() {
        if (std::fflush(stdout) != 0 && outputError_ == 0) outputError_ = errno;
        if (outputError_ == 0 && std::ferror(stdout)) outputError_ = EIO;
        if (outputError_ == 0) return true;
        std::fprintf(stderr, "corvane-cli: write error: %s\n", platform::SystemMessage(outputError_).c_str());
        return false;
    }

private:
    // After the count, on standard error; the same in a dry run.
    // Memory that ran out leaves a fixed line in its place, and the status as it is.
    void ReportLosses(const engine::RunLosses& losses) {
        if (!losses.Any()) return;
        if (std::fflush(stdout) != 0 && outputError_ == 0) outputError_ = errno;
        try {
            for (const std::string& line : LossReportLines(losses, operation_, codePage_))
                std::fputs(line.c_str(), stderr);
        } catch (const std::bad_alloc&) {
            std::fputs("Lost: files lost characters (no memory left for the details); --strict skips such files.\n",
                       stderr);
        }
    }

    // One line of standard output: the quoted name between its words.
    void Line(std::string_view before, const std::string& name, const std::string& after) {
        Out(before);
        Out(name);
        Out(after);
        Out("\n");
    }

    void Out(std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError_ == 0) {
            outputError_ = errno != 0 ? errno : EIO;
        }
    }

    // The final count, printed once: a second stop may print it meanwhile.
    void Count(std::int32_t converted) {
        if (verbosity_ == Verbosity::Quiet) return;
        const std::lock_guard lock(finalLine_);
        if (countPrinted_) return;
        countPrinted_ = true;
        char line[64];
        const int length = std::snprintf(line, sizeof line, "Processed %d files.\n", static_cast<int>(converted));
        Out(std::string_view(line, static_cast<std::size_t>(length)));
    }

    // The count, with the large file in hand if any; the rest of the line is cleared.
    void ShowProgress() {
        std::fprintf(stderr, "\rProcessed %d files...%s\033[K", static_cast<int>(converted_.load()),
                     fileProgress_.c_str());
        std::fflush(stderr);
        progressShown_ = true;
    }

    void ClearProgressLine() {
        if (!progressShown_) return;
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }

    const Verbosity verbosity_;
    const engine::Operation operation_;
    const bool dryRun_;
    const std::optional<unsigned> codePage_;  // none: each file's own (--code-page=auto)
    const bool progressOnTerminal_;
    unsigned detected_ = 0;  // the code page of the file the next line is about
    std::string backup_;     // "; backup PATH" for the dry run's next line
    CodePageTally tally_;
    std::atomic<std::int32_t> converted_ = 0;
    std::atomic<bool> progressShown_ = false;
    std::string fileProgress_;  // " big.txt 1.2 of 2.0 GB" while a large file converts
    std::chrono::steady_clock::time_point lastFileProgress_;
    int outputError_ = 0;
    std::mutex finalLine_;
    bool countPrinted_ = false;
};

// The one run's settings, a dry run's included.
engine::RunSettings SettingsOf(const Options& options, unsigned codePage, bool showsProgress) {
    engine::RunSettings settings;
    settings.inputText = options.input;
    if (options.inputs.size() > 1) settings.inputTexts = options.inputs;
    settings.backup = options.backup;
    settings.preserveTimes = options.preserveTimes;
    settings.outputFolder = options.output;
    settings.codePage = codePage;
    // A dry run's lines come in the listing's order.
    settings.jobs = options.dryRun ? 1 : options.jobs.value_or(console::ProcessorCount());
    settings.recursive = options.recursive;
    settings.strict = options.strict;
    settings.detectCodePage = options.detectCodePage;
    settings.stripByteOrderMark = options.stripMark;
    settings.addByteOrderMark = options.addMark;
    settings.inputFolderMustExist = true;
    // Checked before anything is listed, for the run and the dry run.
    settings.outputFolderMustExist = true;
    settings.dryRun = options.dryRun;
    if (showsProgress) settings.progressFromSize = kLargeFileSize;
    return settings;
}

// The run over files, or with --dry-run its decisions: the same checks, the
// same errors and the same exit status.
int Convert(const Options& options, unsigned codePage) {
    console::Prepare();
    // Never destroyed: a second stop's thread may still use it while this
    // function returns and the process ends. (Convert runs once a process.)
    static Printer* const kept = new Printer(options, codePage);
    Printer& printer = *kept;
    // A dry run writes nothing that a second stop would have to roll back. A
    // file being put in place is finished and counted before the process ends.
    if (!options.dryRun) {
        console::OnSecondStop([&printer] {
            platform::HoldReplacements();
            printer.StopNow();
        });
    }
    engine::RunOutcome outcome;
    try {
        outcome = engine::RunFiles(SettingsOf(options, codePage, printer.ShowsProgress()), printer);
    } catch (const std::bad_alloc&) {
        printer.Error("Out of memory.");
        printer.FinishOutput();
        return kExitError;
    } catch (const std::exception& error) {
        printer.Error(error.what());
        printer.FinishOutput();
        return kExitError;
    }
    printer.Summary(outcome, options.strict || options.detectCodePage);
    if (outcome.converted == 0 && outcome.skipped == 0 && !console::StopRequested() && !options.dryRun &&
        options.verbosity != Verbosity::Quiet) {
        std::string inputs;
        for (const std::string& input : options.inputs) inputs += (inputs.empty() ? "" : " or ") + Quoted(input);
        std::fprintf(stderr, "No file matches %s.\n", inputs.c_str());
    }
    if (!printer.FinishOutput()) return kExitError;
    if (console::StopRequested()) return kExitStopped;
    return outcome.skipped > 0 ? kExitSkipped : kExitDone;
}

// The run a valid command line asks for.
int Dispatch(const Options& options) {
    const unsigned codePage = options.codePage.value_or(engine::GetACP());
    if (options.UsesStandardStreams()) {
        console::PrepareForStreams();
        return ConvertStandardStreams(options, codePage);
    }
    return Convert(options, codePage);
}

int Run(const std::vector<std::string>& arguments) {
    Request request;
    try {
        request = ParseArguments(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "corvane-cli: %s\n%s\n", error.message.c_str(), kTryHelp);
        return kExitUsage;
    }
    switch (request.kind) {
        case Request::Kind::Help:
            std::fputs(HelpText().c_str(), stdout);
            break;
        case Request::Kind::Version:
            std::printf("corvane-cli (%s) %s\n", kProductName, kVersion);
            break;
        case Request::Kind::ListCodePages:
            std::fputs(CodePageList(engine::GetACP(), platform::QuerySystemLocale()).c_str(), stdout);
            break;
        case Request::Kind::Run:
            for (const std::string& input : request.options.inputs) {
                if (const std::optional<std::string> mistake = InputMistake(input)) {
                    std::fprintf(stderr, "corvane-cli: %s\n", mistake->c_str());
                    return kExitUsage;
                }
            }
            return Dispatch(request.options);
    }
    return std::fflush(stdout) == 0 ? kExitDone : kExitError;
}

}  // namespace
}  // namespace corvane::cli

int main(int argc, char** argv) { return corvane::cli::Run(corvane::cli::console::Arguments(argc, argv)); }
