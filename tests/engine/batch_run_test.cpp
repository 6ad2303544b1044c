/*
 * Drives RunBatch with a recording host over a small temporary folder tree, then checks the order
 * of the host calls and the files left on disk. Run stores the input and output texts in the host,
 * and RunBatch fetches them back through its callbacks, along with the operation and the abort
 * flag. Tests step into a run by replacing the host's hooks, whose place in the call order decides
 * which moment they hit. Expected contents mostly come from ConvertBytes applied to the whole
 * input, so the batch run is measured against the in-memory conversion.
 */
#include "engine/batch_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "engine/conversions.h"
#include "platform/file_io.h"
#include "platform/folder.h"

namespace corvane::engine {
namespace {

using testing::CurrentFolder;
using testing::FolderNames;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// In this page byte E9 is an accented e, which Encode turns into the UTF-8 pair C3 A9.
constexpr unsigned kWestern = 1252;

// Records every host call in order; hooks let a test act at a given point.
class RecordingHost : public BatchHost {
public:
    std::string outputText;
    std::string inputText;
    std::vector<std::string> calls;
    bool abort = false;
    // The default of -1 matches no reported count, so the run is left alone.
    int abortAfterFiles = -1;  // sets the abort flag once this many files are converted
    // Gets the zero-based number of the call, counted over the host's life and not per run;
    // nullopt stands for no operation selected.
    std::function<std::optional<Operation>(int call)> operation = [](int) { return Operation::Encode; };
    std::function<void()> onAbortRequested = [] {};
    std::function<void()> onSelectedOperation = [] {};

    void ClearAbort() override {
        calls.push_back("ClearAbort");
        abort = false;
    }
    std::string OutputText() override {
        calls.push_back("OutputText");
        return outputText;
    }
    std::string InputText() override {
        calls.push_back("InputText");
        return inputText;
    }
    bool AbortRequested() override {
        calls.push_back("AbortRequested");
        // The hook runs before the flag is read, so a change it makes to the flag takes effect in
        // this same call.
        onAbortRequested();
        return abort;
    }
    std::optional<Operation> SelectedOperation() override {
        calls.push_back("SelectedOperation");
        onSelectedOperation();
        return operation(operationCalls_++);
    }
    void FileConverted(std::int32_t count) override {
        calls.push_back("FileConverted " + std::to_string(count));
        // The flag is raised while a file is being reported, so that file still counts and the run
        // notices at its next AbortRequested.
        if (count == abortAfterFiles) abort = true;
    }
    void Yield() override { calls.push_back("Yield"); }
    // Counted apart from the call list, so the exact sequences that tests expect do not depend on
    // how often a file's conversion yields.
    void YieldWithinFile() override { ++yieldsWithinFile; }
    void Finished(std::int32_t count) override {
        calls.push_back("Finished " + std::to_string(count));
        finalCount = count;
    }

    // Compares whole entries, so a call recorded with a number must be asked for with it:
    // "Finished 2", not "Finished".
    long Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    // Stays empty until Finished is called, which tells a run that threw from one that ended with
    // zero files. It outlives a run, so a test that reuses the host must reset it before checking
    // for emptiness.
    std::optional<std::int32_t> finalCount;
    long yieldsWithinFile = 0;

private:
    int operationCalls_ = 0;
};

// Turns a thrown std::exception into its message. Work that ends normally gives "no error", so a
// missing exception shows up as a plain text mismatch.
std::string ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A folder "in" with files of every kind the listing meets, and an empty "out".
class BatchRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "in/sub");
        std::filesystem::create_directory(root_ / "out");
        for (const char* name : {"a.txt", "b.TXT", "c.log", ".hidden", "sub/inner.txt"}) {
            // The E9 byte makes Encode change the contents, and the name makes them differ from
            // file to file, so neither a plain copy nor a mix-up between files would pass
            // ExpectConverted.
            WriteFile(In(name), std::string("caf\xE9 ") + name);
        }
    }

    std::string In(const std::string& name) const { return root_ / ("in/" + name); }
    std::string Out(const std::string& name) const { return root_ / ("out/" + name); }

    // Sets only the two texts. Recorded calls, the final count and the operation counter carry
    // over from an earlier run on the same host.
    void Run(const std::string& input, const std::string& output) {
        host_.inputText = input;
        host_.outputText = output;
        RunBatch(host_, kWestern);
    }

    // Reads the input after the run, so it does not suit a run that replaces its own input.
    void ExpectConverted(const std::string& name, Operation operation = Operation::Encode) {
        EXPECT_EQ(ReadFile(Out(name)), ConvertBytes(operation, ReadFile(In(name)), kWestern)) << name;
    }

    TempFolder root_;
    RecordingHost host_;
};

TEST_F(BatchRunTest, HostCallsComeInTheFixedOrder) {
    const std::vector<std::string> start = {"ClearAbort", "OutputText", "InputText"};
    struct Case {
        const char* what;
        std::string input;
        bool operationSelected;
        std::vector<std::string> then;
    };
    // A visited entry ends with one Yield, and a converted file adds another before it: one file
    // gives two, while a directory or a file without an operation gives one. An empty list goes
    // straight to Finished.
    const std::vector<Case> cases = {
        {"one file",
         In("a.txt"),
         true,
         {"AbortRequested", "SelectedOperation", "FileConverted 1", "Yield", "Yield", "Finished 1"}},
        {"a directory", In("sub"), true, {"AbortRequested", "Yield", "Finished 0"}},
        {"no operation selected", In("a.txt"), false, {"AbortRequested", "SelectedOperation", "Yield", "Finished 0"}},
        {"empty list", In(""), true, {"Finished 0"}},
    };
    for (const Case& c : cases) {
        // A new host for each case keeps recorded calls and a replaced operation hook from leaking
        // into the next.
        RecordingHost host;
        host.inputText = c.input;
        host.outputText = root_ / "out";
        if (!c.operationSelected) host.operation = [](int) { return std::nullopt; };
        RunBatch(host, kWestern);
        std::vector<std::string> expected = start;
        expected.insert(expected.end(), c.then.begin(), c.then.end());
        EXPECT_EQ(host.calls, expected) << c.what;
    }
}

TEST_F(BatchRunTest, ConvertsWhatTheInputTextNames) {
    struct Case {
        std::string input;
        std::set<std::string> converted;
    };
    const std::set<std::string> allFiles = {"a.txt", "b.TXT", "c.log", ".hidden"};
    // Matching ignores letter case, and the output takes the name stored on disk: "A.TXT" produces
    // a.txt.
    const std::vector<Case> cases = {
        {root_ / "in", {}},   // the bare folder is listed, and is a directory
        {root_ / "in/", {}},  // trailing separator: nothing listed
        {In("*"), allFiles},  // ".", ".." and the sub-folder are skipped
        {In("*.*"), allFiles},
        {In("*.txt"), {"a.txt", "b.TXT"}},
        {In("c.log"), {"c.log"}},
        {In("A.TXT"), {"a.txt"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The folder is emptied between cases, or files from an earlier case would be taken for
        // results of this one.
        std::filesystem::remove_all(root_ / "out");
        std::filesystem::create_directory(root_ / "out");
        host_.calls.clear();
        Run(c.input, root_ / "out");
        EXPECT_EQ(FolderNames(root_ / "out"), c.converted) << "input \"" << c.input << "\"";
        EXPECT_EQ(host_.finalCount, static_cast<std::int32_t>(c.converted.size())) << c.input;
        for (const std::string& name : c.converted) ExpectConverted(name);
    }
}

// Opening a pipe that nobody writes to would block the run for good.
TEST_F(BatchRunTest, PipeInTheFolderIsPassedOverNotRead) {
    ASSERT_EQ(mkfifo(In("pipe").c_str(), 0600), 0);
    Run(In("*"), root_ / "out");
    EXPECT_EQ(FolderNames(root_ / "out"), (std::set<std::string>{"a.txt", "b.TXT", "c.log", ".hidden"}));
    EXPECT_EQ(host_.finalCount, 4);
}

TEST_F(BatchRunTest, RelativePatternUsesTheCurrentFolder) {
    CurrentFolder inside(root_ / "in");
    Run("*.txt", root_ / "out");
    EXPECT_EQ(FolderNames(root_ / "out"), (std::set<std::string>{"a.txt", "b.TXT"}));
}

TEST_F(BatchRunTest, OutputTextWithOrWithoutTrailingSeparator) {
    for (const std::string& output : {root_ / "out", root_ / "out/"}) {
        // Without this removal the second pass could succeed on the file the first one wrote.
        std::filesystem::remove(Out("a.txt"));
        Run(In("a.txt"), output);
        ExpectConverted("a.txt");
    }
}

TEST_F(BatchRunTest, SameFolderReplacesEachFileByItsConversion) {
    // Saved beforehand because the run overwrites its input; converting the file as it stands
    // afterwards would encode the text twice.
    const std::string before = ReadFile(In("a.txt"));
    Run(In("*.txt"), root_ / "in");
    EXPECT_EQ(ReadFile(In("a.txt")), ConvertBytes(Operation::Encode, before, kWestern));
    // The unchanged set of names also shows that no temporary file stays behind.
    EXPECT_EQ(FolderNames(root_ / "in"), (std::set<std::string>{"a.txt", "b.TXT", "c.log", ".hidden", "sub"}));
    EXPECT_EQ(host_.finalCount, 2);
}

// Such a folder is neither locked nor waited for (a pipe included): the
// first file reports why it cannot be written there.
TEST_F(BatchRunTest, OutputFolderThatCannotBeOpenedStopsAtTheFirstFile) {
    WriteFile(root_ / "file", "x");
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* output;
        int errorNumber;
    };
    // A missing folder gives ENOENT; a path that runs through a file or a pipe gives ENOTDIR.
    for (const Case& c : {Case{"nowhere", ENOENT}, Case{"file", ENOTDIR}, Case{"pipe", ENOTDIR}}) {
        host_.calls.clear();
        const std::string output = root_ / c.output;
        const std::string error = ErrorOf([&] { Run(In("a.txt"), output); });

        EXPECT_EQ(error, "Cannot create file \"" + output + "/a.txt\". " + platform::SystemMessage(c.errorNumber));
        // The missing folder must not be created by the attempt, and the file and the pipe must
        // still be there.
        EXPECT_EQ(std::filesystem::exists(output), std::string(c.output) != "nowhere") << c.output;
        EXPECT_EQ(host_.calls.back(), "SelectedOperation") << c.output;  // nothing after the error
        EXPECT_FALSE(host_.finalCount.has_value()) << c.output;
    }
}

// The run's page is looked up once, but a page the conversions lack (a
// system's ANSI page without tables) still fails only a file that needs it:
// a run that meets no file ends as usual.
TEST_F(BatchRunTest, UnsupportedCodePageFailsTheFirstFileOnly) {
    constexpr unsigned kNoTables = 437;
    host_.inputText = In("*.none");
    host_.outputText = root_ / "out";
    RunBatch(host_, kNoTables);
    EXPECT_EQ(host_.finalCount, 0);

    host_.inputText = In("a.txt");
    // The first run left a count of 0 here, which would hide whether the second one called
    // Finished.
    host_.finalCount.reset();
    EXPECT_EQ(ErrorOf([&] { RunBatch(host_, kNoTables); }),
              "Unsupported code page 437 while converting \"" + In("a.txt") + "\"");
    EXPECT_TRUE(FolderNames(root_ / "out").empty());
    EXPECT_FALSE(host_.finalCount.has_value());
}

TEST_F(BatchRunTest, InputVanishingBeforeItIsOpenedIsAnOpenError) {
    // SelectedOperation comes after the test for a regular file and before the open, so the entry
    // has already been accepted when it disappears.
    host_.onSelectedOperation = [&] { std::filesystem::remove(In("a.txt")); };
    const std::string error = ErrorOf([&] { Run(In("a.txt"), root_ / "out"); });

    EXPECT_EQ(error, "Cannot open file \"" + In("a.txt") + "\". " + platform::SystemMessage(ENOENT));
    EXPECT_TRUE(FolderNames(root_ / "out").empty());
    EXPECT_EQ(host_.calls.back(), "SelectedOperation");
}

TEST_F(BatchRunTest, InputVanishingBeforeTheFileTestIsSkipped) {
    // AbortRequested comes before the test for a regular file, so here the missing entry is passed
    // over and the run still finishes.
    host_.onAbortRequested = [&] { std::filesystem::remove(In("a.txt")); };
    Run(In("a.txt"), root_ / "out");
    EXPECT_EQ(host_.finalCount, 0);
    EXPECT_TRUE(host_.finalCount.has_value());
}

TEST_F(BatchRunTest, WriteCutOffBySizeLimitKeepsTheOriginal) {
    // Encode leaves ASCII at its length, so 512 KiB of output runs into the 64 KiB limit partway
    // through the write.
    WriteFile(In("big.txt"), std::string(512 * 1024, 'x'));
    WriteFile(Out("big.txt"), "original");

    const std::string error = testing::RunWithFileSizeLimit(64 * 1024, [&] { Run(In("big.txt"), root_ / "out"); });

    EXPECT_EQ(error, "Cannot write file \"" + Out("big.txt") + "\". " + platform::SystemMessage(EFBIG));
    EXPECT_EQ(ReadFile(Out("big.txt")), "original");
    // The partial output must be gone too, not just kept away from the original.
    EXPECT_EQ(FolderNames(root_ / "out"), std::set<std::string>{"big.txt"});
}

TEST_F(BatchRunTest, AbortAfterSomeFilesVisitsTheRestWithoutConverting) {
    for (int i = 0; i < 6; ++i) WriteFile(In("extra" + std::to_string(i) + ".dat"), "data");
    // Taken from the listing because it also holds entries that are not files, such as sub, and
    // these are visited as well.
    const std::size_t entries = platform::Folder::Open(In("")).List("*", false, {}).matches.size();
    host_.abortAfterFiles = 2;

    Run(In("*"), root_ / "out");

    EXPECT_EQ(host_.finalCount, 2);
    EXPECT_EQ(FolderNames(root_ / "out").size(), 2u);
    EXPECT_EQ(host_.Count("SelectedOperation"), 2);
    EXPECT_EQ(host_.Count("AbortRequested"), static_cast<long>(entries));
    // One Yield for each entry visited, plus one for each of the two files converted before the
    // abort.
    EXPECT_EQ(host_.Count("Yield"), static_cast<long>(entries) + 2);
    EXPECT_TRUE(host_.finalCount.has_value());
}

TEST_F(BatchRunTest, ClearsAnAbortLeftFromBefore) {
    // If the run did not clear this first, the first AbortRequested would return true and neither
    // file would be converted.
    host_.abort = true;
    Run(In("*.txt"), root_ / "out");
    EXPECT_EQ(host_.finalCount, 2);
}

TEST_F(BatchRunTest, OperationIsReadForEachFile) {
    const std::vector<Operation> sequence = {Operation::Encode, Operation::Unicode2Ansi, Operation::Decode};
    // The fourth file wraps round to Encode, since 3 % 3 is 0.
    host_.operation = [&](int call) { return sequence[static_cast<std::size_t>(call) % sequence.size()]; };
    const platform::Folder in = platform::Folder::Open(In(""));
    // The check relies on this listing having the same order as the run's own, because operations
    // are handed out by position.
    const std::vector<std::string> files = in.List("*.*", false, {}).matches;

    Run(In("*.*"), root_ / "out");

    int converted = 0;
    for (const std::string& name : files) {
        // Skipped without advancing the counter, as the run asks for no operation for such an
        // entry.
        if (!in.HoldsRegularFile(name)) continue;
        ExpectConverted(name, sequence[static_cast<std::size_t>(converted++) % sequence.size()]);
    }
    // Guards against a loop that skipped everything and so checked nothing.
    EXPECT_EQ(converted, 4);
}

TEST_F(BatchRunTest, NameThatIsNotUtf8ConvertsUnderItsOwnName) {
    const std::string name = "r\xE9sum\xE9.txt";
    WriteFile(In(name), "caf\xE9");
    Run(In("r*.txt"), root_ / "out");
    // Literal bytes, so this expectation does not lean on ConvertBytes.
    EXPECT_EQ(ReadFile(Out(name)), "caf\xC3\xA9");
}

// Text that puts multi-byte sequences, stray bytes and odd lengths across
// every chunk boundary of the streamed run.
std::string MixedText(std::size_t size) {
    static const std::vector<std::string> pieces = {"plain ascii ",     "\xC3\xA9", "\xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80", "\x82\xA0", "\x81",
                                                    "\xFF\xFE",         "\r\n",     std::string(1, '\0')};
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) text += pieces[random() % pieces.size()];
    return text + "\xE2\x82";  // ends inside a sequence: only the end of the stream settles it
}

// Adds whole units until the size is reached, so the result can be longer: three-byte units up to
// 700,000 give 700,002 bytes. The unit must not be empty, or a short text would never grow.
std::string Repeated(const std::string& lead, const std::string& unit, std::size_t size) {
    std::string text = lead;
    while (text.size() < size) text += unit;
    return text;
}

TEST_F(BatchRunTest, StreamedFilesMatchWholeFileConversion) {
    // Runs of one unit put a chunk boundary inside a unit for any power-of-two
    // chunk size: three-byte UTF-8, and byte pairs shifted by one byte.
    const std::vector<std::string> contents = {MixedText(1'300'001), Repeated("", "\xE2\x82\xAC", 700'000),
                                               Repeated("x", "\x82\xA0", 700'000),
                                               Repeated("x", std::string("\xE9\x00", 2), 700'000)};
    struct Case {
        Operation operation;
        unsigned codePage;
    };
    // Bytes 82 A0 are one character in page 932 but two separate bytes in 1252, so the same
    // contents test both kinds of page.
    const std::vector<Case> cases = {
        {Operation::Decode, kWestern}, {Operation::Encode, kWestern}, {Operation::Unicode2Ansi, kWestern},
        {Operation::Decode, 932},      {Operation::Encode, 932},      {Operation::Unicode2Ansi, 932}};
    for (std::size_t content = 0; content < contents.size(); ++content) {
        WriteFile(In("large.txt"), contents[content]);
        for (const Case& c : cases) {
            host_.operation = [&](int) { return c.operation; };
            host_.inputText = In("large.txt");
            host_.outputText = root_ / "out";
            // Called directly because Run always passes kWestern.
            RunBatch(host_, c.codePage);
            // Compared inside EXPECT_TRUE so that a failure prints the case and not hundreds of
            // thousands of bytes.
            EXPECT_TRUE(ReadFile(Out("large.txt")) == ConvertBytes(c.operation, contents[content], c.codePage))
                << "content " << content << ", operation " << static_cast<int>(c.operation) << ", code page "
                << c.codePage;
        }
    }
}

}  // namespace
}  // namespace corvane::engine
