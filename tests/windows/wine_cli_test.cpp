// corvane-cli.exe, the Windows build, run under wine64 next to the Linux
// corvane-cli on the same files: the same bytes for every operation and code
// page, and Windows' own behaviour where the two systems differ by nature
// (separators, drive letters, line ends, system messages).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/test_data.h"
#include "codepage/code_page.h"
#include "engine/conversions.h"

namespace corvane::engine {
// Test names show the operation by name.
void PrintTo(Operation operation, std::ostream* out) {
    static const char* const kNames[] = {"Decode", "Encode", "Unicode2Ansi"};
    *out << kNames[static_cast<int>(operation)];
}
}  // namespace corvane::engine

namespace corvane::windows_build {
namespace {

using engine::ConvertBytes;
using engine::Operation;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr unsigned kWestern = 1252;
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;

std::string WindowsProgram(const std::string& name) { return std::string(CORVANE_WINDOWS_BIN) + "/" + name; }

std::string FindWine() {
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string folders = path;
        for (std::size_t start = 0, end; start <= folders.size(); start = end + 1) {
            end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            candidates.push_back(folders.substr(start, end - start) + "/wine64");
        }
    }
    candidates.insert(candidates.end(), {"/usr/lib/wine/wine64", "/usr/lib64/wine/wine64"});
    for (const std::string& candidate : candidates) {
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A Linux path as Wine's drive Z: shows it.
std::string OnDriveZ(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A program started in folder with standard input empty and the output
// captured. Wine gets a private prefix, no display and no debug output.
class Process {
public:
    // standardInput, standardOutput: files in their place ("": empty input, captured output).
    Process(const std::vector<std::string>& command, const std::string& folder, bool underWine,
            const std::string& standardInput = {}, const std::string& standardOutput = {}) {
        id_ = fork();
        if (id_ == 0) Exec(command, folder, underWine, standardInput, standardOutput);
    }

    pid_t Id() const { return id_; }
    bool HasEnded() {
        if (!ended_) ended_ = waitpid(id_, &status_, WNOHANG) == id_;
        return ended_;
    }

    // A program that hangs is killed at the deadline and fails its test with
    // a message, rather than holding the test until CTest's timeout.
    Result Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!HasEnded() && std::chrono::steady_clock::now() < deadline) usleep(2000);
        Result result;
        if (!HasEnded()) {
            kill(id_, SIGKILL);
            waitpid(id_, &status_, 0);
            ended_ = true;
            result.err = "did not finish within " + std::to_string(kDeadline.count()) + " s; killed\n";
        }
        result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        if (fs::exists(capture_ / "stdout")) result.out = ReadFile(capture_ / "stdout");
        result.err += ReadFile(capture_ / "stderr");
        return result;
    }

private:
    static constexpr std::chrono::seconds kDeadline{120};

    [[noreturn]] void Exec(const std::vector<std::string>& command, const std::string& folder, bool underWine,
                           const std::string& standardInput, const std::string& standardOutput) {
        const int in = open(standardInput.empty() ? "/dev/null" : standardInput.c_str(), O_RDONLY);
        const int out = standardOutput.empty() ? open((capture_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                               : open(standardOutput.c_str(), O_WRONLY);
        const int err = open((capture_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        if (underWine) {
            setenv("WINEPREFIX", CORVANE_WINE_PREFIX, 1);
            setenv("WINEDEBUG", "-all", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        }
        // As a shell starts a foreground command, whatever the test runner ignores.
        signal(SIGINT, SIG_DFL);
        std::vector<std::string> arguments = command;
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    TempFolder capture_;
    pid_t id_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

Result RunProgram(const std::vector<std::string>& command, const std::string& folder, bool underWine) {
    return Process(command, folder, underWine).Wait();
}

std::vector<std::string> Options(Operation operation, unsigned codePage) {
    static const char* const kOperations[] = {"--decode", "--encode", "--unicode2ansi"};
    return {kOperations[static_cast<int>(operation)], "--code-page", std::to_string(codePage)};
}

// Where the first difference is, so that a failure does not print megabytes.
std::string Difference(const std::string& linux, const std::string& windows) {
    if (linux == windows) return {};
    std::size_t at = 0;
    while (at < linux.size() && at < windows.size() && linux[at] == windows[at]) ++at;
    return "sizes " + std::to_string(linux.size()) + " and " + std::to_string(windows.size()) +
           ", first difference at byte " + std::to_string(at);
}

// The files every conversion case converts: those of the Linux command-line
// tests and more that reach every byte, the double-byte pairs, broken UTF-8,
// UTF-16 with surrogates and an odd byte, piece boundaries and a name outside
// ASCII.
std::vector<std::pair<std::string, std::string>> ConversionInputs() {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
    std::string pairs;
    for (int lead = 0x81; lead < 0xFF; ++lead) {
        for (int trail : {0x00, 0x0A, 0x30, 0x41}) pairs += {static_cast<char>(lead), static_cast<char>(trail)};
        for (int trail = 0x80; trail < 0x100; ++trail) pairs += {static_cast<char>(lead), static_cast<char>(trail)};
    }
    const std::string utf8 =
        "\xEF\xBB\xBF"
        "Gr\xC3\xBC\xC3\x9F"
        "e \xCE\x95\xCE\xBB \xD0\x9A\xD0\xB8 \xE0\xB8\xA0 \xE6\x97\xA5\xE6\x9C\xAC "
        "\xED\x95\x9C \xE4\xB8\xAD \xE2\x82\xAB\xE2\x82\xAC \xF0\x9F\x98\x80 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 "
        "\xE3\x81"
        "A\r\n\xE2\x82";
    const std::u16string utf16Text =
        u"\uFEFFGr\u00FC\u00DFe \u0395\u043A \u0E20 \u65E5\u672C \uD55C \u20AC \U0001F600 " +
        std::u16string{0xD800, u'A', u' ', 0xDC00, u'\r', u'\n'};
    std::mt19937 random(7);
    std::string big = testing::RandomLatinUtf8(random, 300'000) + testing::MostlyAsciiBytes(random, 300'000, 5);
    return {
        {"a.txt", "caf\xC3\xA9 \xE9t\xE9"},
        {"b.txt", std::string("A\0B\0\xE9\0", 6)},
        {"c.log", "log"},
        {"every-byte.bin", everyByte},
        {"pairs.txt", pairs},
        {"utf8.txt", utf8},
        {"utf16.txt", testing::Utf16Le(utf16Text) + "\x41"},
        {"big.txt", big},
        {"empty.txt", ""},
        {"\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC.txt", "name"},
    };
}

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        wine_ = FindWine();
        if (wine_.empty()) GTEST_SKIP() << "wine64 is not installed";
        if (access(WindowsProgram("corvane-cli.exe").c_str(), R_OK) != 0) {
            GTEST_SKIP() << "the Windows build is missing (x86_64-w64-mingw32-g++-posix not installed?)";
        }
    }

    Result Windows(const std::vector<std::string>& arguments, const std::string& folder = {}) const {
        std::vector<std::string> command = {wine_, WindowsProgram("corvane-cli.exe")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command, folder.empty() ? root_.Path() : folder, true);
    }

    Result Linux(const std::vector<std::string>& arguments, const std::string& folder = {}) const {
        std::vector<std::string> command = {CORVANE_CLI_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProgram(command, folder.empty() ? root_.Path() : folder, false);
    }

    // The platform layer's text for a Windows error code, as Wine gives it.
    std::string WindowsMessage(int errorCode) const {
        const Result result =
            RunProgram({wine_, WindowsProgram("system_message.exe"), std::to_string(errorCode)}, root_.Path(), true);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    void MakeFolder(const std::string& relative) const { std::filesystem::create_directories(root_ / relative); }

    std::string wine_;
    TempFolder root_;
};

// Every operation on every code page: the Windows build writes the same
// files, byte for byte, as the Linux build.
class ConversionTable : public WineTest, public ::testing::WithParamInterface<std::tuple<Operation, unsigned>> {};

TEST_P(ConversionTable, WindowsBuildWritesTheSameBytesAsTheLinuxBuild) {
    const auto [operation, codePage] = GetParam();
    MakeFolder("in");
    MakeFolder("out-linux");
    MakeFolder("out-windows");
    std::set<std::string> names;
    for (const auto& [name, bytes] : ConversionInputs()) {
        WriteFile(root_ / ("in/" + name), bytes);
        names.insert(name);
    }
    std::vector<std::string> linuxArguments = Options(operation, codePage);
    std::vector<std::string> windowsArguments = linuxArguments;
    linuxArguments.insert(linuxArguments.end(), {"in/*", "out-linux"});
    windowsArguments.insert(windowsArguments.end(), {"in\\*", "out-windows"});

    const Result linux = Linux(linuxArguments);
    const Result windows = Windows(windowsArguments);
    const std::string count = "Processed " + std::to_string(names.size()) + " files.";
    ASSERT_EQ(linux.exitCode, 0) << linux.err;
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_EQ(linux.out, count + "\n");
    EXPECT_EQ(windows.out, count + "\r\n");  // standard output in text mode, as Windows programs write it
    ASSERT_EQ(FolderNames(root_ / "out-linux"), names);
    ASSERT_EQ(FolderNames(root_ / "out-windows"), names);
    for (const std::string& name : names) {
        const std::string expected = ReadFile(root_ / ("out-linux/" + name));
        EXPECT_EQ(Difference(expected, ReadFile(root_ / ("out-windows/" + name))), "") << name;
    }
}

std::string ConversionCaseName(const ::testing::TestParamInfo<std::tuple<Operation, unsigned>>& info) {
    static const char* const kNames[] = {"Decode", "Encode", "Unicode2Ansi"};
    return std::string(kNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndCodePage, ConversionTable,
                         ::testing::Combine(::testing::Values(Operation::Decode, Operation::Encode,
                                                              Operation::Unicode2Ansi),
                                            ::testing::ValuesIn(codepage::SupportedCodePages())),
                         ConversionCaseName);

// Which entries an input text converts. The folder "list" holds files that
// tell the wildcards apart and a sub-folder with a file of its own.
struct ListingCase {
    const char* name;
    std::string windowsInput;
    std::string linuxInput;  // empty: the case has no Linux form
    std::set<std::string> converted;
    std::string folder = ".";  // where both tools start, inside the test folder
    // Where Wine's FindFirstFileW answers otherwise than Windows': the Windows
    // build hands the pattern to the system as it is, so under Wine it gets
    // Wine's answer. Wine does not apply Windows' rules for "?" before a dot
    // and for a pattern that ends in a dot.
    std::optional<std::set<std::string>> underWine = std::nullopt;
};

void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.windowsInput; }

const std::set<std::string> kEveryFile = {
    "Alpha.txt", "beta.TXT", "gamma.log", "noext", "a1.txt", "a22.txt", "\xC3\x9Cn\xC3\xAF.txt"};
const std::set<std::string> kTextFiles = {"Alpha.txt", "beta.TXT", "a1.txt", "a22.txt", "\xC3\x9Cn\xC3\xAF.txt"};

const ListingCase kListingCases[] = {
    {"Star", "list\\*", "list/*", kEveryFile},
    {"StarDotStarMatchesNamesWithoutADot", "list\\*.*", "list/*.*", kEveryFile},
    {"Extension", "list\\*.txt", "list/*.txt", kTextFiles},
    {"ExtensionInCapitals", "list\\*.TXT", "list/*.TXT", kTextFiles},
    {"QuestionMarkIsOneCharacter", "list\\a?.txt", "list/a?.txt", {"a1.txt"}},
    {"QuestionMarksBeforeTheDotMayMatchNothing",
     "list\\???.txt",
     "list/???.txt",
     {"a1.txt", "a22.txt", "\xC3\x9Cn\xC3\xAF.txt"},
     ".",
     std::set<std::string>{"a22.txt", "\xC3\x9Cn\xC3\xAF.txt"}},
    {"StarDotIsNamesWithoutAnExtension", "list\\*.", "list/*.", {"noext"}, ".", kEveryFile},
    {"PlainNameInOtherCase", "list\\ALPHA.txt", "list/ALPHA.txt", {"Alpha.txt"}},
    {"NonAsciiPatternInOtherCase", "list\\\xC3\xBC*", "list/\xC3\xBC*", {"\xC3\x9Cn\xC3\xAF.txt"}},
    {"SlashSeparatesFoldersOnWindowsToo", "list/*.txt", "", kTextFiles},
    {"DriveLetterEndsTheFolderPart", "Z:*.txt", "", kTextFiles, "list"},
};

class ListingTable : public WineTest, public ::testing::WithParamInterface<ListingCase> {
protected:
    void SetUp() override {
        WineTest::SetUp();
        if (IsSkipped()) return;
        MakeFolder("list/sub");
        for (const std::string& name : kEveryFile) WriteFile(root_ / ("list/" + name), "text of " + name);
        WriteFile(root_ / "list/sub/inner.txt", "inner");
    }

    // Converts with input, into a fresh output folder; checks the count line
    // and returns the names written.
    std::set<std::string> Converted(bool windows, const std::string& input, const std::string& name,
                                    const std::set<std::string>& expected) {
        const std::string output = (root_ / ("out-" + name));
        std::filesystem::create_directory(output);
        std::vector<std::string> arguments = Options(Operation::Encode, kWestern);
        arguments.push_back(input);
        arguments.push_back(windows ? OnDriveZ(output) : output);
        const std::string folder = root_ / GetParam().folder;
        const Result result = windows ? Windows(arguments, folder) : Linux(arguments, folder);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string count = "Processed " + std::to_string(expected.size()) + " files.";
        EXPECT_EQ(result.out, count + (windows ? "\r\n" : "\n"));
        return FolderNames(output);
    }
};

TEST_P(ListingTable, ConvertsTheEntriesTheInputNames) {
    const ListingCase& c = GetParam();
    const std::set<std::string>& underWine = c.underWine ? *c.underWine : c.converted;
    EXPECT_EQ(Converted(true, c.windowsInput, "windows", underWine), underWine) << c.windowsInput;
    if (!c.linuxInput.empty()) {
        EXPECT_EQ(Converted(false, c.linuxInput, "linux", c.converted), c.converted) << c.linuxInput;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListingTable, ::testing::ValuesIn(kListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's conversions against the Windows calls in one process; the
// program prints its table of differences by mend.
TEST_F(WineTest, EngineDiffersFromTheWindowsCallsOnlyWhereMended) {
    const Result result = RunProgram({wine_, WindowsProgram("conversions_vs_winapi.exe")}, root_.Path(), true);
    std::cout << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// The Windows platform layer on its own: the UTF-16 boundary, the listing,
// the file test and the safe write.
TEST_F(WineTest, PlatformLayer) {
    MakeFolder("check");
    const Result result =
        RunProgram({wine_, WindowsProgram("platform_check.exe"), OnDriveZ(root_ / "check")}, root_.Path(), true);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// The Windows build has no charset detection, and says so.
TEST_F(WineTest, AutoCodePageIsNotAvailable) {
    WriteFile(root_ / "a.txt", "text");
    const Result windows = Windows({"--encode", "--code-page=auto", "a.txt", "."});
    EXPECT_EQ(windows.exitCode, 2);
    EXPECT_EQ(windows.err,
              "corvane-cli: --code-page=auto is not available in this build (it has no charset detection)\r\n"
              "Try 'corvane-cli --help' for more information.\r\n");
    EXPECT_EQ(ReadFile(root_ / "a.txt"), "text");
}

// A folder without a pattern, the first thing people type, is a usage error
// that shows the pattern in the system's own form.
TEST_F(WineTest, BareFolderIsAnErrorThatShowsThePattern) {
    MakeFolder("list");
    WriteFile(root_ / "list/a.txt", "text");
    struct Case {
        bool windows;
        std::string input;
        std::string shown;  // quoted: a backslash before the closing quote is doubled
        std::string pattern;
    };
    const std::vector<Case> cases = {
        {true, "list", "list", "list\\*"}, {true, "list\\", "list\\\\", "list\\*"}, {true, "list/", "list/", "list/*"},
        {false, "list", "list", "list/*"}, {false, "list/", "list/", "list/*"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> arguments = {"--encode", "--code-page", "1252", c.input, "."};
        const Result result = c.windows ? Windows(arguments) : Linux(arguments);
        const std::string end = c.windows ? "\r\n" : "\n";
        EXPECT_EQ(result.exitCode, 2) << c.input;
        EXPECT_EQ(result.err, "corvane-cli: \"" + c.shown +
                                  "\" is a folder; to convert the files in it, add a pattern: \"" + c.pattern + "\"" +
                                  end)
            << c.input;
    }
    EXPECT_EQ(FolderNames(root_.Path()), (std::set<std::string>{"list"}));
}

// OUTPUT is checked before anything is listed, with the same words on both
// systems; a file on the way makes a folder missing, not "not a folder".
TEST_F(WineTest, MissingOutputFolderIsAnErrorBeforeAnythingIsListed) {
    WriteFile(root_ / "a.txt", "text");
    struct Case {
        std::string output;
        std::string problem;
    };
    const std::vector<Case> cases = {{"missing", "does not exist."},
                                     {"missing/deeper", "does not exist."},
                                     {"a.txt", "is not a folder."},
                                     {"a.txt/deeper", "does not exist."}};
    for (const Case& c : cases) {
        const Result windows = Windows({"--encode", "--code-page", "1252", "a.txt", c.output});
        EXPECT_EQ(windows.exitCode, 1) << c.output;
        EXPECT_EQ(windows.out, "") << c.output;
        EXPECT_EQ(windows.err, "corvane-cli: Output folder \"" + c.output + "\" " + c.problem + "\r\n");

        const Result linux = Linux({"--encode", "--code-page", "1252", "a.txt", c.output});
        EXPECT_EQ(linux.exitCode, 1) << c.output;
        EXPECT_EQ(linux.err, "corvane-cli: Output folder \"" + c.output + "\" " + c.problem + "\n");
    }
    EXPECT_EQ(FolderNames(root_.Path()), std::set<std::string>{"a.txt"});  // nothing created
    EXPECT_EQ(ReadFile(root_ / "a.txt"), "text");
}

TEST_F(WineTest, MissingInputFolderIsAnErrorWithTheSystemsMessage) {
    MakeFolder("out");
    const Result windows = Windows({"--encode", "nothere\\*", "out"});
    EXPECT_EQ(windows.exitCode, 1);
    EXPECT_EQ(windows.out, "");
    EXPECT_EQ(windows.err,
              "corvane-cli: Cannot open folder \"nothere\". " + WindowsMessage(kErrorFileNotFound) + "\r\n");

    const Result linux = Linux({"--encode", "nothere/*", "out"});
    EXPECT_EQ(linux.exitCode, 1);
    EXPECT_EQ(linux.err, "corvane-cli: Cannot open folder \"nothere\". No such file or directory\n");
}

// Every file below a folder, as a tree of relative paths and contents.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
        }
    }
    return files;
}

// --recursive: the pattern in every folder below, matched as Windows matches
// it, and the same folders made below the output folder.
TEST_F(WineTest, RecursiveRunWritesTheSameTree) {
    MakeFolder("in/sub/deeper");
    MakeFolder("in/sub/side");  // after deeper or before it, the walk goes up from one to the other
    MakeFolder("out-linux");
    MakeFolder("out-windows");
    WriteFile(root_ / "in/a.txt", "caf\xE9");
    WriteFile(root_ / "in/sub/b.txt", "b\xE9");
    WriteFile(root_ / "in/sub/x.log", "log");
    WriteFile(root_ / "in/sub/deeper/c.TXT", "c\xE9");
    WriteFile(root_ / "in/sub/side/d.txt", "d\xE9");
    const Result windows = Windows({"--recursive", "--encode", "--code-page", "1252", "in\\*.txt", "out-windows"});
    const Result linux = Linux({"--recursive", "--encode", "--code-page", "1252", "in/*.txt", "out-linux"});
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    ASSERT_EQ(linux.exitCode, 0) << linux.err;
    EXPECT_EQ(windows.out, "Processed 4 files.\r\n");
    const std::map<std::string, std::string> expected = {{"a.txt", "caf\xC3\xA9"},
                                                         {"sub/b.txt", "b\xC3\xA9"},
                                                         {"sub/deeper/c.TXT", "c\xC3\xA9"},
                                                         {"sub/side/d.txt", "d\xC3\xA9"}};
    EXPECT_EQ(Tree(root_ / "out-windows"), expected);
    EXPECT_EQ(Tree(root_ / "out-linux"), expected);
}

// A drive with no separator after it ("Z:") is that drive's current folder,
// for the output as for the input: the files and the folders made below it
// go there, never to the drive's root.
TEST_F(WineTest, DriveAloneAsOutputIsItsCurrentFolder) {
    MakeFolder("in/sub");
    WriteFile(root_ / "in/b.txt", "b\xE9");
    WriteFile(root_ / "in/sub/a.txt", "a\xE9");
    const bool rootHadB = fs::exists("/b.txt");
    const Result windows = Windows({"--encode", "--code-page", "1252", "-r", "in\\*.txt", "Z:"});
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_EQ(windows.out, "Processed 2 files.\r\n");
    EXPECT_EQ(ReadFile(root_ / "b.txt"), "b\xC3\xA9");
    EXPECT_EQ(ReadFile(root_ / "sub/a.txt"), "a\xC3\xA9");
    if (!rootHadB) {
        EXPECT_FALSE(fs::exists("/b.txt"));
    }
}

// Anything but a folder where an output sub-folder goes is an error naming
// it, as on Linux. (Wine shows a Linux link to a folder as a plain folder, so
// the refusal of reparse points cannot be shown here.)
TEST_F(WineTest, FileInTheWayOfAnOutputSubFolderIsAnError) {
    MakeFolder("in/sub");
    MakeFolder("out");
    MakeFolder("elsewhere");
    WriteFile(root_ / "in/sub/a.txt", "a\xE9");
    WriteFile(root_ / "out/sub", "a file");
    const Result windows = Windows({"--encode", "--code-page", "1252", "-r", "in\\*.txt", "out"});
    EXPECT_EQ(windows.exitCode, 1) << windows.out;
    EXPECT_TRUE(windows.err.starts_with("corvane-cli: Cannot create folder \"out\\sub\". ")) << windows.err;
    EXPECT_EQ(ReadFile(root_ / "out/sub"), "a file");
}

TEST_F(WineTest, ReplacesAnExistingFileAndLeavesNothingElse) {
    MakeFolder("in");
    MakeFolder("out");
    WriteFile(root_ / "in/a.txt", "caf\xE9");
    WriteFile(root_ / "out/a.txt", "an older and longer content");
    WriteFile(root_ / "out/other.txt", "untouched");
    const Result windows = Windows({"--encode", "--code-page", "1252", "in\\a.txt", "out"});
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_EQ(ReadFile(root_ / "out/a.txt"), "caf\xC3\xA9");
    EXPECT_EQ(ReadFile(root_ / "out/other.txt"), "untouched");
    EXPECT_EQ(FolderNames(root_ / "out"), (std::set<std::string>{"a.txt", "other.txt"}));
}

// Windows shows a file without write permission as read-only, and a
// read-only file refuses to be opened for writing: it stays as it was.
TEST_F(WineTest, ReadOnlyFileIsNotReplaced) {
    MakeFolder("out");
    WriteFile(root_ / "a.txt", "new");
    WriteFile(root_ / "out/a.txt", "old");
    chmod((root_ / "out/a.txt").c_str(), 0444);
    const Result windows = Windows({"--encode", "--code-page", "1252", "a.txt", "out"});
    EXPECT_EQ(windows.exitCode, 1);
    EXPECT_EQ(windows.err,
              "corvane-cli: Cannot create file \"out\\a.txt\". " + WindowsMessage(kErrorAccessDenied) + "\r\n");
    EXPECT_EQ(ReadFile(root_ / "out/a.txt"), "old");
    EXPECT_EQ(FolderNames(root_ / "out"), std::set<std::string>{"a.txt"});
}

// Each file is replaced by its own conversion, although it is still being
// read when its replacement is written.
TEST_F(WineTest, SameFolderInAndOut) {
    MakeFolder("same-linux");
    MakeFolder("same-windows");
    std::set<std::string> names;
    for (const auto& [name, bytes] : ConversionInputs()) {
        WriteFile(root_ / ("same-linux/" + name), bytes);
        WriteFile(root_ / ("same-windows/" + name), bytes);
        names.insert(name);
    }
    ASSERT_EQ(Linux({"--encode", "--code-page", "1252", "same-linux/*", "same-linux"}).exitCode, 0);
    const Result windows = Windows({"--encode", "--code-page", "1252", "same-windows\\*", "same-windows"});
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    ASSERT_EQ(FolderNames(root_ / "same-windows"), names);
    for (const auto& [name, bytes] : ConversionInputs()) {
        const std::string converted = ReadFile(root_ / ("same-windows/" + name));
        EXPECT_EQ(Difference(ConvertBytes(Operation::Encode, bytes, kWestern), converted), "") << name;
        EXPECT_EQ(Difference(ReadFile(root_ / ("same-linux/" + name)), converted), "") << name;
    }
}

// Wine turns SIGINT into the console's Ctrl-C event, which the tool's
// console control handler takes as a stop request: the file in hand is
// finished, the rest are not converted, and the final count is printed.
TEST_F(WineTest, CtrlCStopsAfterTheFileInHand) {
    constexpr std::size_t kFiles = 5000;  // far more than get converted before the stop arrives
    MakeFolder("in");
    MakeFolder("out");
    for (std::size_t i = 0; i < kFiles; ++i) WriteFile(root_ / ("in/f" + std::to_string(i) + ".txt"), "caf\xE9");
    Process tool({wine_, WindowsProgram("corvane-cli.exe"), "--encode", "--code-page", "1252", "in\\*", "out"},
                 root_.Path(), true);
    while (FolderNames(root_ / "out").empty() && !tool.HasEnded()) usleep(1000);  // until the run is under way
    kill(tool.Id(), SIGINT);
    const Result result = tool.Wait();
    const std::set<std::string> converted = FolderNames(root_ / "out");
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(result.out, "Processed " + std::to_string(converted.size()) + " files.\r\n");
    EXPECT_LT(converted.size(), kFiles);
    for (const std::string& name : converted) {
        EXPECT_TRUE(name.starts_with("f") && name.ends_with(".txt")) << name << " is left over";
        EXPECT_EQ(ReadFile(root_ / ("out/" + name)), "caf\xC3\xA9") << name;
    }
}

// A second stop that arrives while a file is being put in place (the tool is
// halted at the final rename until the stop has taken effect) lets that
// replacement finish and counts it: never an empty name, a file left
// half-replaced or a temporary file, and the final line says 1.
TEST_F(WineTest, SecondStopDuringAReplacementFinishesAndCountsIt) {
    struct Case {
        const char* name;
        const char* output;
    };
    const Case cases[] = {{"in place", "in"}, {"over an older file", "out"}, {"into an empty folder", "empty"}};
    for (const Case& c : cases) {
        TempFolder root;
        fs::create_directories(root / "in");
        fs::create_directories(root / "out");
        fs::create_directories(root / "empty");
        WriteFile(root / "in/a.txt", "caf\xE9");
        WriteFile(root / "out/a.txt", "older");
        const std::string marker = root / "commit-reached";
        setenv("CORVANE_TEST_COMMIT_MARKER", OnDriveZ(marker).c_str(), 1);
        Process tool({wine_, WindowsProgram("corvane-cli-stop-at-commit.exe"), "--encode", "--code-page", "1252",
                      "in\\a.txt", c.output},
                     root.Path(), true);
        while (!fs::exists(marker) && !tool.HasEnded()) usleep(1000);
        // Stops until one ends the run: two in a row may arrive as one.
        while (!tool.HasEnded()) {
            kill(tool.Id(), SIGINT);
            usleep(20000);
        }
        const Result result = tool.Wait();
        unsetenv("CORVANE_TEST_COMMIT_MARKER");
        EXPECT_TRUE(fs::exists(marker)) << c.name << ": the rename was never reached";
        EXPECT_EQ(result.exitCode, 130) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "Processed 1 files.\r\n") << c.name;
        EXPECT_EQ(FolderNames(root / c.output), std::set<std::string>{"a.txt"}) << c.name;
        EXPECT_EQ(ReadFile(root / (std::string(c.output) + "/a.txt")), "caf\xC3\xA9") << c.name;
    }
}

// Two inputs whose names differ only in case would be one output file on
// Windows: the run refuses before it writes anything, naming both.
TEST_F(WineTest, NamesDifferingOnlyInCaseAreAnErrorBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // under "in", each holding its own name
        std::vector<std::string> arguments;
        std::string output;  // the folder that must be as it was
    };
    const Case cases[] = {
        {"in place", {"A.txt", "a.txt"}, {"in\\*.txt", "in"}, "in"},
        {"into an empty folder", {"A.txt", "a.txt"}, {"in\\*.txt", "out"}, "out"},
        {"sub-folders", {"Sub/x.txt", "sub/x.txt"}, {"-r", "in\\*.txt", "out"}, "out"},
    };
    for (const Case& c : cases) {
        TempFolder root;
        fs::create_directories(root / "out");
        for (const std::string& file : c.files) {
            fs::create_directories(fs::path(root / ("in/" + file)).parent_path());
            WriteFile(root / ("in/" + file), file);
        }
        std::vector<std::string> arguments = {"--encode", "--code-page", "1252"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> command = {wine_, WindowsProgram("corvane-cli.exe")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const Result windows = RunProgram(command, root.Path(), true);
        EXPECT_EQ(windows.exitCode, 1) << c.name << ": " << windows.out;
        EXPECT_EQ(windows.out, "") << c.name;
        const std::string first = fs::path(c.files[0]).begin()->string();
        const std::string second = fs::path(c.files[1]).begin()->string();
        EXPECT_THAT(windows.err, ::testing::HasSubstr("differ only in case")) << c.name << ": " << windows.err;
        EXPECT_THAT(windows.err, ::testing::HasSubstr("in\\" + first + "\"")) << c.name << ": " << windows.err;
        EXPECT_THAT(windows.err, ::testing::HasSubstr("in\\" + second + "\"")) << c.name << ": " << windows.err;
        for (const std::string& file : c.files) EXPECT_EQ(ReadFile(root / ("in/" + file)), file) << c.name;
        if (c.output == "out") {
            EXPECT_TRUE(FolderNames(root / "out").empty()) << c.name;
        }
    }
}

// Several INPUTs: one file by two spellings is converted once; two files
// for one output, names differing in case included, are refused before
// anything is written.
TEST_F(WineTest, SeveralInputs) {
    struct Case {
        const char* what;
        std::vector<std::string> operands;
        int exitCode;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"two folders", {"a\\p.txt", "b\\q.txt", "out"}, 0, {"p.txt", "q.txt"}},
        {"one file by two spellings", {"a\\p.txt", "a\\.\\P.TXT", "a/p.txt", "out"}, 0, {"p.txt"}},
        {"two files for one output", {"a\\*", "b\\P.txt", "out"}, 1, {}},
    };
    for (const Case& c : cases) {
        TempFolder root;
        for (const char* folder : {"a", "b", "out"}) fs::create_directories(root / folder);
        WriteFile(root / "a/p.txt", "p\xE9");
        WriteFile(root / "b/q.txt", "q\xE9");
        WriteFile(root / "b/P.txt", "P\xE9");
        std::vector<std::string> command = {wine_, WindowsProgram("corvane-cli.exe"), "--encode", "--code-page=1252"};
        command.insert(command.end(), c.operands.begin(), c.operands.end());
        const Result windows = RunProgram(command, root.Path(), true);
        EXPECT_EQ(windows.exitCode, c.exitCode) << c.what << ": " << windows.err;
        EXPECT_EQ(FolderNames(root / "out"), c.written) << c.what;
        if (c.exitCode == 1) {
            EXPECT_THAT(windows.err, ::testing::HasSubstr("\"a\\p.txt\" and \"b\\P.txt\" would both be written to "
                                                          "\"out\\P.txt\""))
                << c.what;
        }
        for (const std::string& name : c.written) {
            EXPECT_EQ(ReadFile(root / ("out/" + name)), name.substr(0, 1) + "\xC3\xA9") << c.what;
        }
    }
}

// Backups as on Linux, made with the Windows calls, and the input's
// modification time on the output.
TEST_F(WineTest, BackupsAndTimes) {
    MakeFolder("in");
    MakeFolder("out");
    WriteFile(root_ / "in/p.txt", "p\xE9");
    const timespec times[2] = {{981173106, 123456700}, {981173000, 987654300}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "in/p.txt").c_str(), times, 0), 0);
    WriteFile(root_ / "out/p.txt", "first");
    ASSERT_EQ(Windows({"--encode", "--code-page=1252", "-b", "in\\p.txt", "out"}).exitCode, 0);
    WriteFile(root_ / "out/p.txt", "second");
    ASSERT_EQ(Windows({"--encode", "--code-page=1252", "--backup=numbered", "-p", "in\\p.txt", "out"}).exitCode, 0);
    EXPECT_EQ(ReadFile(root_ / "out/p.txt"), "p\xC3\xA9");
    EXPECT_EQ(ReadFile(root_ / "out/p.txt~"), "first");
    EXPECT_EQ(ReadFile(root_ / "out/p.txt.~1~"), "second");
    struct stat info {};
    ASSERT_EQ(stat((root_ / "out/p.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);

    fs::create_directory(root_ / "out/p.txt.bak");
    const Result refused =
        Windows({"--encode", "--code-page=1252", "--backup=simple", "-S", ".bak", "in\\p.txt", "out"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("Cannot back up file \"out\\p.txt\" as \"out\\p.txt.bak\""));
    EXPECT_EQ(ReadFile(root_ / "out/p.txt"), "p\xC3\xA9");
    EXPECT_EQ(FolderNames(root_ / "out"), (std::set<std::string>{"p.txt", "p.txt.bak", "p.txt.~1~", "p.txt~"}));
}

// Names Windows' path clean-up would take for devices or shorten (a device
// name, a dot or space at the end) convert as the files a listing returned.
TEST_F(WineTest, ReservedAndTrailingNamesConvertAsTheFilesTheyAre) {
    const std::string names[] = {"NUL", "aux.txt", "COM1.txt", "con.txt", "lpt1", "prn.TXT", "trail.", "trail "};
    for (const std::string& name : names) {
        for (const bool inPlace : {false, true}) {
            TempFolder root;
            fs::create_directories(root / "in");
            fs::create_directories(root / "out");
            WriteFile(root / ("in/" + name), "caf\xE9");
            const std::string output = inPlace ? "in" : "out";
            std::vector<std::string> command = {
                wine_, WindowsProgram("corvane-cli.exe"), "--encode", "--code-page", "1252", "in\\*", output};
            const Result windows = RunProgram(command, root.Path(), true);
            const std::string shown = "\"" + name + "\"" + (inPlace ? " in place" : "");
            EXPECT_EQ(windows.exitCode, 0) << shown << ": " << windows.err;
            EXPECT_EQ(windows.out, "Processed 1 files.\r\n") << shown << ": " << windows.err;
            EXPECT_EQ(FolderNames(root / output), std::set<std::string>{name}) << shown;
            EXPECT_EQ(ReadFile(root / (output + "/" + name)), "caf\xC3\xA9") << shown;
        }
    }
}

// A failed write to standard output gives the system's text, as every other error does.
TEST_F(WineTest, StandardOutputErrorGivesTheSystemsText) {
    constexpr int kErrorDiskFull = 112;
    WriteFile(root_ / "input.txt", "caf\xE9");
    std::vector<std::string> command = {
        wine_, WindowsProgram("corvane-cli.exe"), "--encode", "--code-page", "1252", "-", "-"};
    const Result windows = Process(command, root_.Path(), true, root_ / "input.txt", "/dev/full").Wait();
    EXPECT_EQ(windows.exitCode, 1);
    EXPECT_EQ(windows.err, "corvane-cli: Cannot write standard output. " + WindowsMessage(kErrorDiskFull) + "\r\n");
}

// Paths past MAX_PATH (260 characters) work for the listing, the file test,
// reading and the safe write.
TEST_F(WineTest, LongPaths) {
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    MakeFolder(deep + "/out");
    WriteFile(root_ / (deep + "/a.txt"), "caf\xE9");
    WriteFile(root_ / (deep + "/out/a.txt"), "old");
    const std::string folder = OnDriveZ(root_ / deep);
    ASSERT_GT(folder.size(), 300u);
    const Result windows = Windows({"--encode", "--code-page", "1252", folder + "\\*.txt", folder + "\\out"});
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_EQ(windows.out, "Processed 1 files.\r\n");
    EXPECT_EQ(ReadFile(root_ / (deep + "/out/a.txt")), "caf\xC3\xA9");
    EXPECT_EQ(FolderNames(root_ / (deep + "/out")), std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace corvane::windows_build
