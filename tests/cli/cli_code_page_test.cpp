/*
 * Runs the command line with different spellings of --code-page and checks which code page each
 * one selects, then checks what --list-code-pages prints. NamesByCodePage is the reference for
 * both halves: the conversion test tries its names, and the list test looks for them in the
 * printed table. Expected output is not stored but computed by calling ConvertBytes on the same
 * bytes the fixture wrote to in/bytes.txt, so the command line is measured against the engine.
 * Conversions go to out/bytes.txt under a temporary folder and are read back from there.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run_cli.h"
#include "codepage/code_page.h"
#include "engine/conversions.h"
#include "support/temp_folder.h"

namespace corvane::cli {
namespace {

using engine::ConvertBytes;
using engine::Operation;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The names each code page answers to, as Windows and iconv write them.
const std::map<unsigned, std::vector<std::string>>& NamesByCodePage() {
    // Built on the first call and shared from then on, so callers may keep references into it
    // while they loop. A new code page needs an entry here, or the size checks in the tests fail.
    static const std::map<unsigned, std::vector<std::string>> names = {
        {874, {"cp874", "windows-874"}},    {932, {"cp932", "shift_jis", "windows-31j"}},
        {936, {"cp936", "gbk", "gb2312"}},  {949, {"cp949", "uhc", "ks_c_5601-1987"}},
        {950, {"cp950", "big5"}},           {1250, {"cp1250", "windows-1250"}},
        {1251, {"cp1251", "windows-1251"}}, {1252, {"cp1252", "windows-1252"}},
        {1253, {"cp1253", "windows-1253"}}, {1254, {"cp1254", "windows-1254"}},
        {1255, {"cp1255", "windows-1255"}}, {1256, {"cp1256", "windows-1256"}},
        {1257, {"cp1257", "windows-1257"}}, {1258, {"cp1258", "windows-1258"}},
        {65001, {"utf-8", "cp65001"}},
    };
    return names;
}

// Changes ASCII letters only and ignores the locale, so digits, hyphens and underscores stay:
// "ks_c_5601-1987" becomes "KS_C_5601-1987".
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Every first letter upper-case: "Shift_Jis", "Windows-1252".
std::string Capitalised(std::string text) {
    // True when the next letter begins a word. Anything that is not a letter ends a word, digits
    // included, so "windows-31j" becomes "Windows-31J".
    bool start = true;
    for (char& c : text) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Both ranges are tested because the line above may just have made c upper-case. With the
        // lower-case range alone, the "W" of "Windows" would count as a separator and the "i"
        // would be raised too.
        start = !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
    }
    return text;
}

// in/bytes.txt holds every byte from 0x01 to 0xFF (plus a few double-byte
// lead/trail pairs), so a name taken for the wrong code page shows in the output.
class CliCodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(root_ / "in");
        std::filesystem::create_directory(root_ / "out");
        // The counter is an int, so it can reach 256 and end the loop. Zero is left out, which
        // gives 255 single bytes before the pairs are added.
        for (int byte = 1; byte < 256; ++byte) input_.push_back(static_cast<char>(byte));
        input_ += "\x82\xA0\x81\x40\xA4\x40\xB0\xA1\n";
        WriteFile(root_ / "in/bytes.txt", input_);
    }

    // Passed to Invocation so that the relative names in/bytes.txt and out lead into this folder.
    TempFolder root_;
    std::string input_;
};

TEST_F(CliCodePageTest, EveryNameOfEveryCodePageChoosesIt) {
    // Ties the table above to the program's own list: a code page added to only one of them stops
    // the test here, before any conversion.
    ASSERT_EQ(NamesByCodePage().size(), codepage::SupportedCodePages().size());
    for (const auto& [codePage, names] : NamesByCodePage()) {
        const std::string expected = ConvertBytes(Operation::Encode, input_, codePage);
        for (const std::string& name : names) {
            // Three spellings for each name, for example "cp932", "CP932" and "Cp932", must all
            // give the same bytes.
            for (const std::string& written : {name, Upper(name), Capitalised(name)}) {
                const Result result =
                    RunCli(Invocation({"--encode", "--code-page=" + written, "in/bytes.txt", "out"}, root_.Path()));
                EXPECT_EQ(result.exitCode, 0) << written << ": " << result.err;
                // The output file stays from one spelling to the next and would still hold the
                // right bytes if a run wrote nothing, so the exit status has to be checked along
                // with it.
                EXPECT_EQ(ReadFile(root_ / "out/bytes.txt"), expected) << written << " is not code page " << codePage;
            }
        }
    }
}

// The labels people type by habit, as the WHATWG Encoding Standard takes them.
TEST_F(CliCodePageTest, EncodingStandardLabelsChooseTheirCodePage) {
    // Several labels name an encoding other than the code page they choose: latin1 and us-ascii go
    // to 1252, iso-8859-9 to 1254, tis-620 to 874. Letter case varies from label to label as well.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"sjis", 932},      {"MS932", 932},         {"csShiftJIS", 932},
        {"shift-jis", 932}, {"euc-kr", 949},        {"KS_C_5601-1989", 949},
        {"x-gbk", 936},     {"GB2312", 936},        {"csbig5", 950},
        {"latin1", 1252},   {"ISO-8859-1", 1252},   {"us-ascii", 1252},
        {"tis-620", 874},   {"iso-8859-11", 874},   {"iso-8859-9", 1254},
        {"Latin5", 1254},   {"utf8", 65001},        {"unicode-1-1-utf-8", 65001},
        {"x-cp1250", 1250}, {"windows-1258", 1258},
    };
    for (const auto& [label, codePage] : cases) {
        const Result result =
            RunCli(Invocation({"--encode", "--code-page=" + label, "in/bytes.txt", "out"}, root_.Path()));
        EXPECT_EQ(result.exitCode, 0) << label << ": " << result.err;
        EXPECT_EQ(ReadFile(root_ / "out/bytes.txt"), ConvertBytes(Operation::Encode, input_, codePage))
            << label << " is not code page " << codePage;
    }
}

// Near misses must be refused, not repaired: blanks are not trimmed, a missing or extra hyphen is
// not forgiven, and "0x4e4" is refused although it is 1252 in hexadecimal (4*256 + 14*16 + 4).
TEST_F(CliCodePageTest, UnknownNamesAreUsageErrors) {
    // gb18030, iso-8859-2 and koi8-r are labels of the standard, but of encodings that are none of ours.
    for (const std::string name :
         {"", "cp", "cp437", "cp1259", "windows-1259", "windows1252", "cp 1252", " cp1252", "cp1252 ", "UTF_8", "big-5",
          "ks_c_5601", "windows-65001", "1252x", "0x4e4", "gb18030", "iso-8859-2", "koi8-r", "utf-16le"}) {
        // The name is an argument of its own here, not joined with "=", so the empty name is
        // covered as a separate empty argument.
        const Result result =
            RunCli(Invocation({"--decode", "--code-page", name, "in/bytes.txt", "out"}, root_.Path()));
        EXPECT_EQ(result.exitCode, 2) << name;
        EXPECT_EQ(result.err,
                  "corvane-cli: unknown code page \"" + name +
                      "\" (--list-code-pages lists them)\nTry 'corvane-cli --help' for more information.\n");
    }
    // One check after the loop is enough, because nothing deletes the file between runs: a single
    // run that wrote it would show.
    EXPECT_FALSE(std::filesystem::exists(root_ / "out/bytes.txt"));
}

// A newline at the end adds no extra element, but a blank line inside the text is kept as "".
// "a\n\nb\n" gives "a", "", "b", and the list test uses that "" to find the end of the table.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// One line per code page with its names; only the default's line is marked,
// with the variable that chose it.
TEST_F(CliCodePageTest, ListShowsEveryCodePageAndWhyTheDefault) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        unsigned defaultCodePage;
        std::string reason;
    };
    // Each case empties one more variable, which shows the order LC_ALL, LC_CTYPE, LANG and that
    // an empty value counts as not set. The language decides, not the ".UTF-8" suffix: ru_RU.UTF-8
    // gives 1251, not 65001.
    const std::vector<Case> cases = {
        {{{"LC_ALL", "ru_RU.UTF-8"}, {"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "el_GR.UTF-8"}},
         1251,
         "[default, from LC_ALL=ru_RU.UTF-8]"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "el_GR.UTF-8"}},
         932,
         "[default, from LC_CTYPE=ja_JP.UTF-8]"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "el_GR.UTF-8"}}, 1253, "[default, from LANG=el_GR.UTF-8]"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", ""}}, 1252, "[default: LC_ALL, LC_CTYPE and LANG are not set]"},
    };
    for (const Case& c : cases) {
        Invocation invocation({"--list-code-pages"});
        invocation.environment = c.environment;
        const Result result = RunCli(invocation);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::vector<std::string> lines = Lines(result.out);
        lines.resize(std::find(lines.begin(), lines.end(), "") - lines.begin());  // the table, before the labels
        ASSERT_EQ(lines.size(), NamesByCodePage().size() + 1) << result.out;      // a heading, then the code pages
        std::size_t marked = 0;
        for (const auto& [codePage, names] : NamesByCodePage()) {
            // The blank closes the number, so a longer number that begins with the same digits
            // cannot match.
            const std::string start = std::to_string(codePage) + " ";
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&start](const std::string& text) { return text.starts_with(start); });
            // Has to stop the test, since the checks below dereference line.
            ASSERT_NE(line, lines.end()) << codePage << " missing in\n" << result.out;
            for (const std::string& name : names) EXPECT_NE(line->find(name), std::string::npos) << *line;
            // The bracket is left open in the search text because the mark goes on in two ways,
            // "[default, from ..." and "[default: ...".
            const bool isMarked = line->find("[default") != std::string::npos;
            marked += isMarked ? 1 : 0;
            EXPECT_EQ(isMarked, codePage == c.defaultCodePage) << *line;
            if (codePage == c.defaultCodePage) {
                EXPECT_TRUE(line->ends_with(c.reason)) << *line;
            }
        }
        EXPECT_EQ(marked, 1u) << result.out;
    }
}

// Below the table, every label of the standard with its code page, and what
// the standard's decoder reads differently where it does.
TEST(CliCodePageList, ShowsTheStandardsLabelsAndWhereTheyDiffer) {
    const Result result = RunCli(Invocation({"--list-code-pages"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The cut keeps both newlines, so even the first label line has a "\n" in front of it for the
    // search below to match.
    const std::string labels = result.out.substr(result.out.find("\n\n"));
    // A start that ends in "\n" must match the whole line, one that ends in a comma only its
    // beginning. An empty second text means that no "differs:" line may follow. The 27 for 1252 is
    // the 32 bytes from 80 to 9F less the five that code page leaves unassigned: 81, 8D, 8F, 90
    // and 9D.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"932    csshiftjis, ms932, ms_kanji, shift-jis, shift_jis, sjis, windows-31j, x-sjis\n",
         "differs: bytes A0 FD-FF are errors under the standard, characters in 932\n"},
        {"1252   ansi_x3.4-1968, ascii, cp1252,",
         "C1 controls at 80-9F, 27 of which 1252 reads as letters and signs\n"},
        {"949    cseuckr,", "differs: bytes 80 FF are errors under the standard, characters in 949\n"},
        {"950    big5,", "Big5-HKSCS"},
        {"65001  unicode-1-1-utf-8, unicode11utf8, unicode20utf8, utf-8, utf8, x-unicode20utf8\n", ""},
    };
    for (const auto& [start, difference] : cases) {
        const std::size_t at = labels.find("\n" + start);
        ASSERT_NE(at, std::string::npos) << start << " missing in\n" << labels;
        // The code page's line and the "differs:" line under it, if any.
        const std::size_t lineEnd = labels.find('\n', at + 1);
        // May be npos when the entry is the last line; substr below then simply stops at the end
        // of the text.
        const std::size_t nextEnd = labels.find('\n', lineEnd + 1);
        std::string entry = labels.substr(at + 1, lineEnd - at);
        // Seven blanks fill the number column ("932" and four blanks, "65001" and two), so a line
        // that begins with them still belongs to the code page above it.
        if (labels.compare(lineEnd + 1, 7, "       ") == 0) entry += labels.substr(lineEnd + 1, nextEnd - lineEnd);
        if (difference.empty()) {
            EXPECT_THAT(entry, ::testing::Not(::testing::HasSubstr("differs:"))) << entry;
        } else {
            EXPECT_THAT(entry, ::testing::HasSubstr(difference)) << entry;
        }
    }
}

}  // namespace
}  // namespace corvane::cli
