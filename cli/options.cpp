/*
 * Turns the words of a command line into a Request, or throws a UsageError with the message to
 * print. ParseArguments hands the words to ParseWords, where getopt_long splits them and small
 * value parsers check each option's text as it is read. Rules that join several options, and the
 * operands, are checked only after the last option, since options may come in any order. When
 * getopt_long refuses a word, the reason is worked out again from the same option table. The
 * parser's position lives in getopt's global variables, so two parses must not run at once.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <string_view>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/code_page_names.h"
#include "common/quoting.h"
#include "engine/code_page_detection.h"

namespace corvane::cli {
namespace {

// The highest N that JobsValue accepts; its error message quotes this constant too, but the help
// text does not mention it.
constexpr unsigned kMaxJobs = 256;

// HelpText puts the list of code pages in place of @CODE_PAGES@. CodePageLines counts on the
// marker's column: 26 spaces and the 19 characters of "its number, one of " before it, and one
// comma after it. Moving or rewording that line means changing the constants there.
constexpr const char* kHelp =
    "Usage: corvane-cli (--decode | --encode | --unicode2ansi) [OPTION]... INPUT... OUTPUT\n"
    "Converts every file the INPUTs name into the folder OUTPUT, under its own name.\n"
    "\n"
    "INPUT is a folder path followed by a file-name pattern (\"*\" and \"?\" match as\n"
    "on Windows, without regard to case; quote it so the shell leaves the pattern\n"
    "alone), or a file name as the shell expanded it. OUTPUT, the last operand, is a\n"
    "folder that exists; an existing file of the same name is replaced only once\n"
    "its conversion is complete. A file named by several INPUTs is converted once;\n"
    "two files that would be written to one output are refused before anything is\n"
    "written.\n"
    "\n"
    "INPUT \"-\" and OUTPUT \"-\" (together, alone) convert standard input to\n"
    "standard output as it arrives, the same bytes as for a file; with --strict\n"
    "the whole input is checked first (kept meanwhile in a private temporary\n"
    "file) and nothing is written if it is skipped. Standard input that is the\n"
    "file standard output writes to is refused.\n"
    "\n"
    "Examples:\n"
    "  corvane-cli --encode --code-page=1251 \"old/*.txt\" new\n"
    "      Cyrillic text (code page 1251) in old/ to UTF-8 in new/\n"
    "  corvane-cli --unicode2ansi --code-page=utf-8 \"in/*.txt\" out\n"
    "      UTF-16 (little-endian) to UTF-8\n"
    "\n"
    "Operations (choose one):\n"
    "      --decode          UTF-8 to the ANSI code page\n"
    "      --encode          the ANSI code page to UTF-8\n"
    "      --unicode2ansi    little-endian UTF-16 to the ANSI code page\n"
    "\n"
    "Options:\n"
    "      --code-page=CP    the ANSI code page to use (default: the system's):\n"
    "                          its number, one of @CODE_PAGES@,\n"
    "                          or a name such as cp1252, windows-1252,\n"
    "                          shift_jis, gbk, big5 or utf-8, or a label of the\n"
    "                          WHATWG Encoding Standard such as sjis, latin1,\n"
    "                          euc-kr or utf8 (any case); with --encode also\n"
    "                          auto: each file's own, detected from its first\n"
    "                          64 KiB; a file already in UTF-8 or ASCII is left\n"
    "                          as it is (copied into another OUTPUT), one whose\n"
    "                          page cannot be told is skipped with the reason,\n"
    "                          as with --strict\n"
    "      --list-code-pages\n"
    "                          list the code pages with their names, mark the\n"
    "                          default and say which variable chose it, and exit\n"
    "      --strict          convert only files that convert without loss:\n"
    "                          well-formed input, every character with an exact\n"
    "                          equivalent, and for --encode no input that is\n"
    "                          already UTF-8; every other file is left alone and\n"
    "                          reported on standard error with the reason and the\n"
    "                          offset of the first problem (bytes counted from 0)\n"
    "      --strip-bom       with --decode or --unicode2ansi: a byte-order mark at\n"
    "                          the start of the input (EF BB BF, or FF FE) is\n"
    "                          not converted (by default it becomes a character\n"
    "                          of the output, as on Windows)\n"
    "      --add-bom         with --encode: the output starts with the UTF-8\n"
    "                          byte-order mark EF BB BF\n"
    "  -n, --dry-run         write nothing: print one line per file the run would\n"
    "                          take, `convert \"PATH\"` (with auto `convert \"PATH\"\n"
    "                          from CP` or `keep \"PATH\": already UTF-8 or ASCII`),\n"
    "                          or with --strict `skip \"PATH\": REASON`; what the\n"
    "                          run would refuse before writing is refused with the\n"
    "                          same error, and the exit status is the one the run\n"
    "                          would give\n"
    "  -j, --jobs=N          convert up to N files at once (default: one per\n"
    "                          processor)\n"
    "  -b, --backup[=CONTROL]\n"
    "                          keep each file an output replaces, made before the\n"
    "                          replacement: as NAME~ (simple, never), as NAME.~N~\n"
    "                          (numbered, t), numbered where numbered ones exist,\n"
    "                          else simple (existing, nil; the default, or what\n"
    "                          VERSION_CONTROL says), or not at all (none, off);\n"
    "                          a backup that cannot be made is an error for that\n"
    "                          file, which then stays as it was\n"
    "  -S, --suffix=SUFFIX   the suffix of simple backups (default: ~, or\n"
    "                          SIMPLE_BACKUP_SUFFIX); implies --backup\n"
    "  -p, --preserve=timestamps\n"
    "                          give each output its input's access and\n"
    "                          modification times (taken when it is opened)\n"
    "  -r, --recursive       apply the pattern in INPUT's folder and every folder\n"
    "                          below it (symbolic links to folders are not\n"
    "                          followed); outputs go to the same relative folders\n"
    "                          under OUTPUT, which are created as needed\n"
    "  -v, --verbose         print the path of each file written, as it is written,\n"
    "                          and each file that lost something with the offset\n"
    "                          of its first loss\n"
    "  -q, --quiet           print nothing but errors and skipped files (no loss\n"
    "                          report)\n"
    "  -h, --help            show this text and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Long options may be shortened to any unambiguous prefix.\n"
    "\n"
    "The last line on standard output counts the converted files (\"Processed N\n"
    "files.\"); with --strict, a line on standard error counts the skipped ones.\n"
    "After the count, one or two lines on standard error say what the run lost:\n"
    "how many files had characters with no exact equivalent in the code page (and\n"
    "how many characters became a similar letter or the default character), how\n"
    "many had ill-formed input, and with --encode how many were already UTF-8 and\n"
    "were encoded again; --strict skips such files. A run that lost nothing, and\n"
    "one under --strict, prints no such line; a dry run prints the same lines.\n"
    "The bytes written and the exit status are the same either way.\n"
    "File names are quoted as in C where they are printed: \\\" and \\\\ for \" and \\,\n"
    "\\xNN for a byte that would not print (a control byte, a byte that is not\n"
    "UTF-8), so that each stays on its line and reads back as it is.\n"
    "On a terminal, the count is shown on standard error as it grows, with how\n"
    "far a file of 64 MB or more has got.\n"
    "\n"
    "Exit status:\n"
    "  0    every file converted\n"
    "  1    an error stopped the run (the message names the file), or standard\n"
    "       output could not be written\n"
    "  2    the command line is wrong\n"
    "  3    with --strict or --code-page=auto, at least one file was skipped\n"
    "  130  stopped by SIGINT (Ctrl-C) or SIGTERM; the files in hand were finished,\n"
    "       or, after a second such signal, rolled back at once\n";

// Codes for long options that share no code with a short one. They start at 1000, above any
// character, so the switch in ParseWords cannot confuse them with letters such as 'j'.
enum OptionId {
    DecodeOption = 1000,
    EncodeOption,
    Unicode2AnsiOption,
    CodePageOption,
    StrictOption,
    VersionOption,
    ListCodePagesOption,
    StripMarkOption,
    AddMarkOption,
    BackupOption,
};

// With a null flag, getopt_long returns the last field, so an entry that carries a letter ends in
// the same case as the short option. --preserve and --backup have codes of their own because they
// can take a value while -p and -b take none. The entry of nulls ends the table for getopt_long,
// and the loops below have to skip it.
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
    {"list-code-pages", no_argument, nullptr, ListCodePagesOption},
    {"strip-bom", no_argument, nullptr, StripMarkOption},
    {"add-bom", no_argument, nullptr, AddMarkOption},
    {"dry-run", no_argument, nullptr, 'n'},
    {"preserve", required_argument, nullptr, 'P'},
    {"backup", optional_argument, nullptr, BackupOption},
    {"suffix", required_argument, nullptr, 'S'},
    {nullptr, 0, nullptr, 0},
};

// The whole text must be decimal digits: from_chars takes no leading space or sign for an unsigned
// value, and the end check refuses a rest, as in "12x". A number too large for unsigned gives
// nothing rather than a wrapped value.
std::optional<unsigned> ParseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number counts only if that page is supported. Any other text, an unsupported number included,
// is then looked up as a name before it is refused.
unsigned CodePageValue(std::string_view text) {
    const std::optional<unsigned> value = ParseNumber(text);
    if (value && codepage::IsSupportedCodePage(*value)) return *value;
    if (const std::optional<unsigned> named = codepage::CodePageFromAlias(text)) return *named;
    throw UsageError{"unknown code page " + Quoted(text) + " (--list-code-pages lists them)"};
}

// Folds only A to Z, so the locale has no say in the match. The sizes are compared first because
// std::equal takes its length from text and would read past the end of kAuto for a longer one.
bool IsAuto(std::string_view text) {
    constexpr std::string_view kAuto = "auto";
    return text.size() == kAuto.size() && std::equal(text.begin(), text.end(), kAuto.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

// Zero is refused along with text that is no number, so 1 and 256 pass while 0, 257 and "+4"
// throw.
unsigned JobsValue(std::string_view text) {
    const std::optional<unsigned> value = ParseNumber(text);
    if (!value || *value == 0 || *value > kMaxJobs) {
        throw UsageError{"--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", not " + Quoted(text)};
    }
    return *value;
}

// The long options whose name starts with prefix; only the one named when
// prefix is a whole name.
std::vector<const option*> LongOptionsStartingWith(std::string_view prefix) {
    std::vector<const option*> found;
    for (const option& known : kLongOptions) {
        // The closing entry has a null name, from which no string_view may be made.
        if (known.name == nullptr) continue;
        const std::string_view name = known.name;
        // A whole name wins over longer names that begin with it, as in getopt_long, and drops
        // what was found so far.
        if (name == prefix) return {&known};
        if (name.starts_with(prefix)) found.push_back(&known);
    }
    return found;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b, as git
// measures a mistyped command.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits from the first i characters of a to the first j of b. Row and
    // column 0 stand for an empty side, where the distance is simply the length of the other.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of deleting from a, inserting from b, or replacing, which costs nothing
            // when the two characters agree.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours count as one edit instead of two replacements: "ecnode" is 1
            // away from "encode". The tests on i and j keep the indexes below from going under
            // zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean --encode?" for the long options nearest to a mistyped one,
// or nothing when none is near.
std::string NearestOptions(std::string_view written) {
    constexpr std::size_t kMaxEdits = 2;
    // One above the limit, so that the first name within 2 edits becomes the best.
    std::size_t best = kMaxEdits + 1;
    std::vector<std::string_view> nearest;
    for (const option& known : kLongOptions) {
        if (known.name == nullptr) continue;
        const std::size_t distance = EditDistance(written, known.name);
        // A strictly nearer name throws out the earlier ones, while a tie is added to them.
        // "ecode" is 1 away from both "decode" and "encode", which gives "; did you mean --decode
        // or --encode?".
        if (distance < best) nearest.clear();
        // The second condition keeps out a name so short that the edits could replace all of it.
        // The shortest names in the table have four letters, so at present the limit of 2 decides
        // alone.
        if (distance <= std::min(best, kMaxEdits) && distance < std::string_view(known.name).size()) {
            best = distance;
            nearest.push_back(known.name);
        }
    }
    std::string text;
    for (const std::string_view name : nearest) {
        text += std::string(text.empty() ? "; did you mean --" : " or --") + std::string(name);
    }
    return text.empty() ? text : text + "?";
}

// Finds out why getopt_long refused a long option, which it reports with the same '?' for each
// reason. No matching name means unknown, several mean ambiguous, and a single one means that the
// value was unwanted or absent. It expects a word that starts with "--" and was really refused;
// for a valid one the last message would be wrong.
std::string RefusedLongOption(std::string_view word) {
    const std::size_t equals = word.find('=');
    // The name lies between the two dashes and the '=': in "--jobs=4" the '=' is at 6, so 4
    // characters are taken from position 2.
    const std::string_view written = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    const std::vector<const option*> candidates = LongOptionsStartingWith(written);
    if (candidates.empty()) return "unknown option " + Quoted(word) + NearestOptions(written);
    // For example "--str" fits both --strict and --strip-bom, and both are listed in the table's
    // order.
    if (candidates.size() > 1) {
        std::string names;
        for (const option* candidate : candidates) {
            names += (names.empty() ? "" : ", ") + std::string("--") + candidate->name;
        }
        return "option " + Quoted("--" + std::string(written)) + " is ambiguous: " + names;
    }
    // The full name from the table, even if a prefix was typed: "--job" without a value is
    // reported as --jobs.
    const std::string name = std::string("--") + candidates.front()->name;
    // Such as "--strict=1". With this ruled out, what remains is an option whose required value
    // did not follow.
    if (equals != std::string_view::npos && candidates.front()->has_arg == no_argument) {
        return "option '" + name + "' doesn't allow an argument";
    }
    return "option \"" + name + "\" needs a value";
}

// The message for what getopt_long refused: argv[optind - 1] is the word it
// read. For a long option optopt holds the option's own code, not a letter,
// so the word is read instead.
std::string RefusedOption(const std::vector<char*>& argv, int lastIndex, int shortOption) {
    const std::string word = lastIndex > 0 && lastIndex <= static_cast<int>(argv.size()) ? argv[lastIndex - 1] : "";
    if (word.starts_with("--")) return RefusedLongOption(word);
    // A known letter gets here when its value is absent: for a "-j" that ends the line, optopt is
    // 'j', whose entry requires an argument.
    for (const option& known : kLongOptions) {
        if (known.val == shortOption && known.has_arg == required_argument) {
            return "option \"-" + std::string(1, static_cast<char>(shortOption)) + "\" needs a value";
        }
    }
    return "unknown option \"-" + std::string(1, static_cast<char>(shortOption)) + "\"";
}

// Declared ahead because ParseArguments, outside the unnamed namespace, calls it before its body
// appears. Its messages may still hold raw bytes from the command line.
Request ParseWords(const std::vector<std::string>& arguments);

// --preserve=LIST: the attributes to keep, of which only timestamps is not
// kept anyway.
void PreserveValue(std::string_view list) {
    // Walks the list from comma to comma. Repeating "timestamps" is accepted, but an empty item is
    // not: "timestamps," yields a second, empty item and throws, as does an empty list.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        if (item != "timestamps") {
            throw UsageError{"--preserve takes \"timestamps\", not " + Quoted(item) +
                             " (a replaced file's mode, owner and ACL are kept anyway)"};
        }
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

// A backup control word as cp takes it: the name, its other name, or a
// prefix that means one of them only.
platform::BackupControl BackupControlValue(std::string_view text, std::string_view source) {
    struct Word {
        std::string_view name;
        platform::BackupControl control;
    };
    // Two names per control. The order does not affect the result, since a whole word returns at
    // once and a conflict between prefixes is remembered.
    constexpr Word kWords[] = {
        {"none", platform::BackupControl::None},         {"off", platform::BackupControl::None},
        {"simple", platform::BackupControl::Simple},     {"never", platform::BackupControl::Simple},
        {"existing", platform::BackupControl::Existing}, {"nil", platform::BackupControl::Existing},
        {"numbered", platform::BackupControl::Numbered}, {"t", platform::BackupControl::Numbered},
    };
    std::optional<platform::BackupControl> found;
    bool ambiguous = false;
    for (const Word& word : kWords) {
        if (word.name == text) return word.control;
        // Each name starts with the empty text, so without the first test "--backup=" would be
        // called ambiguous rather than invalid.
        if (!text.empty() && word.name.starts_with(text)) {
            // Only words with different controls conflict. "n" fits none, never, nil and numbered
            // and is ambiguous, while "no" fits none alone and is taken.
            ambiguous = ambiguous || (found && *found != word.control);
            found = word.control;
        }
    }
    if (found && !ambiguous) return *found;
    // The source tells the user whether to correct the option or the environment variable.
    throw UsageError{std::string(ambiguous ? "ambiguous" : "invalid") + " backup type " + Quoted(text) + " in " +
                     std::string(source) + " (none, off; simple, never; existing, nil; numbered, t)"};
}

// Where a separator cannot end up in a backup's name.
bool IsValidSuffix(std::string_view suffix) {
#ifdef _WIN32
    // On Windows a backslash separates folders as well, and a colon marks a drive or a named
    // stream.
    return !suffix.empty() && suffix.find_first_of("/\\:") == std::string_view::npos;
#else
    // An empty suffix would give a simple backup the very name of the file it is to keep.
    return !suffix.empty() && suffix.find('/') == std::string_view::npos;
#endif
}

// -b, --backup without CONTROL and -S: VERSION_CONTROL says, else existing.
platform::BackupControl DefaultBackupControl() {
    // An empty variable counts as unset. Any other text must be a valid control word, or the whole
    // command line is refused with a message that names the variable.
    const char* const chosen = std::getenv("VERSION_CONTROL");
    if (chosen == nullptr || *chosen == '\0') return platform::BackupControl::Existing;
    return BackupControlValue(chosen, "VERSION_CONTROL");
}

// Repeating the same operation is harmless, but a different one throws. chosen stays empty until
// an operation is given, which is how ParseWords notices that none was.
void ChooseOperation(std::optional<engine::Operation>& chosen, engine::Operation operation) {
    if (chosen && *chosen != operation) throw UsageError{"choose one operation only"};
    chosen = operation;
}

// Works like ChooseOperation, except that leaving it empty is no mistake: ParseWords then takes
// Normal.
void ChooseVerbosity(std::optional<Verbosity>& chosen, Verbosity verbosity) {
    if (chosen && *chosen != verbosity) throw UsageError{"--verbose and --quiet exclude each other"};
    chosen = verbosity;
}

}  // namespace

// The supported code pages as lines of the help text, indented like an
// option's description and no wider than 80 columns.
std::string CodePageLines() {
    // Packs the numbers greedily. line holds the current line without its indent, and lines holds
    // the finished ones, each followed by a line break and the indent for the next.
    constexpr std::size_t kIndent = 26;
    constexpr std::size_t kWidth = 80;
    constexpr std::size_t kFirstLineStart = kIndent + 19;  // after "its number, one of "
    std::string lines, line;
    for (const unsigned codePage : codepage::SupportedCodePages()) {
        const std::string number = std::to_string(codePage);
        // Until a line is finished the text still stands behind "its number, one of ", so there is
        // less room on the first line.
        const std::size_t start = lines.empty() ? kFirstLineStart : kIndent;
        // The sum is the width with a space and the number added, and it must stay below 80 so
        // that the comma after the marker still fits. On the first line, 29 characters and a
        // four-digit number give 45 + 29 + 1 + 4 = 79 and stay; with 30 characters the number
        // moves down. An empty line takes its number regardless, so no blank line arises.
        if (!line.empty() && start + line.size() + 1 + number.size() >= kWidth) {
            lines += line + "\n" + std::string(kIndent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + number;
    }
    // The last line gets no line break, because the help text goes on right after the marker.
    return lines + line;
}

std::string HelpText() {
    std::string text = kHelp;
    const std::string_view marker = "@CODE_PAGES@";
    // The marker must be present in kHelp: if find returned npos, replace would throw
    // std::out_of_range.
    text.replace(text.find(marker), marker.size(), CodePageLines());
    return text;
}

// The one place where usage messages are made printable, so the code that throws them may insert
// text as it was typed, such as the raw letter of an unknown short option. Exceptions of other
// types pass through unchanged.
Request ParseArguments(const std::vector<std::string>& arguments) {
    try {
        return ParseWords(arguments);
    } catch (const UsageError& error) {
        throw UsageError{PrintableText(error.message)};
    }
}

namespace {

// Reads all options first, then checks them against each other, then the operands. The first
// mistake found throws, so the order of the checks decides which message a command line with
// several mistakes gets.
Request ParseWords(const std::vector<std::string>& arguments) {
    // getopt_long wants writable char pointers and reorders them, so it works on copies. argv and
    // optarg point into these strings, which must therefore stay unchanged until the parse is
    // over.
    std::vector<std::string> words = arguments;
    std::string program = "corvane-cli";
    // getopt_long skips the first entry as the program's name, so one is supplied here; arguments
    // must hold only the words after it.
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Request request;
    Options& options = request.options;
    std::optional<engine::Operation> operation;
    std::optional<Verbosity> verbosity;
    std::optional<platform::BackupControl> backupControl;  // given as --backup=CONTROL
    bool backupAsked = false;
    std::optional<std::string> suffix;
    // Silences getopt's own messages on standard error; RefusedOption words them instead.
    opterr = 0;
    optind = 0;  // a full restart of glibc's parser
    // Leaves out the closing null pointer, which argv must have but argc must not count.
    const int argc = static_cast<int>(argv.size()) - 1;
    for (;;) {
        // Without a leading '+' in the letters, glibc moves operands behind the options, so
        // options may also follow INPUT and OUTPUT. Without a leading ':', an absent value comes
        // back as '?', just like an unknown option, and both reach the default case.
        const int id = getopt_long(argc, argv.data(), "j:rvqhnbpS:", kLongOptions, nullptr);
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
                // Both fields are set each time, so the last --code-page wins: "auto" after 1251
                // clears the number, and 1251 after "auto" turns detection off.
                options.detectCodePage = IsAuto(optarg);
                if (options.detectCodePage) {
                    options.codePage.reset();
                } else {
                    options.codePage = CodePageValue(optarg);
                }
                break;
            case StrictOption:
                options.strict = true;
                break;
            case StripMarkOption:
                options.stripMark = true;
                break;
            case AddMarkOption:
                options.addMark = true;
                break;
            case 'j':
                options.jobs = JobsValue(optarg);
                break;
            case 'r':
                options.recursive = true;
                break;
            case 'n':
                options.dryRun = true;
                break;
            case 'p':
                options.preserveTimes = true;
                break;
            case 'P':
                // Checks the list before the flag is set. The short -p has no list and means
                // timestamps by itself.
                PreserveValue(optarg);
                options.preserveTimes = true;
                break;
            case 'b':
                backupAsked = true;
                break;
            case BackupOption:
                backupAsked = true;
                // optarg is null for a plain --backup, which leaves an earlier CONTROL in force:
                // "--backup=numbered -b" still makes numbered backups.
                if (optarg != nullptr) backupControl = BackupControlValue(optarg, "--backup");
                break;
            case 'S':
                if (!IsValidSuffix(optarg)) {
                    throw UsageError{"--suffix needs a text without a folder separator, not " + Quoted(optarg)};
                }
                // A suffix alone asks for backups too, with the control chosen after the loop.
                backupAsked = true;
                suffix = optarg;
                break;
            case 'v':
                ChooseVerbosity(verbosity, Verbosity::Verbose);
                break;
            case 'q':
                ChooseVerbosity(verbosity, Verbosity::Quiet);
                break;
            case 'h':
                // Help, version and the list return at once: later words are not read, and a
                // missing operation or operand is no mistake. A mistake in an earlier option has
                // already thrown.
                request.kind = Request::Kind::Help;
                return request;
            case VersionOption:
                request.kind = Request::Kind::Version;
                return request;
            case ListCodePagesOption:
                request.kind = Request::Kind::ListCodePages;
                return request;
            default:
                throw UsageError{RefusedOption(argv, optind, optopt)};
        }
    }
    // Checked before the operands, so an empty command line is told about the operation first.
    if (!operation) throw UsageError{"choose --decode, --encode or --unicode2ansi"};
    // The operands now stand together from optind to the end of argv. At least two are needed, one
    // INPUT and the OUTPUT.
    const int operands = argc - optind;
    if (operands < 2) throw UsageError{"give INPUT and OUTPUT"};
    if (backupAsked) {
        // The environment is consulted only when no CONTROL was given, so a bad VERSION_CONTROL
        // does no harm beside --backup=simple or without any backup option.
        options.backup.control = backupControl ? *backupControl : DefaultBackupControl();
        const char* const fromEnvironment = std::getenv("SIMPLE_BACKUP_SUFFIX");
        if (suffix) {
            options.backup.suffix = *suffix;
        } else if (fromEnvironment != nullptr && IsValidSuffix(fromEnvironment)) {
            options.backup.suffix = fromEnvironment;
        }
    }
    options.operation = *operation;
    // These pairings can be judged only now, since the operation may be named after the option
    // that depends on it.
    if (options.stripMark && *operation == engine::Operation::Encode) {
        throw UsageError{"--strip-bom goes with --decode or --unicode2ansi"};
    }
    if (options.addMark && *operation != engine::Operation::Encode) {
        throw UsageError{"--add-bom goes with --encode"};
    }
    if (options.detectCodePage && *operation != engine::Operation::Encode) {
        throw UsageError{"--code-page=auto goes with --encode"};
    }
    if (options.detectCodePage && !engine::CodePageDetectionAvailable()) {
        throw UsageError{"--code-page=auto is not available in this build (it has no charset detection)"};
    }
    options.verbosity = verbosity.value_or(Verbosity::Normal);
    // The last operand is OUTPUT and is left out. For "--encode a b out", argc is 5 and optind 2,
    // so inputs takes entries 2 and 3 and output entry 4. The strings are copies, so the request
    // outlives argv.
    options.inputs.assign(argv.begin() + optind, argv.begin() + argc - 1);
    options.input = options.inputs.front();
    options.output = argv[argc - 1];
    if (options.output.empty()) throw UsageError{"OUTPUT is empty; give a folder (\".\" for the current one)"};
    // Comes before the check for a single INPUT, so that "- a.txt out" is told that \"-\" goes
    // alone. Once both checks have passed, \"-\" is either the only INPUT and also OUTPUT, or is
    // not among the operands.
    if (options.inputs.size() > 1 &&
        (options.output == "-" || std::count(options.inputs.begin(), options.inputs.end(), std::string("-")) != 0)) {
        throw UsageError{
            "\"-\" (standard input and output) goes alone: INPUT \"-\" and OUTPUT \"-\"; write \"./-\" for a "
            "file of that name"};
    }
    if ((options.input == "-") != (options.output == "-")) {
        throw UsageError{
            "\"-\" (standard input and output) must be both INPUT and OUTPUT; write \"./-\" for a "
            "file of that name"};
    }
    // The refusals from here on concern options that work on folders or named files, which a
    // stream does not have.
    if (options.UsesStandardStreams() && options.recursive) {
        throw UsageError{"--recursive does not apply to standard input"};
    }
    if (options.UsesStandardStreams() && options.dryRun) {
        throw UsageError{"--dry-run does not apply to standard input"};
    }
    if (options.UsesStandardStreams() && options.preserveTimes) {
        throw UsageError{"--preserve does not apply to standard input"};
    }
    // Tests whether a backup option was given, not which control resulted, so -S and even
    // --backup=none are refused here.
    if (options.UsesStandardStreams() && backupAsked) {
        throw UsageError{"--backup and --suffix do not apply to standard output"};
    }
    return request;
}

}  // namespace
}  // namespace corvane::cli
