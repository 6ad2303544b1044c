#include "cli/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

#include "codepage/code_page.h"

namespace corvane::cli {
namespace {

constexpr unsigned kMaxJobs = 256;

constexpr const char* kHelp =
    "Usage: corvane-cli (--decode | --encode | --unicode2ansi) [OPTION]... INPUT OUTPUT\n"
    "Converts every file that INPUT names into the folder OUTPUT, under its own name.\n"
    "\n"
    "INPUT is a folder path followed by a file-name pattern (\"*\" and \"?\" match as\n"
    "on Windows, without regard to case); quote it so the shell leaves the pattern\n"
    "alone. OUTPUT is a folder that exists; an existing file of the same name is\n"
    "replaced only once its conversion is complete.\n"
    "\n"
    "Operations (choose one):\n"
    "      --decode          UTF-8 to the ANSI code page\n"
    "      --encode          the ANSI code page to UTF-8\n"
    "      --unicode2ansi    little-endian UTF-16 to the ANSI code page\n"
    "\n"
    "Options:\n"
    "      --code-page=N     the ANSI code page to use (default: the system's),\n"
    "                          one of @CODE_PAGES@\n"
    "      --strict          convert only files that convert without loss:\n"
    "                          well-formed input, every character with an exact\n"
    "                          equivalent, and for --encode no input that is\n"
    "                          already UTF-8; every other file is left alone and\n"
    "                          reported on standard error with the reason and the\n"
    "                          offset of the first problem (bytes counted from 0)\n"
    "  -j, --jobs=N          convert up to N files at once (default: one per\n"
    "                          processor)\n"
    "  -r, --recursive       apply the pattern in INPUT's folder and every folder\n"
    "                          below it (symbolic links to folders are not\n"
    "                          followed); outputs go to the same relative folders\n"
    "                          under OUTPUT, which are created as needed\n"
    "  -v, --verbose         print the path of each file written, as it is written\n"
    "  -q, --quiet           print nothing but errors and skipped files\n"
    "  -h, --help            show this text and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Long options may be shortened to any unambiguous prefix.\n"
    "\n"
    "The last line on standard output counts the converted files (\"Processed N\n"
    "files.\"); with --strict, a line on standard error counts the skipped ones.\n"
    "On a terminal, the count is shown on standard error as it grows.\n"
    "\n"
    "Exit status:\n"
    "  0    every file converted\n"
    "  1    an error stopped the run (the message names the file), or standard\n"
    "       output could not be written\n"
    "  2    the command line is wrong\n"
    "  3    with --strict, at least one file was skipped\n"
    "  130  stopped by SIGINT (Ctrl-C) or SIGTERM; the files in hand were finished\n";

enum OptionId {
    DecodeOption = 1000,
    EncodeOption,
    Unicode2AnsiOption,
    CodePageOption,
    StrictOption,
    VersionOption,
};

constexpr option kLongOptions[] = {
    {"decode", no_argument, nullptr, DecodeOption},
    {"encode", no_argument, nullptr, EncodeOption},
    {"unicode2ansi", no_argument, nullptr, Unicode2AnsiOption},
    {"code-page", required_argument, nullptr, CodePageOption},
    {"strict", no_argument, nullptr, StrictOption},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};

std::optional<unsigned> ParseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

unsigned CodePageValue(std::string_view text) {
    const std::optional<unsigned> value = ParseNumber(text);
    if (!value || !codepage::IsSupportedCodePage(*value)) {
        throw UsageError{"unknown code page \"" + std::string(text) + "\""};
    }
    return *value;
}

unsigned JobsValue(std::string_view text) {
    const std::optional<unsigned> value = ParseNumber(text);
    if (!value || *value == 0 || *value > kMaxJobs) {
        throw UsageError{"--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                         std::string(text) + "\""};
    }
    return *value;
}

// The message for what getopt_long refused: argv[optind - 1] is the word it read.
std::string RefusedOption(const std::vector<char*>& argv, int lastIndex, int shortOption) {
    const std::string word = lastIndex > 0 && lastIndex <= static_cast<int>(argv.size()) ? argv[lastIndex - 1] : "";
    if (shortOption != 0) {
        for (const option& known : kLongOptions) {
            if (known.val == shortOption && known.has_arg == required_argument) {
                return "option \"" + word + "\" needs a value";
            }
        }
        return "unknown option \"-" + std::string(1, static_cast<char>(shortOption)) + "\"";
    }
    if (word.starts_with("--") && word.find('=') == std::string::npos) {
        for (const option& known : kLongOptions) {
            if (known.name != nullptr && known.has_arg == required_argument && word == std::string("--") + known.name) {
                return "option \"" + word + "\" needs a value";
            }
        }
    }
    return "unknown or ambiguous option \"" + word + "\"";
}

void ChooseOperation(std::optional<engine::Operation>& chosen, engine::Operation operation) {
    if (chosen && *chosen != operation) throw UsageError{"choose one operation only"};
    chosen = operation;
}

void ChooseVerbosity(std::optional<Verbosity>& chosen, Verbosity verbosity) {
    if (chosen && *chosen != verbosity) throw UsageError{"--verbose and --quiet exclude each other"};
    chosen = verbosity;
}

}  // namespace

// The supported code pages as lines of the help text, indented like an
// option's description and no wider than 80 columns.
std::string CodePageLines() {
    constexpr std::size_t kIndent = 26;
    constexpr std::size_t kWidth = 80;
    constexpr std::size_t kFirstLineStart = kIndent + 7;  // after "one of "
    std::string lines, line;
    for (const unsigned codePage : codepage::SupportedCodePages()) {
        const std::string number = std::to_string(codePage);
        const std::size_t start = lines.empty() ? kFirstLineStart : kIndent;
        if (!line.empty() && start + line.size() + 1 + number.size() >= kWidth) {
            lines += line + "\n" + std::string(kIndent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + number;
    }
    return lines + line;
}

std::string HelpText() {
    std::string text = kHelp;
    const std::string_view marker = "@CODE_PAGES@";
    text.replace(text.find(marker), marker.size(), CodePageLines());
    return text;
}

Request ParseArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    std::string program = "corvane-cli";
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Request request;
    Options& options = request.options;
    std::optional<engine::Operation> operation;
    std::optional<Verbosity> verbosity;
    opterr = 0;
    optind = 0;  // a full restart of glibc's parser
    const int argc = static_cast<int>(argv.size()) - 1;
    for (;;) {
        const int id = getopt_long(argc, argv.data(), "j:rvqh", kLongOptions, nullptr);
        if (id == -1) break;
        switch (id) {
            case DecodeOption:
                ChooseOperation(operation, engine::Operation::Decode);
                break;
            case EncodeOption:
                ChooseOperation(operation, engine::Operation::Encode);
                break;
            case Unicode2AnsiOption:
                ChooseOperation(operation, engine::Operation::Unicode2Ansi);
                break;
            case CodePageOption:
                options.codePage = CodePageValue(optarg);
                break;
            case StrictOption:
                options.strict = true;
                break;
            case 'j':
                options.jobs = JobsValue(optarg);
                break;
            case 'r':
                options.recursive = true;
                break;
            case 'v':
                ChooseVerbosity(verbosity, Verbosity::Verbose);
                break;
            case 'q':
                ChooseVerbosity(verbosity, Verbosity::Quiet);
                break;
            case 'h':
                request.kind = Request::Kind::Help;
                return request;
            case VersionOption:
                request.kind = Request::Kind::Version;
                return request;
            default:
                throw UsageError{RefusedOption(argv, optind, optopt)};
        }
    }
    if (!operation) throw UsageError{"choose --decode, --encode or --unicode2ansi"};
    if (argc - optind != 2) throw UsageError{"give INPUT and OUTPUT"};
    options.operation = *operation;
    options.verbosity = verbosity.value_or(Verbosity::Normal);
    options.input = argv[optind];
    options.output = argv[optind + 1];
    if (options.output.empty()) throw UsageError{"OUTPUT is empty; give a folder (\".\" for the current one)"};
    return request;
}

}  // namespace corvane::cli
