// Runs under failure, death, hostile neighbours, other users and a second run:
// what a batch run leaves in its folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/batch_run.h"
#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "platform/file_io.h"
#include "platform/file_io_internal.h"
#include "platform/file_search.h"
#include "support/child_process.h"
#include "support/fault_injector.h"
#include "support/file_attributes.h"
#include "support/temp_folder.h"

namespace corvane::engine {
namespace {

using platform::internal::Call;
using testing::FolderNames;
using testing::ReadFile;
using testing::ScopedFaultInjector;
using testing::TempFolder;
using testing::WriteFile;

// Code page of every run here and of every expected result, which come from the in-memory
// conversion. In it E9 is an accented letter that encodes to C3 A9, and encoding that again gives
// C3 83 C2 A9. So a file's bytes alone tell whether it was converted not at all, once or twice,
// and the checks below rest on that.
constexpr unsigned kWestern = 1252;

// Encodes whatever the input text names into the output folder; hooks let a
// test act inside the run.
class Host : public BatchHost {
public:
    Host(std::string input, std::string output) : input_(std::move(input)), output_(std::move(output)) {}
    std::function<void()> withinFile = [] {};
    std::function<void()> beforeRead = [] {};  // after the file test, before the file is opened
    // Records just the three calls that push their name, in order, so a test can tell how far a
    // run got before it was refused.
    std::vector<std::string> calls;
    // Stays -1 until the run reports its end through Finished, so a run that ended with no files
    // converted (0) differs from one that never got there.
    std::int32_t converted = -1;

    void ClearAbort() override { calls.push_back("ClearAbort"); }
    std::string OutputText() override {
        calls.push_back("OutputText");
        return output_;
    }
    std::string InputText() override {
        calls.push_back("InputText");
        return input_;
    }
    // No run is aborted through the host; one ends by finishing, by an exception or by the death
    // of its process.
    bool AbortRequested() override { return false; }
    std::optional<Operation> SelectedOperation() override {
        beforeRead();
        return Operation::Encode;
    }
    void FileConverted(std::int32_t) override {}
    void Yield() override {}
    void YieldWithinFile() override { withinFile(); }
    void Finished(std::int32_t count) override { converted = count; }

private:
    std::string input_;
    std::string output_;
};

// An error of the run passes through as an exception. Callers that expect one wrap the call in
// ErrorOf or run it in a child.
std::int32_t RunEncode(const std::string& input, const std::string& output) {
    Host host(input, output);
    RunBatch(host, kWestern);
    return host.converted;
}

std::string Encoded(const std::string& bytes) { return ConvertBytes(Operation::Encode, bytes, kWestern); }

// Turns the outcome into text that can be compared: the exception's message, or "no error". The
// helpers that run work in a child give the same text for success.
std::string ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// About a quarter of the bytes are C0 to FF, the rest a to z. Each high byte becomes two bytes in
// UTF-8, so the converted file differs from the original in length as well as content. The
// generator is taken by reference: successive calls continue its sequence and give files of
// different content, the same in every execution of the test.
std::string Latin1Text(std::mt19937& random, std::size_t size) {
    std::string text(size, ' ');
    for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? 0xC0 + random() % 0x40 : 'a' + random() % 26);
    return text;
}

// A killed run may leave temporary files behind; taking them out lets the remaining names be
// compared exactly with the expected ones.
std::set<std::string> WithoutTemporaryNames(const std::set<std::string>& names) {
    std::set<std::string> kept;
    for (const std::string& name : names) {
        if (!platform::IsTemporaryName(name)) kept.insert(name);
    }
    return kept;
}

// Lets a child run as another user in folders made by the test.
void GiveTo(const std::string& path, uid_t user) {
    // The iterator gives what is below path but not path itself, which is why path gets its own
    // call after the loop. lchown changes a symbolic link itself, not the file it points to.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), user, user);
    }
    lchown(path.c_str(), user, user);
}

// Unnamed leaves the file layer to its own first choice, while Named forces the fallback by
// refusing the creation of unnamed files.
enum class TemporaryKind { Unnamed, Named };

const char* KindName(TemporaryKind kind) {
    return kind == TemporaryKind::Unnamed ? "unnamed temporary file" : "named temporary file";
}

// Where the file system refuses unnamed files, the file layer uses a name.
void Choose(ScopedFaultInjector& injector, TemporaryKind kind) {
    if (kind == TemporaryKind::Named) injector.Refuse(Call::CreateUnnamed, EOPNOTSUPP);
}

// ---------------------------------------------------------------------------
// Every file-system call of a small run fails in turn.

// A small run's folders: "in" with three files, b.txt carrying a user
// attribute; "out" holding an older b.txt with the same attribute.
class FaultFixture {
public:
    // The three inputs have different contents, so an output holding the wrong file's text is
    // noticed. The snapshot comes last, when both folders are complete, and is the state that
    // ExpectIntact compares with.
    explicit FaultFixture(bool inPlace) : inPlace_(inPlace) {
        std::filesystem::create_directory(root_ / "in");
        std::filesystem::create_directory(root_ / "out");
        WriteFile(root_ / "in/a.txt", "caf\xE9 a");
        WriteFile(root_ / "in/b.txt", "na\xEFve b");
        WriteFile(root_ / "in/c.txt", "\xC0 la carte c");
        WriteFile(root_ / "out/b.txt", "older b");
        for (const std::string& file : {root_ / "in/b.txt", root_ / "out/b.txt"}) {
            chmod(file.c_str(), 0640);
            // SetAttribute stands before the && so that it is called for both files even when the
            // first call failed; one failure is enough to leave attributes_ false.
            attributes_ = testing::SetAttribute(file, "user.tag", "kept") && attributes_;
        }
        before_ = Snapshot();
    }

    std::string Input() const { return root_ / "in/*.txt"; }
    // In an in-place run the folder "out" still exists and is still part of the snapshot, so its
    // b.txt must come through untouched.
    std::string Output() const { return inPlace_ ? root_ / "in" : root_ / "out"; }
    bool HasAttributes() const { return attributes_; }

    // Each folder's files by name with their content.
    std::map<std::string, std::string> Snapshot() const {
        // Keys are relative, such as "in/a.txt" and "out/b.txt". Both folders are listed in full,
        // so a temporary file left in either shows up as an entry of its own.
        std::map<std::string, std::string> files;
        for (const char* folder : {"in", "out"}) {
            for (const std::string& name : FolderNames(root_ / folder)) {
                files[std::string(folder) + "/" + name] = ReadFile(root_ / (std::string(folder) + "/" + name));
            }
        }
        return files;
    }

    // After a failed run: nothing but the original files and complete
    // outputs of files converted before the failure; the output of the file
    // that failed, failedOutput, is exactly what it was.
    void ExpectIntact(const std::string& failedOutput, const std::string& context) const {
        // The loop judges each file now present by one of two rules: the output of the file that
        // failed must equal its old self, and any other file must be original or fully converted.
        // Say b.txt fails on the way to "out": out/a.txt may hold the encoded in/a.txt, but
        // out/b.txt must still read "older b".
        const std::string outFolder = inPlace_ ? "in/" : "out/";
        for (const auto& [name, content] : Snapshot()) {
            const auto before = before_.find(name);
            const bool isOutput = name.rfind(outFolder, 0) == 0;
            // Maps an output to the input it is made from: "out/b.txt" becomes "in/b.txt". For an
            // in-place run the two are the same name.
            const std::string inputName = "in/" + name.substr(name.find('/') + 1);
            // The count test comes before at(), which would throw for a name that had no input,
            // such as a leftover temporary file. Comparing with the encoded snapshot, not with the
            // file on disk, matters in place, where the input may already have been replaced.
            const bool converted =
                isOutput && before_.count(inputName) != 0 && content == Encoded(before_.at(inputName));
            if (root_ / name == failedOutput) {
                // An output that did not exist before has no entry in before_, so its mere
                // presence fails here: when a.txt fails on the way to "out", there must be no
                // out/a.txt.
                EXPECT_TRUE(before != before_.end() && before->second == content) << name << " changed; " << context;
            } else {
                // A leftover temporary file fails here, having neither an earlier entry nor an
                // input of the same name.
                EXPECT_TRUE((before != before_.end() && before->second == content) || converted)
                    << name << " is neither original nor converted; " << context;
            }
            // Applies to b.txt in both folders, replaced or not: a converted b.txt is a new file,
            // and the attribute has to have been carried over to it.
            if (name.find("b.txt") != std::string::npos && attributes_) {
                EXPECT_EQ(testing::Attribute(root_ / name, "user.tag"), "kept") << name << "; " << context;
            }
        }
    }

private:
    TempFolder root_;
    bool inPlace_;
    bool attributes_ = true;
    std::map<std::string, std::string> before_;
};

// Which error a failure of each call of the file layer gives.
const std::map<Call, const char*>& ActionOfCall() {
    // The keys also decide which calls are made to fail. Statfs is not among them because its
    // failure is no error of the run: the test refuses it throughout and still expects all three
    // files converted. A call that a mode does not make is counted as 0 there and gets no cases.
    static const std::map<Call, const char*> actions = {
        {Call::OpenInput, "Cannot open file"},     {Call::StatInput, "Cannot open file"},
        {Call::Fcntl, "Cannot open file"},         {Call::Read, "Cannot read file"},
        {Call::RestatInput, "Cannot read file"},   {Call::StatTarget, "Cannot create file"},
        {Call::Access, "Cannot create file"},      {Call::CreateUnnamed, "Cannot create file"},
        {Call::CreateNamed, "Cannot create file"}, {Call::StatOutput, "Cannot create file"},
        {Call::Write, "Cannot write file"},        {Call::Fchmod, "Cannot write file"},
        {Call::Listxattr, "Cannot write file"},    {Call::Getxattr, "Cannot write file"},
        {Call::Fsetxattr, "Cannot write file"},    {Call::Fsync, "Cannot write file"},
        {Call::Linkat, "Cannot create file"},      {Call::Close, "Cannot write file"},
        {Call::Rename, "Cannot create file"},
    };
    return actions;
}

// Each call of a small run fails in turn (with EIO), in every mode: in place
// and into another folder, unnamed and named temporary files. The file in
// hand stays exactly as it was, files done before it are complete, nothing
// else is left, and the error names the right action and file.
TEST(FailingCalls, EveryFailureLeavesTheOriginalsAndNothingElse) {
    for (const bool inPlace : {true, false}) {
        for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
            // A first run without failures counts how often each call is made in this mode. Those
            // counts are the indexes to fail afterwards, one run for each.
            std::map<Call, int> counts;
            {
                FaultFixture fixture(inPlace);
                if (!fixture.HasAttributes()) GTEST_SKIP() << "the test folder's file system holds no user attributes";
                ScopedFaultInjector counter;
                Choose(counter, kind);
                counter.Refuse(Call::Statfs, EIO);  // an unknown file system: replacing waits for the data
                // The counts are of use only if they come from a whole run, so all three files
                // must have been converted.
                ASSERT_EQ(RunEncode(fixture.Input(), fixture.Output()), 3);
                for (const auto& [call, action] : ActionOfCall()) counts[call] = counter.Count(call);
                // A count of 0 would drop that call's cases without a word. These two depend on
                // the surroundings, on the refused Statfs and on the attributes of b.txt, so they
                // are checked.
                ASSERT_GT(counts[Call::Fsync], 0);
                ASSERT_GT(counts[Call::Fsetxattr], 0);
            }
            for (const auto& [call, action] : ActionOfCall()) {
                for (int index = 0; index < counts[call]; ++index) {
                    // Each failure gets fresh folders, since files done before the failure have
                    // already been converted. The injector is set up as in the counting run;
                    // otherwise index would point to a different call.
                    FaultFixture fixture(inPlace);
                    ScopedFaultInjector injector;
                    Choose(injector, kind);
                    injector.Refuse(Call::Statfs, EIO);
                    injector.FailAt(call, index, EIO);
                    const std::string message = ErrorOf([&] { RunEncode(fixture.Input(), fixture.Output()); });
                    // Shows that the run did reach the call with this index, so the checks that
                    // follow are about a real failure.
                    ASSERT_TRUE(injector.Failed().has_value());
                    const std::string subject = injector.Failed()->subject;
                    const std::string context = std::string(inPlace ? "in place, " : "other folder, ") +
                                                KindName(kind) + ", call " + std::to_string(static_cast<int>(call)) +
                                                " #" + std::to_string(index);
                    // The whole message is compared: a failing read of b.txt must give Cannot read
                    // file, the path of the failed call in quotes, and the system's text for EIO.
                    EXPECT_EQ(message, std::string(action) + " \"" + subject + "\". " + platform::SystemMessage(EIO))
                        << context;
                    // The failed call may have been on the input or on the output. Its last name
                    // component, placed in the output folder, gives the file that must not have
                    // changed in either case.
                    fixture.ExpectIntact(fixture.Output() + "/" + std::string(platform::FileNamePart(subject)),
                                         context);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// SIGKILL at random moments of an in-place run.

class KilledRunFixture {
public:
    KilledRunFixture() {
        std::mt19937 random(11);
        // Sixteen small files of 200 to 2450 bytes and two of more than two pieces each, so that a
        // kill can fall between files as well as in the middle of one.
        for (int i = 0; i < 16; ++i)
            originals_["small" + std::to_string(i) + ".txt"] = Latin1Text(random, 200 + i * 150);
        for (int i = 0; i < 2; ++i)
            originals_["large" + std::to_string(i) + ".txt"] = Latin1Text(random, 2 * kPieceSize + 8000);
    }

    // Removing the whole folder also clears temporary files left by an earlier kill. On the first
    // call there is no folder yet, which remove_all accepts.
    void Reset() {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directory(Folder());
        for (const auto& [name, content] : originals_) WriteFile(Folder() + "/" + name, content);
    }

    std::string Folder() const { return root_ / "files"; }

    // Starts an in-place run in a child and returns its process id once the
    // run is about to begin; the child's exit status tells how it ended.
    pid_t StartRun(TemporaryKind kind) const {
        // The child sends one byte through this pipe just before its run, so the time needed to
        // start the process counts neither in the measured length nor in the delay before a kill.
        int started[2];
        if (pipe(started) != 0) throw std::runtime_error("pipe failed");
        const pid_t child = fork();
        if (child == 0) {
            // Made after the fork, so it acts in the child's copy of memory and the parent's own
            // later run is not affected.
            ScopedFaultInjector injector;
            Choose(injector, kind);
            char byte = 0;
            if (write(started[1], &byte, 1) != 1) _exit(3);
            try {
                // Input and output are the same folder, so each file is replaced by its own
                // conversion.
                RunEncode(Folder() + "/*", Folder());
            } catch (...) {
                _exit(1);
            }
            // The child has to end here: returning would carry on the test in a second process.
            // _exit also runs no destructors, so the child's copy of the fixture does nothing to
            // the folder the parent goes on to examine.
            _exit(0);
        }
        char byte = 0;
        const ssize_t got = read(started[0], &byte, 1);
        // Both ends are closed after each start; the test starts more than fifty children and
        // would otherwise gather descriptors.
        close(started[0]);
        close(started[1]);
        if (got != 1) throw std::runtime_error("the run did not start");
        return child;
    }

    const std::map<std::string, std::string>& Originals() const { return originals_; }

private:
    TempFolder root_;
    std::map<std::string, std::string> originals_;
};

TEST(KilledRun, EveryFileIsOriginalOrConvertedAndTheNextRunCleansUp) {
    KilledRunFixture fixture;
    std::map<std::string, std::string> converted;
    // The run that follows a kill converts the whole folder again, so a file that had been
    // converted before the kill ends up encoded twice.
    std::map<std::string, std::string> convertedTwice;
    for (const auto& [name, content] : fixture.Originals()) {
        converted[name] = Encoded(content);
        convertedTwice[name] = Encoded(converted[name]);
    }
    std::set<std::string> realNames;
    for (const auto& entry : fixture.Originals()) realNames.insert(entry.first);

    // How long a whole run takes here (the quickest of three), so the kills
    // spread over all of it.
    auto wholeRun = std::chrono::microseconds::max();
    int status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fixture.Reset();
        const pid_t child = fixture.StartRun(TemporaryKind::Unnamed);
        const auto start = std::chrono::steady_clock::now();
        waitpid(child, &status, 0);
        // A run that failed early would give too short a time and crowd the kills into the
        // beginning.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        wholeRun = std::min(
            wholeRun, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }

    std::mt19937 random(5);
    constexpr int kKillsPerKind = 25;
    for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        for (int kill = 0; kill < kKillsPerKind; ++kill) {
            fixture.Reset();
            // The + 1 includes the full length and keeps the divisor above 0: for a run of 4000 us
            // the delay is 0 to 4000 us. The length was measured with unnamed files and serves for
            // both kinds.
            const auto delay = std::chrono::microseconds(random() % (wholeRun.count() + 1));
            const pid_t child = fixture.StartRun(kind);
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
            // The run may have ended before the signal, which is as valid an outcome as being
            // killed, so the status is not looked at. Until this wait the child's process id stays
            // taken, so the signal cannot reach another process.
            waitpid(child, &status, 0);
            const std::string context =
                std::string(KindName(kind)) + ", killed after " + std::to_string(delay.count()) + " us";

            const std::set<std::string> names = FolderNames(fixture.Folder());
            // Temporary files may remain at this point, but no original name may be missing and no
            // other name may have appeared.
            ASSERT_EQ(WithoutTemporaryNames(names), realNames) << context;
            std::map<std::string, bool> wasConverted;
            for (const std::string& name : realNames) {
                const std::string content = ReadFile(fixture.Folder() + "/" + name);
                // Remembered for each file because it decides what the next run must make of it.
                wasConverted[name] = content == converted.at(name);
                EXPECT_TRUE(wasConverted[name] || content == fixture.Originals().at(name)) << name << "; " << context;
            }

            // The pattern matches leftovers as well, yet the count must be that of the real files:
            // a temporary file is not to be converted as input.
            EXPECT_EQ(RunEncode(fixture.Folder() + "/*", fixture.Folder()), static_cast<std::int32_t>(realNames.size()))
                << context;
            // Compared without taking out temporary names this time: the second run must have
            // removed what the killed one left.
            EXPECT_EQ(FolderNames(fixture.Folder()), realNames) << context;
            for (const std::string& name : realNames) {
                // A file holding E9 when the run was killed must now hold C3 A9; one that already
                // held C3 A9 must now hold C3 83 C2 A9.
                const std::string& expected = wasConverted[name] ? convertedTwice.at(name) : converted.at(name);
                EXPECT_TRUE(ReadFile(fixture.Folder() + "/" + name) == expected) << name << "; " << context;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hostile names, for root and for an ordinary user.

struct Actor {
    const char* name;
    std::optional<uid_t> victim;  // the user who runs the conversion; none: this process
    // The user who puts the entry at the output name in the shared folder; none: this process does
    // that too.
    std::optional<uid_t> attacker;
};

// Why the cases for ordinary users cannot run here, if they cannot: they
// need root to switch users, and a temporary folder those users can reach.
std::optional<std::string> WhyUsersCannotRun(const Actor& actor) {
    if (!actor.victim) return std::nullopt;
    if (!testing::CanSwitchUsers()) {
        return std::string("switching to ordinary users needs root; the ") + actor.name + " cases were not run";
    }
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Tried in a child running as that user, because the answer for root says nothing about an
    // ordinary user. Both write and search permission are needed to work in the folder.
    const std::string reached = testing::RunInChild(
        [&] {
            if (access(folder.c_str(), W_OK | X_OK) != 0) throw std::runtime_error("unreachable");
        },
        testing::AsUser(*actor.victim, std::chrono::seconds(20)));
    if (reached != "no error") {
        return "ordinary users cannot use " + folder + "; the " + actor.name + " cases were not run";
    }
    return std::nullopt;
}

std::vector<Actor> Actors() {
    // The order matters: a test skips as a whole when ordinary users cannot run, and by then the
    // cases for this user have been done.
    return {{"this user", std::nullopt, std::nullopt}, {"ordinary users", testing::kVictimUser, testing::kOtherUser}};
}

// Runs work as the actor's user (or here), in a child bounded by a timeout.
std::string RunAs(const std::optional<uid_t>& user, const std::function<void()>& work,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // With no user given the work still goes into a child, so a changed umask, an injector or a
    // run that hangs does not affect the test process. Work reports a problem by throwing; the
    // message comes back as the returned text.
    testing::ChildOptions options = testing::Within(timeout);
    options.user = user;
    return testing::RunInChild(work, options);
}

// Another user puts a link to the victim's private file, a pipe or a socket
// at the output name in a sticky, world-writable folder. The victim's file
// is never touched and the run never waits: root replaces the entry; an
// ordinary user may not replace another's entry there and gets an error.
TEST(HostileNames, EntriesAtTheOutputNameInASharedFolder) {
    struct Plant {
        const char* what;
        std::function<bool(const std::string& at, const std::string& victimFile)> make;
        // What the entry must still be after an ordinary user's run was refused.
        std::filesystem::file_type type;
    };
    const std::vector<Plant> plants = {
        {"link",
         [](const std::string& at, const std::string& victimFile) {
             return symlink(victimFile.c_str(), at.c_str()) == 0;
         },
         std::filesystem::file_type::symlink},
        {"pipe", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0666) == 0; },
         std::filesystem::file_type::fifo},
        {"socket", [](const std::string& at, const std::string&) { return testing::MakeSocket(at); },
         std::filesystem::file_type::socket},
    };
    for (const Actor& actor : Actors()) {
        if (const std::optional<std::string> why = WhyUsersCannotRun(actor)) GTEST_SKIP() << *why;
        for (const Plant& plant : plants) {
            TempFolder root;
            // Lets other users pass through to the folders below.
            chmod(root.Path().c_str(), 0755);
            std::filesystem::create_directory(root / "home");
            std::filesystem::create_directory(root / "s");
            // The sticky bit lets an entry be replaced by its owner, the folder's owner or root.
            // The ordinary user running the conversion is none of these, as only "home" is handed
            // over, and so must get EPERM.
            chmod((root / "s").c_str(), 01777);
            WriteFile(root / "home/in.txt", "caf\xE9");
            WriteFile(root / "home/private.txt", "victim's secret");
            chmod((root / "home/private.txt").c_str(), 0600);
            if (actor.victim) GiveTo(root / "home", *actor.victim);
            const std::string target = root / "s/in.txt";

            // The entry is made by the other user, so that it belongs to them; a failure to make
            // it would leave the case without meaning.
            EXPECT_EQ(RunAs(actor.attacker,
                            [&] {
                                if (!plant.make(target, root / "home/private.txt"))
                                    throw std::runtime_error("cannot plant");
                            }),
                      "no error");
            const std::string message = RunAs(actor.victim, [&] { RunEncode(root / "home/in.txt", root / "s"); });

            const std::string context = std::string(plant.what) + ", " + actor.name;
            // Writing through the link would have replaced this text with the converted input.
            EXPECT_EQ(ReadFile(root / "home/private.txt"), "victim's secret") << context;
            // Exactly one name: neither a refused nor a finished run may leave a temporary file
            // next to it.
            EXPECT_EQ(FolderNames(root / "s"), std::set<std::string>{"in.txt"}) << context;
            if (actor.victim) {
                EXPECT_EQ(message, "Cannot create file \"" + target + "\". " + platform::SystemMessage(EPERM))
                    << context;
                // symlink_status looks at the entry itself. With status, a link would be reported
                // as the regular file it points to.
                EXPECT_EQ(std::filesystem::symlink_status(target).type(), plant.type) << context;
            } else {
                EXPECT_EQ(message, "no error") << context;
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << context;
                EXPECT_EQ(ReadFile(target), "caf\xC3\xA9") << context;
            }
        }
    }
}

// The input's name keeps changing between a file and a pipe while runs go
// on: each run converts the file or passes the pipe over, and none waits.
// The swap is made once right between the file test and the opening, and
// then by a thread that races the runs.
TEST(HostileNames, InputSwappedToAPipeNeverHoldsARun) {
    for (const Actor& actor : Actors()) {
        if (const std::optional<std::string> why = WhyUsersCannotRun(actor)) GTEST_SKIP() << *why;
        TempFolder root;
        chmod(root.Path().c_str(), 0755);
        std::filesystem::create_directory(root / "w");
        std::filesystem::create_directory(root / "w/in");
        std::filesystem::create_directory(root / "w/out");
        if (actor.victim) GiveTo(root / "w", *actor.victim);

        // Opening a pipe for reading can wait until someone opens it for writing, and here nobody
        // does. The time limit at the end of this call bounds such a wait.
        const std::string message = RunAs(
            actor.victim,
            [&] {
                Host swappedAfterTest(root / "w/in/a.txt", root / "w/out");
                swappedAfterTest.beforeRead = [&] {
                    // The pipe is made under another name and then renamed over a.txt, so the
                    // input's name goes from file to pipe in one step and is not missing in
                    // between.
                    mkfifo((root / "w/pipe").c_str(), 0600);
                    std::rename((root / "w/pipe").c_str(), (root / "w/in/a.txt").c_str());
                };
                WriteFile(root / "w/in/a.txt", "caf\xE9");
                RunBatch(swappedAfterTest, kWestern);
                // The file test saw a regular file and the opening met a pipe: the run must pass
                // it over without an error, a count or an output.
                if (swappedAfterTest.converted != 0 || !FolderNames(root / "w/out").empty()) {
                    throw std::runtime_error("a pipe was taken for a file");
                }
                std::atomic<bool> stop{false};
                std::thread swapper([&] {
                    for (int i = 0; !stop; ++i) {
                        // Written aside and renamed for the same reason: a run that gets the file
                        // gets all of it, so any output other than the full conversion is wrong.
                        WriteFile(root / "w/file", "caf\xE9");
                        std::rename((root / "w/file").c_str(), (root / "w/in/a.txt").c_str());
                        mkfifo((root / "w/pipe").c_str(), 0600);
                        std::rename((root / "w/pipe").c_str(), (root / "w/in/a.txt").c_str());
                    }
                });
                int converted = 0;
                std::string problem;
                for (int run = 0; run < 300 && problem.empty(); ++run) {
                    converted += RunEncode(root / "w/in/a.txt", root / "w/out");
                    // No output is acceptable, since a run may have met the pipe every time; an
                    // output that exists must be complete.
                    if (std::filesystem::exists(root / "w/out/a.txt") &&
                        ReadFile(root / "w/out/a.txt") != "caf\xC3\xA9") {
                        problem = "wrong output";
                    }
                }
                // The thread is stopped and joined before a problem is thrown, because destroying
                // a thread that can still be joined ends the process.
                stop = true;
                swapper.join();
                if (!problem.empty()) throw std::runtime_error(problem);
                if (FolderNames(root / "w/out") != std::set<std::string>{} &&
                    FolderNames(root / "w/out") != std::set<std::string>{"a.txt"}) {
                    throw std::runtime_error("something else in the output folder");
                }
                // How many runs met the file depends on timing, so the count is not checked.
                static_cast<void>(converted);
            },
            std::chrono::seconds(30));
        EXPECT_EQ(message, "no error") << actor.name;
    }
}

// A symbolic link or hard link to a file of the same folder, in an in-place
// run: every name ends up holding the file converted once, never twice.
TEST(HostileNames, SecondNamesInAnInPlaceRunConvertOnce) {
    TempFolder root;
    WriteFile(root / "a.txt", "caf\xE9");
    WriteFile(root / "b.txt", "na\xEFve");
    // The links cover a relative target, an absolute one and a link to a link.
    std::filesystem::create_symlink("a.txt", root / "link-a.txt");
    std::filesystem::create_symlink(root / "b.txt", root / "link-b.txt");
    std::filesystem::create_symlink("link-a.txt", root / "link-link-a.txt");
    // Shares its data with a.txt. Replacing a.txt by a new file leaves this name with the old
    // bytes, so it has to be converted on its own and counts as a file.
    std::filesystem::create_hard_link(root / "a.txt", root / "hard-a.txt");

    const std::int32_t count = RunEncode(root / "*.txt", root.Path());

    for (const char* name : {"a.txt", "link-a.txt", "link-link-a.txt", "hard-a.txt"}) {
        // A second conversion through another name would show as C3 83 C2 A9.
        EXPECT_EQ(ReadFile(root / name), "caf\xC3\xA9") << name;
    }
    for (const char* name : {"b.txt", "link-b.txt"}) {
        EXPECT_EQ(ReadFile(root / name), "na\xC3\xAFve") << name;
    }
    EXPECT_GE(count, 3);  // a.txt, b.txt and hard-a.txt at least; a link is converted when met before its file
    // Six names match the pattern.
    EXPECT_LE(count, 6);
}

// ---------------------------------------------------------------------------
// Privacy, for root and for an ordinary user.

TEST(Privacy, NothingIsReadableByOthersWhileOrAfterWriting) {
    using testing::AclEntry;
    // Read and write for the owner, read for one named user, nothing for the group or others. With
    // such a list the group bits of the mode show the mask, 4, so the file's mode reads 0640
    // although the group itself has no access.
    const std::string acl = testing::AclValue({{AclEntry::UserObj, 6},
                                               {AclEntry::User, 4, testing::kOtherUser},
                                               {AclEntry::GroupObj, 0},
                                               {AclEntry::Mask, 4},
                                               {AclEntry::Other, 0}});
    for (const Actor& actor : Actors()) {
        if (const std::optional<std::string> why = WhyUsersCannotRun(actor)) GTEST_SKIP() << *why;
        for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
            TempFolder root;
            chmod(root.Path().c_str(), 0755);
            std::filesystem::create_directory(root / "w");
            std::filesystem::create_directory(root / "w/in");
            std::filesystem::create_directory(root / "w/out");
            std::mt19937 random(3);
            // More than three pieces, so that the run calls withinFile while this file is being
            // written.
            WriteFile(root / "w/in/large.txt", Latin1Text(random, 3 * kPieceSize + 10));
            WriteFile(root / "w/in/private.txt", "caf\xE9");
            WriteFile(root / "w/in/shared.txt", "caf\xE9");
            WriteFile(root / "w/out/large.txt", "older");
            chmod((root / "w/in/private.txt").c_str(), 0600);
            chmod((root / "w/in/shared.txt").c_str(), 0644);
            chmod((root / "w/out/large.txt").c_str(), 0600);
            // Set after the chmod to 0600, which would otherwise cut the mask to 0 and take the
            // named user's access away. If the list cannot be set, the mode stays 0600, and the
            // checks at the end allow for that.
            const bool attributes = testing::SetAttribute(root / "w/out/large.txt", "user.origin", "scanner") &&
                                    testing::SetAttribute(root / "w/out/large.txt", testing::kAccessAcl, acl);
            if (actor.victim) GiveTo(root / "w", *actor.victim);

            const std::string message = RunAs(actor.victim, [&] {
                umask(0);  // the worst case: nothing masked
                ScopedFaultInjector injector;
                Choose(injector, kind);
                Host host(root / "w/in/*.txt", root / "w/out");
                std::string problem;
                // Looks at the output folder from inside the run, first by name and then through
                // the open descriptors. A finding is kept and thrown after the run, since the
                // child reports through exceptions.
                host.withinFile = [&] {
                    for (const std::string& name : FolderNames(root / "w/out")) {
                        const bool temporary = platform::IsTemporaryName(name);
                        if (temporary && testing::PermissionBits(root / ("w/out/" + name)) != 0600)
                            problem = "readable temporary file";
                        // large.txt is there from the start as the older output. Any other name
                        // without the temporary form would be an output shown before it is
                        // complete.
                        if (!temporary && name != "large.txt") problem = "a name other than the outputs: " + name;
                    }
                    // An unnamed temporary file does not appear in the folder's listing, but the
                    // process's own descriptors lead to it, and their link text starts with the
                    // folder's path.
                    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                        struct stat info {};
                        std::error_code error;
                        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
                        // The slash at the end of the prefix leaves out a descriptor of the folder
                        // itself. stat through the descriptor's entry reaches the open file even
                        // when it has no name.
                        if (!error && target.rfind(root / "w/out/", 0) == 0 && stat(entry.path().c_str(), &info) == 0 &&
                            (info.st_mode & 0777) != 0600) {
                            problem = "file being written has mode " + std::to_string(info.st_mode & 0777);
                        }
                    }
                };
                RunBatch(host, kWestern);
                if (!problem.empty()) throw std::runtime_error(problem);
            });

            const std::string context = std::string(KindName(kind)) + ", " + actor.name;
            EXPECT_EQ(message, "no error") << context;
            // New outputs take their input's permissions, 0600 and 0644. With the umask at 0
            // neither result can be owed to masking.
            EXPECT_EQ(testing::PermissionBits(root / "w/out/private.txt"), 0600u) << context;
            EXPECT_EQ(testing::PermissionBits(root / "w/out/shared.txt"), 0644u) << context;
            if (attributes) {
                // The older output's attributes, access list and mode have to pass to the file
                // that replaces it, not those of the input.
                EXPECT_EQ(testing::Attribute(root / "w/out/large.txt", "user.origin"), "scanner") << context;
                EXPECT_EQ(testing::Attribute(root / "w/out/large.txt", testing::kAccessAcl), acl) << context;
                EXPECT_EQ(testing::PermissionBits(root / "w/out/large.txt"), 0640u) << context;
            } else {
                EXPECT_EQ(testing::PermissionBits(root / "w/out/large.txt"), 0600u) << context;
            }
            EXPECT_EQ(FolderNames(root / "w/out"), (std::set<std::string>{"large.txt", "private.txt", "shared.txt"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Two runs into one folder.

// A run in another process is inside its first file when a second run is
// started into the same folder (named differently): the second is refused at
// once, before it lists or writes anything, and every file is converted once.
TEST(Concurrency, SecondRunIntoTheSameFolderIsRefused) {
    TempFolder root;
    std::filesystem::create_directory(root / "files");
    std::mt19937 random(9);
    std::map<std::string, std::string> originals;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) originals[name] = Latin1Text(random, 3 * kPieceSize);
    for (const auto& [name, content] : originals) WriteFile(root / ("files/" + name), content);

    // Two pipes set the order: through inside the first run says that it is in the middle of a
    // file, and through proceed it is told to go on.
    int inside[2];
    int proceed[2];
    ASSERT_EQ(pipe(inside), 0);
    ASSERT_EQ(pipe(proceed), 0);
    const pid_t first = fork();
    if (first == 0) {
        Host host(root / "files/*.txt", root / "files");
        bool told = false;
        host.withinFile = [&] {
            // The hook is called repeatedly but waits once; the parent sends a single byte, so a
            // second wait would not be answered.
            if (told) return;
            told = true;
            char byte = 0;
            if (write(inside[1], &byte, 1) != 1 || read(proceed[0], &byte, 1) != 1) _exit(3);
        };
        try {
            RunBatch(host, kWestern);
        } catch (...) {
            _exit(1);
        }
        // Separate exit codes tell a wrong count (2) from an exception (1) and a broken pipe
        // exchange (3).
        _exit(host.converted == 3 ? 0 : 2);
    }
    char byte = 0;
    // From here until the byte is sent through proceed, the first run stands still inside its
    // first file.
    ASSERT_EQ(read(inside[0], &byte, 1), 1);

    // The trailing slash makes the text differ from the first run's, so comparing the two as
    // strings would not find them to be the same folder.
    Host second(root / "files/*.txt", root / "files/");
    const std::string message = ErrorOf([&] { RunBatch(second, kWestern); });
    // Sent after the second run has ended, so the first was under way for the whole of it.
    ASSERT_EQ(write(proceed[1], &byte, 1), 1);
    int status = 0;
    waitpid(first, &status, 0);

    EXPECT_EQ(message, "Output folder \"" + root / "files" + "\" is in use by another conversion.");
    // InputText is missing: the refusal came before the run even asked for its input.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"ClearAbort", "OutputText"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [name, content] : originals) {
        // Had both runs converted a file, it would hold the encoding of the encoded text.
        EXPECT_TRUE(ReadFile(root / ("files/" + name)) == Encoded(content)) << name << " not converted exactly once";
    }
    EXPECT_EQ(FolderNames(root / "files"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    for (const int fd : {inside[0], inside[1], proceed[0], proceed[1]}) close(fd);
}

}  // namespace
}  // namespace corvane::engine
