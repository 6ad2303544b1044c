// corvane-cli: the batch run for scripts and machines without a display.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/code_page_list.h"
#include "cli/console.h"
#include "cli/dry_run.h"
#include "cli/options.h"
#include "cli/output_folder.h"
#include "cli/stream_conversion.h"
#include "common/version.h"
#include "engine/ansi_code_page.h"
#include "engine/parallel_run.h"
#include "platform/file_io.h"
#include "platform/system_locale.h"
#include "platform/tree_walk.h"

namespace corvane::cli {
namespace {

// Everything the run prints. Standard output carries the paths of --verbose
// and the final count; a failed write there is remembered and reported at
// the end, as the GNU tools do.
class Printer : public engine::ParallelObserver {
public:
    explicit Printer(Verbosity verbosity)
        : verbosity_(verbosity),
          progressOnTerminal_(verbosity == Verbosity::Normal && console::StandardErrorIsTerminal()) {}

    bool StopRequested() override { return console::StopRequested(); }

    void FileConverted(const std::string& outputPath, std::int32_t convertedCount) override {
        converted_.store(convertedCount);
        if (verbosity_ == Verbosity::Verbose) Out(outputPath + "\n");
        if (progressOnTerminal_) {
            std::fprintf(stderr, "\rProcessed %d files...", static_cast<int>(convertedCount));
            std::fflush(stderr);
            progressShown_ = true;
        }
    }

    void FileSkipped(const std::string& inputPath, const std::string& reason) override {
        ClearProgressLine();
        std::fprintf(stderr, "skipped \"%s\": %s\n", inputPath.c_str(), reason.c_str());
    }

    void Error(const std::string& message) {
        ClearProgressLine();
        std::fprintf(stderr, "corvane-cli: %s\n", message.c_str());
    }

    void Summary(const engine::ParallelOutcome& outcome, bool strict) {
        ClearProgressLine();
        if (verbosity_ == Verbosity::Quiet) return;
        Out("Processed " + std::to_string(outcome.converted) + " files.\n");
        if (strict && outcome.skipped > 0)
            std::fprintf(stderr, "Skipped %d files.\n", static_cast<int>(outcome.skipped));
    }

    // After a second stop request, on a thread of its own just before the
    // process ends: the final line, for the files converted so far.
    void StopNow() {
        if (progressShown_) std::fputs("\r\033[K", stderr);
        if (verbosity_ != Verbosity::Quiet) std::printf("Processed %d files.\n", static_cast<int>(converted_.load()));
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
    void Out(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError_ == 0) {
            outputError_ = errno != 0 ? errno : EIO;
        }
    }

    void ClearProgressLine() {
        if (!progressShown_) return;
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }

    const Verbosity verbosity_;
    const bool progressOnTerminal_;
    std::atomic<bool> progressShown_ = false;
    std::atomic<std::int32_t> converted_ = 0;
    int outputError_ = 0;
};

std::vector<engine::ParallelTask> ListTasks(const Options& options) {
    platform::RequireInputFolder(options.input);
    std::vector<engine::ParallelTask> tasks;
    for (platform::ListedEntry& entry : platform::ListEntries(options.input, options.recursive)) {
        tasks.push_back({std::move(entry.path), std::move(entry.relativeFolder)});
    }
    return tasks;
}

int Convert(const Options& options) {
    console::Prepare();
    Printer printer(options.verbosity);
    console::OnSecondStop([&printer] { printer.StopNow(); });
    engine::ParallelSettings settings;
    settings.operation = options.operation;
    settings.codePage = options.codePage.value_or(engine::GetACP());
    settings.jobs = options.jobs.value_or(console::ProcessorCount());
    settings.strict = options.strict;
    settings.outputFolder = options.output;
    engine::ParallelOutcome outcome;
    try {
        outcome = engine::RunParallel(ListTasks(options), settings, printer);
    } catch (const std::exception& error) {
        printer.Error(error.what());
        printer.FinishOutput();
        return kExitError;
    }
    printer.Summary(outcome, options.strict);
    if (outcome.converted == 0 && outcome.skipped == 0 && !console::StopRequested() &&
        options.verbosity != Verbosity::Quiet) {
        std::fprintf(stderr, "No file matches \"%s\".\n", options.input.c_str());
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
    if (options.dryRun) return DryRun(options, codePage);
    if (options.stripMark || options.addMark) {
        std::fprintf(stderr, "corvane-cli: --strip-bom and --add-bom work on standard input (\"- -\") only\n%s\n",
                     kTryHelp);
        return kExitUsage;
    }
    if (const std::optional<std::string> problem = OutputFolderProblem(options.output)) {
        std::fprintf(stderr, "corvane-cli: %s\n", problem->c_str());
        return kExitError;
    }
    return Convert(options);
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
            return Dispatch(request.options);
    }
    return std::fflush(stdout) == 0 ? kExitDone : kExitError;
}

}  // namespace
}  // namespace corvane::cli

int main(int argc, char** argv) { return corvane::cli::Run(corvane::cli::console::Arguments(argc, argv)); }
