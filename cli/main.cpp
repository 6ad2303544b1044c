// corvane-cli: the batch run for scripts and machines without a display.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "engine/batch_run.h"
#include "codepage/code_page.h"
#include "engine/ansi_code_page.h"

namespace corvane::cli {
namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAborted = 130;

constexpr const char* kUsage =
    "Usage: corvane-cli (--decode | --encode | --unicode2ansi) [--code-page N] INPUT OUTPUT\n"
    "\n"
    "Converts every file that INPUT names into the folder OUTPUT, under its own name.\n"
    "INPUT is a folder path followed by a file-name pattern (\"*\" and \"?\" match as on\n"
    "Windows, without regard to case); quote it so the shell leaves the pattern alone.\n"
    "\n"
    "  --decode          UTF-8 to the ANSI code page\n"
    "  --encode          the ANSI code page to UTF-8\n"
    "  --unicode2ansi    little-endian UTF-16 to the ANSI code page\n"
    "  --code-page N     the ANSI code page to use (default: the system's)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 usage error, 130 stopped by SIGINT or SIGTERM.\n";

volatile sig_atomic_t abortSignalled = 0;

extern "C" void OnAbortSignal(int) {
    abortSignalled = 1;
}

// SIGINT and SIGTERM only set the abort flag: the file in hand is finished
// and the run ends normally. A SIGINT ignored by our parent stays ignored.
void InstallAbortHandlers() {
    struct sigaction action {};
    action.sa_handler = OnAbortSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signalNumber, nullptr, &previous);
        if (signalNumber == SIGINT && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
    sigset_t abortSignals;
    sigemptyset(&abortSignals);
    sigaddset(&abortSignals, SIGINT);
    sigaddset(&abortSignals, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &abortSignals, nullptr);
}

struct Options {
    engine::Operation operation = engine::Operation::Decode;
    unsigned codePage = 0;
    std::string input;
    std::string output;
};

struct UsageError {
    std::string message;
};

std::optional<unsigned> ParseCodePage(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !codepage::IsSupportedCodePage(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<engine::Operation> OperationOption(std::string_view argument) {
    if (argument == "--decode") return engine::Operation::Decode;
    if (argument == "--encode") return engine::Operation::Encode;
    if (argument == "--unicode2ansi") return engine::Operation::Unicode2Ansi;
    return std::nullopt;
}

// Returns the options, or nothing when --help or --version was answered.
std::optional<Options> ParseArguments(const std::vector<std::string_view>& arguments) {
    Options options;
    std::optional<engine::Operation> operation;
    std::optional<unsigned> codePage;
    std::vector<std::string_view> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return std::nullopt;
        } else if (argument == "--version") {
            std::printf("corvane-cli (%s) %s\n", kProductName, kVersion);
            return std::nullopt;
        } else if (const std::optional<engine::Operation> chosen = OperationOption(argument)) {
            if (operation) throw UsageError{"choose one operation only"};
            operation = chosen;
        } else if (argument == "--code-page" || argument.starts_with("--code-page=")) {
            std::string_view value;
            if (argument == "--code-page") {
                if (i + 1 == arguments.size()) throw UsageError{"--code-page needs a number"};
                value = arguments[++i];
            } else {
                value = argument.substr(std::string_view("--code-page=").size());
            }
            codePage = ParseCodePage(value);
            if (!codePage) throw UsageError{"unknown code page \"" + std::string(value) + "\""};
        } else {
            throw UsageError{"unknown option \"" + std::string(argument) + "\""};
        }
    }
    if (!operation) throw UsageError{"choose --decode, --encode or --unicode2ansi"};
    if (positional.size() != 2) throw UsageError{"give INPUT and OUTPUT"};
    options.operation = *operation;
    options.codePage = codePage ? *codePage : engine::GetACP();
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

// Drives the run for a terminal or a pipe: progress on standard error when it
// is a terminal, the final count on standard output.
class CommandLineHost : public engine::BatchHost {
public:
    explicit CommandLineHost(const Options& options)
        : options_(options), progressOnTerminal_(isatty(STDERR_FILENO) == 1) {}

    // The flag starts clear with the process; a signal that came during
    // start-up must still stop the run, so nothing is cleared here.
    void ClearAbort() override {}
    std::string OutputText() override { return options_.output; }
    std::string InputText() override { return options_.input; }
    bool AbortRequested() override { return abortSignalled != 0; }
    std::optional<engine::Operation> SelectedOperation() override { return options_.operation; }

    void FileConverted(std::int32_t convertedCount) override {
        if (progressOnTerminal_) {
            std::fprintf(stderr, "\rProcessed %d files...", static_cast<int>(convertedCount));
            std::fflush(stderr);
            progressShown_ = true;
        }
    }

    void Yield() override {}

    void Finished(std::int32_t convertedCount) override {
        ClearProgressLine();
        std::printf("Processed %d files.\n", static_cast<int>(convertedCount));
        std::fflush(stdout);
    }

    void ClearProgressLine() {
        if (progressShown_) {
            std::fputs("\r\033[K", stderr);
            progressShown_ = false;
        }
    }

private:
    const Options& options_;
    const bool progressOnTerminal_;
    bool progressShown_ = false;
};

int Run(const std::vector<std::string_view>& arguments) {
    std::optional<Options> options;
    try {
        options = ParseArguments(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "corvane-cli: %s\n\n%s", error.message.c_str(), kUsage);
        return kExitUsage;
    }
    if (!options) {
        return 0;
    }
    InstallAbortHandlers();
    CommandLineHost host(*options);
    try {
        engine::RunBatch(host, options->codePage);
    } catch (const std::exception& error) {
        host.ClearProgressLine();
        std::fprintf(stderr, "corvane-cli: %s\n", error.what());
        return kExitError;
    }
    return abortSignalled != 0 ? kExitAborted : 0;
}

}  // namespace
}  // namespace corvane::cli

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return corvane::cli::Run(arguments);
}
