#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/conversions.h"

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
    std::optional<unsigned> jobs;      // none: one per processor
    bool strict = false;
    bool recursive = false;
    Verbosity verbosity = Verbosity::Normal;
    std::string input;
    std::string output;
};

// A mistake in the command line: the message, then the usage text, exit status 2.
struct UsageError {
    std::string message;
};

// What the command line asks for.
struct Request {
    enum class Kind { Run, Help, Version } kind = Kind::Run;
    Options options;
};

// Throws UsageError.
Request ParseArguments(const std::vector<std::string>& arguments);

// The --help text.
std::string HelpText();

}  // namespace corvane::cli
