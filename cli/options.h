#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversions.h"
#include "platform/file_io.h"

namespace corvane::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSkipped = 3;
inline constexpr int kExitStopped = 130;

enum class Verbosity { Quiet, Normal, Verbose };

struct Options {
    engine::Operation operation = engine::Operation::Decode;
    std::optional<unsigned> codePage;  // none: the system's
    bool detectCodePage = false;       // --code-page=auto: each file's own (--encode only)
    std::optional<unsigned> jobs;      // none: one per processor
    bool strict = false;
    bool recursive = false;
    bool dryRun = false;            // --dry-run: say what would be done, do nothing
    bool stripMark = false;         // --strip-bom: a leading byte-order mark is not converted
    bool addMark = false;           // --add-bom: Encode's output starts with EF BB BF
    bool preserveTimes = false;     // --preserve=timestamps: outputs take their input's times
    platform::BackupChoice backup;  // --backup, --suffix: how a replaced file is kept
    Verbosity verbosity = Verbosity::Normal;
    std::string input;                // the first INPUT; "-": standard input (and then OUTPUT is "-" too)
    std::vector<std::string> inputs;  // every INPUT, in order (input is the first)
    std::string output;               // "-": standard output

    bool UsesStandardStreams() const { return input == "-"; }
};

// A mistake in the command line: the message, then a pointer to --help, exit
// status 2. The message holds printable characters only.
struct UsageError {
    std::string message;
};

// What the command line asks for.
struct Request {
    enum class Kind { Run, Help, Version, ListCodePages } kind = Kind::Run;
    Options options;
};

// Throws UsageError.
Request ParseArguments(const std::vector<std::string>& arguments);

// The --help text.
std::string HelpText();

// What follows a usage error's message.
inline constexpr const char* kTryHelp = "Try 'corvane-cli --help' for more information.";

}  // namespace corvane::cli
