// corvane-cli: the batch run for scripts and machines without a display.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "common/version.h"
#include "engine/ansi_code_page.h"
#include "engine/batch_run.h"
#include "platform/file_io.h"

namespace corvane::cli {
namespace {

// Everything the run prints. Standard output carries the paths of --verbose
// and the final count; a failed write there is remembered and reported at
// the end, as the GNU tools do.
class Printer : public engine::RunObserver {
public:
    Printer(Verbosity verbosity, engine::Operation operation)
        : verbosity_(verbosity),
          operation_(operation),
          progressOnTerminal_(verbosity == Verbosity::Normal && console::StandardErrorIsTerminal()) {}

    bool StopRequested() override { return console::StopRequested(); }

    std::optional<engine::Operation> OperationForFile() override { return operation_; }

    void FileConverted(const std::string& outputPath, std::int32_t convertedCount) override {
        converted_ = convertedCount;
        if (verbosity_ == Verbosity::Verbose) {
            Out(outputPath);
            Out("\n");
        }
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

    // Says what stopped the run, after the count of the files converted
    // before it. Builds no string: the error may be that memory ran out.
    void Error(const char* message) {
        if (converted_ > 0) Count(converted_);
        ClearProgressLine();
        std::fprintf(stderr, "corvane-cli: %s\n", message);
    }

    void Summary(const engine::RunOutcome& outcome, bool strict) {
        ClearProgressLine();
        if (verbosity_ == Verbosity::Quiet) return;
        Count(outcome.converted);
        if (strict && outcome.skipped > 0)
            std::fprintf(stderr, "Skipped %d files.\n", static_cast<int>(outcome.skipped));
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
    void Out(std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError_ == 0) {
            outputError_ = errno != 0 ? errno : EIO;
        }
    }

    void Count(std::int32_t converted) {
        if (verbosity_ == Verbosity::Quiet) return;
        char line[64];
        const int length = std::snprintf(line, sizeof line, "Processed %d files.\n", static_cast<int>(converted));
        Out(std::string_view(line, static_cast<std::size_t>(length)));
    }

    void ClearProgressLine() {
        if (!progressShown_) return;
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }

    const Verbosity verbosity_;
    const engine::Operation operation_;
    const bool progressOnTerminal_;
    std::int32_t converted_ = 0;
    bool progressShown_ = false;
    int outputError_ = 0;
};

int Convert(const Options& options) {
    console::Prepare();
    Printer printer(options.verbosity, options.operation);
    engine::RunOutcome outcome;
    try {
        engine::RunSettings settings;
        settings.inputText = options.input;
        settings.outputFolder = options.output;
        settings.codePage = options.codePage.value_or(engine::GetACP());
        settings.jobs = options.jobs.value_or(console::ProcessorCount());
        settings.recursive = options.recursive;
        settings.strict = options.strict;
        settings.inputFolderMustExist = true;
        outcome = engine::RunFiles(settings, printer);
    } catch (const std::bad_alloc&) {
        printer.Error("Out of memory.");
        printer.FinishOutput();
        return kExitError;
    } catch (const std::exception& error) {
        printer.Error(error.what());
        printer.FinishOutput();
        return kExitError;
    }
    printer.Summary(outcome, options.strict);
    if (!printer.FinishOutput()) return kExitError;
    if (console::StopRequested()) return kExitStopped;
    return outcome.skipped > 0 ? kExitSkipped : kExitDone;
}

int Run(const std::vector<std::string>& arguments) {
    Request request;
    try {
        request = ParseArguments(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "corvane-cli: %s\n\n%s", error.message.c_str(), HelpText().c_str());
        return kExitUsage;
    }
    switch (request.kind) {
        case Request::Kind::Help:
            std::fputs(HelpText().c_str(), stdout);
            break;
        case Request::Kind::Version:
            std::printf("corvane-cli (%s) %s\n", kProductName, kVersion);
            break;
        case Request::Kind::Run:
            return Convert(request.options);
    }
    return std::fflush(stdout) == 0 ? kExitDone : kExitError;
}

}  // namespace
}  // namespace corvane::cli

int main(int argc, char** argv) { return corvane::cli::Run(corvane::cli::console::Arguments(argc, argv)); }
