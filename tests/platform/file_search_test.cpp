#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/folder.h"
#include "support/temp_folder.h"

namespace corvane::platform {
namespace {

using testing::CurrentFolder;
using testing::TempFolder;
using testing::WriteFile;

// Holds bare pointers, so rows are written with string literals, which live as long as the program
// and outlast the stored parameters.
struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << '"' << c.pattern << "\" against \"" << c.name << '"'; }

class MatchesPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(MatchesPatternTest, MatchesAsWindowsDoes) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

// The odd rows are the point here. "*.*" takes "readme" though it has no dot, and "a.*" takes
// plain "a". "*." takes only names without an extension: "readme" passes, "a.txt" does not. A "?"
// may match nothing at the end of the name, so "file?" takes "file", but in "a?c" against "ac" a
// "c" must still follow, so it fails.
INSTANTIATE_TEST_SUITE_P(Wildcards, MatchesPatternTest,
                         ::testing::Values(PatternCase{"*", "abc", true}, PatternCase{"*", ".", true},
                                           PatternCase{"*", "..", true}, PatternCase{"*", ".hidden", true},
                                           PatternCase{"*.txt", "a.txt", true}, PatternCase{"*.txt", "a.b.txt", true},
                                           PatternCase{"*.txt", "a.txt.bak", false}, PatternCase{"*.txt", "txt", false},
                                           PatternCase{"*.*", "readme", true}, PatternCase{"*.*", "a.b", true},
                                           PatternCase{"*.*", ".", true}, PatternCase{"?.txt", "a.txt", true},
                                           PatternCase{"?.txt", "ab.txt", false}, PatternCase{"a?c", "abc", true},
                                           PatternCase{"a?c", "ac", false}, PatternCase{"file?", "file", true},
                                           PatternCase{"file?", "file12", false}, PatternCase{"*.", "readme", true},
                                           PatternCase{"*.", "a.txt", false}, PatternCase{"a.*", "a", true},
                                           PatternCase{"a.*", "a.b", true}, PatternCase{"a.*", "ab", false},
                                           PatternCase{"a*b", "aXXb", true}, PatternCase{"a*b", "aXXbc", false},
                                           PatternCase{"a.txt", "a.txt2", false}, PatternCase{"", "a", false}));

// Case folding has to work on characters, not bytes: small sigma is CF 83 and capital sigma CE A3,
// so both bytes differ between the two.
INSTANTIATE_TEST_SUITE_P(IgnoringCase, MatchesPatternTest,
                         ::testing::Values(PatternCase{"*.TXT", "a.txt", true}, PatternCase{"A.TXT", "a.txt", true},
                                           PatternCase{"a.txt", "A.Txt", true},
                                           PatternCase{"\xC3\x89t\xC3\xA9*", "\xC3\xA9T\xC3\x89.md", true},
                                           PatternCase{"\xCF\x83*", "\xCE\xA3", true},
                                           PatternCase{"\xD0\xB4*", "\xD0\x94\xD0\xB0", true}));

// A lone E9 byte is not valid UTF-8, yet it counts as one character: "?" takes it, and it equals
// itself but not a plain "e".
INSTANTIATE_TEST_SUITE_P(NativeBytes, MatchesPatternTest,
                         ::testing::Values(PatternCase{"*.txt", "caf\xE9.txt", true},
                                           PatternCase{"caf\xE9*", "caf\xE9.txt", true},
                                           PatternCase{"caf?.txt", "caf\xE9.txt", true},
                                           PatternCase{"caf\xE9*", "cafe.txt", false}));

// Runs of stars match what one star of the widest kind matches.
INSTANTIATE_TEST_SUITE_P(StarRuns, MatchesPatternTest,
                         ::testing::Values(PatternCase{"**.txt", "a.b.txt", true},
                                           PatternCase{"**.txt", "a.txt.bak", false}, PatternCase{"a***", "a", true},
                                           PatternCase{"a***b", "aXb", true}, PatternCase{"a***b", "aXbc", false},
                                           PatternCase{"*.**", "a.b.c", true}, PatternCase{"*?*", "x", true},
                                           PatternCase{"*?*.txt", "ab.txt", true}, PatternCase{"**.", "a.txt", true},
                                           PatternCase{"**.", "readme", true}));

// A matcher that tried each way of sharing the letters among the stars would need a combinatorial
// number of steps to learn that no "b" follows. No time is asserted, so such a matcher shows up as
// a hang.
TEST(MatchesPattern, ManyStarsAgainstALongNameFinishQuickly) {
    const std::string name(250, 'a');
    EXPECT_FALSE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

// Patterns far longer than any name: the matcher must neither recurse once
// per character (the stack would overflow) nor give up.
TEST(MatchesPattern, VeryLongPatternsRunWithoutRecursion) {
    const std::string name(200, 'a');
    const std::string endsInB = name + "b";
    constexpr std::size_t kLong = 131000;
    EXPECT_TRUE(MatchesPattern(std::string(kLong, '*'), name));
    EXPECT_TRUE(MatchesPattern(std::string(kLong, '?'), name));  // "?" also matches nothing at the end
    EXPECT_FALSE(MatchesPattern(std::string(9999, '*') + "b", name));
    EXPECT_TRUE(MatchesPattern(std::string(9999, '*') + "b", endsInB));

    std::string alternating;  // "*a*a...": no run of stars to collapse
    while (alternating.size() < kLong) alternating += "*a";
    // The pattern asks for 65500 letters and the name has 200.
    EXPECT_FALSE(MatchesPattern(alternating, name));
    // 400 characters are 200 pairs of "*a", which the 200 letters just satisfy with each star
    // matching nothing. Two characters more ask for a 201st letter, so the next check must fail.
    EXPECT_TRUE(MatchesPattern(alternating.substr(0, 400), name));
    EXPECT_FALSE(MatchesPattern(alternating.substr(0, 402), name));
}

// in/ holds plain, upper-case, hidden and extension-less files and a
// sub-folder with a file of its own.
class FolderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "in/sub");
        for (const char* name : {"a.txt", "b.TXT", "c.log", "readme", ".hidden", "sub/inner.txt"}) {
            WriteFile(root_ / ("in/" + std::string(name)), "x");
        }
    }

    static std::vector<std::string> Matches(const Folder& folder, const std::string& pattern) {
        return folder.List(pattern, false, {}).matches;
    }

    std::set<std::string> Listed(const std::string& pattern) const {
        const std::vector<std::string> names = Matches(Folder::Open(root_ / "in/"), pattern);
        return {names.begin(), names.end()};
    }

    // GoogleTest builds a new fixture object for each test, so files one test adds are not seen by
    // the next.
    TempFolder root_;
};

TEST_F(FolderListTest, FollowsTheListingRules) {
    const std::set<std::string> everything = {".", "..", "a.txt", "b.TXT", "c.log", "readme", ".hidden", "sub"};
    struct Case {
        std::string pattern;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"*", everything},
        {"*.*", everything},
        {"*.txt", {"a.txt", "b.TXT"}},
        {"?.TXT", {"a.txt", "b.TXT"}},
        {"a.txt", {"a.txt"}},
        {"A.TXT", {"a.txt"}},
        {"sub", {"sub"}},  // a bare folder names itself
        {"missing.txt", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Listed(c.pattern), c.expected) << "pattern \"" << c.pattern << "\"";
    }
    EXPECT_THROW(Folder::Open(root_ / "nowhere/"), FileError);
}

TEST_F(FolderListTest, KeepsTheFolderOrder) {
    std::vector<std::string> folderOrder;
    DIR* dir = opendir((root_ / "in").c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) folderOrder.emplace_back(entry->d_name);
    closedir(dir);

    EXPECT_EQ(Matches(Folder::Open(root_ / "in/"), "*"), folderOrder);
}

TEST_F(FolderListTest, SubFoldersAreRealFoldersWhateverThePattern) {
    std::filesystem::create_symlink(root_ / "in/sub", root_ / "in/link-to-sub");
    const FolderListing listing = Folder::Open(root_ / "in/").List("*.txt", true, {});
    EXPECT_EQ(std::set<std::string>(listing.matches.begin(), listing.matches.end()),
              (std::set<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(listing.subFolders, std::vector<std::string>{"sub"});
    EXPECT_FALSE(listing.stopped);
}

// The run opens what the listing calls a file without a file test first:
// only a regular file itself may be called one, never a link to one, a pipe
// or a folder, nor a name looked up directly (the file test stays there).
TEST_F(FolderListTest, OnlyRegularFilesAreListedAsFiles) {
    std::filesystem::create_symlink(root_ / "in/a.txt", root_ / "in/link-to-a");
    ASSERT_EQ(mkfifo((root_ / "in/pipe").c_str(), 0600), 0);
    const Folder folder = Folder::Open(root_ / "in/");
    const FolderListing listing = folder.List("*", false, {});
    ASSERT_EQ(listing.listedAsFile.size(), listing.matches.size());
    std::set<std::string> files;
    for (std::size_t match = 0; match < listing.matches.size(); ++match) {
        if (listing.listedAsFile[match]) files.insert(listing.matches[match]);
    }
    // A file system that gives no kind calls nothing a file; this one gives it.
    EXPECT_TRUE(files.empty() || files == (std::set<std::string>{"a.txt", "b.TXT", "c.log", "readme", ".hidden"}))
        << files.size();
    for (const char* name : {"a.txt", "link-to-a", "pipe", "sub"}) {
        EXPECT_EQ(folder.List(name, false, {}).listedAsFile, std::vector<bool>{false}) << name;
    }
}

TEST_F(FolderListTest, StopEndsTheListingBetweenEntries) {
    int asked = 0;
    const FolderListing listing = Folder::Open(root_ / "in/").List("*", true, [&] { return ++asked == 3; });
    EXPECT_TRUE(listing.stopped);
    EXPECT_EQ(listing.matches.size(), 2u);
}

TEST_F(FolderListTest, EmptyPrefixIsTheCurrentFolder) {
    CurrentFolder inside(root_ / "in");
    std::vector<std::string> names = Matches(Folder::Open(""), "*.txt");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.TXT"}));
}

TEST_F(FolderListTest, ExactNameWinsOverOtherCases) {
    WriteFile(root_ / "in/A.txt", "y");
    const Folder in = Folder::Open(root_ / "in/");
    EXPECT_EQ(Matches(in, "A.txt"), std::vector<std::string>{"A.txt"});
    EXPECT_EQ(Matches(in, "a.txt"), std::vector<std::string>{"a.txt"});
}

// A run's temporary files must never be taken as inputs: not by a pattern,
// not by their exact name. Names only resembling them are ordinary files.
TEST_F(FolderListTest, NeverListsTheProgramsTemporaryFiles) {
    const std::string temporary = ".corvane-0123456789abcdef.tmp";
    ASSERT_TRUE(IsTemporaryName(temporary));
    for (const char* lookalike : {".corvane-0123456789ABCDEF.tmp", ".corvane-notes.tmp", "corvane-0123456789abcdef.tmp",
                                  ".corvane-0123456789abcdef.tmp.txt"}) {
        EXPECT_FALSE(IsTemporaryName(lookalike)) << lookalike;
    }
    WriteFile(root_ / ("in/" + temporary), "half written");
    WriteFile(root_ / "in/.corvane-notes.tmp", "user's own");

    const std::set<std::string> everything = {
        ".", "..", "a.txt", "b.TXT", "c.log", "readme", ".hidden", "sub", ".corvane-notes.tmp"};
    EXPECT_EQ(Listed("*"), everything);
    EXPECT_EQ(Listed(".corvane-*"), std::set<std::string>{".corvane-notes.tmp"});
    EXPECT_EQ(Listed(temporary), std::set<std::string>{});
}

TEST_F(FolderListTest, NamesStayNativeBytes) {
    const std::string latin1Name = "caf\xE9.txt";  // not valid UTF-8
    WriteFile(root_ / ("in/" + latin1Name), "x");
    EXPECT_EQ(Listed("caf*"), std::set<std::string>{latin1Name});
    EXPECT_TRUE(Folder::Open(root_ / "in/").HoldsRegularFile(latin1Name));
}

// The run's file test: a regular file here, never a link to one, nor a
// pipe, which could block the run for good.
TEST(FolderHoldsRegularFile, RegularFilesOnlyNeverThroughALink) {
    TempFolder root;
    WriteFile(root / "file", "x");
    std::filesystem::create_directory(root / "dir");
    std::filesystem::create_symlink(root / "file", root / "link-to-file");
    std::filesystem::create_symlink(root / "dir", root / "link-to-dir");
    std::filesystem::create_symlink(root / "gone", root / "dangling");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool regular;
    };
    const Folder folder = Folder::Open(root.Path() + "/");
    for (const Case& c :
         {Case{"file", true}, Case{"dir", false}, Case{"link-to-file", false}, Case{"link-to-dir", false},
          Case{"dangling", false}, Case{"missing", false}, Case{"fifo", false}}) {
        EXPECT_EQ(folder.HoldsRegularFile(c.name), c.regular) << c.name;
    }
}

}  // namespace
}  // namespace corvane::platform
