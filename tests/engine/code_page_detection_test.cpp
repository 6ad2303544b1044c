// Code-page detection: how often it is right on real text of every code page
// cut into files of several sizes (the table it prints), and what it makes of
// files that are no text in a code page or too short to tell.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "engine/code_page_detection.h"
#include "engine/conversions.h"
#include "platform/file_io.h"
#include "platform/folder.h"
#include "support/fault_injector.h"
#include "support/real_text.h"
#include "support/temp_folder.h"

namespace corvane::engine {
namespace {

using Kind = Detection::Kind;
using testing::RealTextSlice;

constexpr std::size_t kCutSizes[] = {200, 500, 1000, 2000, 4000, 8000};

// Files of whole lines, each at least size bytes, cut one after another from
// text; a rest shorter than size is dropped unless it is all there is.
std::vector<std::string> Cuts(const std::string& text, std::size_t size) {
    std::vector<std::string> cuts;
    std::string cut;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        cut.append(text, start, end - start);
        start = end;
        if (cut.size() >= size) cuts.push_back(std::move(cut)), cut.clear();
    }
    if (cuts.empty() && !cut.empty()) cuts.push_back(cut);
    return cuts;
}

std::vector<std::string> AllCuts(const std::string& text) {
    std::vector<std::string> all;
    for (const std::size_t size : kCutSizes) {
        std::vector<std::string> cuts = Cuts(text, size);
        all.insert(all.end(), cuts.begin(), cuts.end());
    }
    return all;
}

bool IsUtf8(const std::string& bytes) {
    return !codepage::CheckLossless(codepage::StrictDirection::CodePageToUtf8, codepage::kUtf8CodePage, bytes);
}

std::string WithoutHighBytes(std::string text) {
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return text;
}

// A file and the text a right answer gives: its own conversion to UTF-8, or
// the bytes themselves for a file that needs none (none: no answer is right).
struct Sample {
    std::string bytes;
    std::optional<std::string> text;
};

struct Row {
    std::string label;
    std::vector<Sample> samples;
};

// bytes from one charset to another, with glibc's iconv.
std::string Iconv(const char* from, const char* to, const std::string& bytes) {
    const iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + to);
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* put = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(converter, &in, &inLeft, &put, &outLeft);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("iconv to ") + to + " failed");
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<Row> AccuracyRows() {
    std::vector<Row> rows;
    Row utf8{"UTF-8 (every slice)", {}};
    Row ascii{"ASCII", {}};
    Row mixed{"mixed scripts", {}};
    for (const RealTextSlice& slice : testing::RealTextSlices()) {
        const std::string language = slice.name.substr(0, slice.name.find('-'));
        Row row{language + " " + std::to_string(slice.codePage), {}};
        for (std::string& cut : AllCuts(slice.File("ansi.txt"))) {
            std::string text = ConvertBytes(Operation::Encode, cut, slice.codePage);
            row.samples.push_back({std::move(cut), std::move(text)});
        }
        rows.push_back(std::move(row));
        for (std::string& cut : AllCuts(slice.File("utf8.txt"))) utf8.samples.push_back({cut, cut});
        for (std::string& cut : AllCuts(slice.File("mixed.utf8.txt"))) {
            mixed.samples.push_back({cut, IsUtf8(cut) ? std::optional<std::string>(cut) : std::nullopt});
        }
        constexpr unsigned kLatinScript[] = {1250, 1252, 1254, 1257, 1258};
        if (std::find(std::begin(kLatinScript), std::end(kLatinScript), slice.codePage) != std::end(kLatinScript)) {
            for (std::string& cut : AllCuts(WithoutHighBytes(slice.File("utf8.txt"))))
                ascii.samples.push_back({cut, cut});
        }
    }
    rows.push_back(std::move(utf8));
    rows.push_back(std::move(ascii));
    rows.push_back(std::move(mixed));
    return rows;
}

// The same text in charsets that uchardet knows: some of them ours under
// another name, most read differently by every code page here.
std::vector<Row> ForeignRows() {
    const std::pair<const char*, const char*> kForeign[] = {
        {"pl-1250", "ISO-8859-2"},  {"pl-1250", "CP852"},       {"el-1253", "ISO-8859-7"}, {"lt-1257", "ISO-8859-13"},
        {"de-1252", "ISO-8859-15"}, {"fr-1252", "ISO-8859-15"}, {"de-1252", "CP850"},      {"tr-1254", "ISO-8859-9"},
        {"ru-1251", "KOI8-R"},      {"ru-1251", "ISO-8859-5"},  {"ru-1251", "CP866"},      {"he-1255", "ISO-8859-8"},
        {"ar-1256", "ISO-8859-6"},  {"ja-932", "EUC-JP"},       {"zh-936", "GB18030"},     {"ko-949", "EUC-KR"},
        {"zh-950", "BIG5-HKSCS"},   {"th-874", "TIS-620"},
    };
    std::vector<Row> rows;
    for (const auto& [slice, charset] : kForeign) {
        const std::string bytes = Iconv("UTF-8", (std::string(charset) + "//TRANSLIT").c_str(),
                                        testing::ReadFile(testing::RealTextFolder() + "/" + slice + "/utf8.txt"));
        Row row{std::string(slice).substr(0, std::string(slice).find('-')) + " " + charset, {}};
        for (std::string& cut : AllCuts(bytes)) {
            std::string text = Iconv(charset, "UTF-8", cut);
            row.samples.push_back({std::move(cut), std::move(text)});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

enum class Verdict { Right, Wrong, Unsure };

// Right: the file is converted as its own charset converts it, or left
// alone when it needs no conversion.
Verdict Judge(const Sample& sample, const Detection& detection) {
    switch (detection.kind) {
        case Kind::Unsure:
            return Verdict::Unsure;
        case Kind::Utf8OrAscii:
            return sample.text == sample.bytes ? Verdict::Right : Verdict::Wrong;
        case Kind::CodePage:
            return sample.text == ConvertBytes(Operation::Encode, sample.bytes, detection.codePage) ? Verdict::Right
                                                                                                    : Verdict::Wrong;
    }
    return Verdict::Wrong;
}

struct Counts {
    int right = 0;
    int wrong = 0;
    int unsure = 0;
    int Total() const { return right + wrong + unsure; }
    void Add(Verdict verdict) { ++(verdict == Verdict::Right ? right : verdict == Verdict::Wrong ? wrong : unsure); }
};

class CodePageDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CodePageDetectionAvailable()) GTEST_SKIP() << "no code-page detection in this build";
    }
};

// Prints a row per entry of rows (files, right, wrong, unsure) and their
// totals; checks on the way that no page the bytes contradict is named and
// that files needing no conversion are left alone.
struct Table {
    Counts all;
    Counts converted;  // the files whose text differs from their bytes
};

Table Tabulate(const std::vector<Row>& rows) {
    Table table;
    std::printf("%-22s %6s %6s %6s %6s\n", "files", "count", "right", "wrong", "unsure");
    for (const Row& row : rows) {
        Counts counts;
        for (const Sample& sample : row.samples) {
            const Detection detection = DetectCodePage(sample.bytes, true);
            const Verdict verdict = Judge(sample, detection);
            counts.Add(verdict);
            table.all.Add(verdict);
            if (sample.text != sample.bytes) table.converted.Add(verdict);
            if (verdict == Verdict::Wrong) {
                std::printf("  wrong: %s, %zu bytes, taken for code page %u\n", row.label.c_str(), sample.bytes.size(),
                            detection.codePage);
            }
            if (detection.kind == Kind::CodePage) {
                EXPECT_FALSE(codepage::CheckLossless(codepage::StrictDirection::CodePageToUtf8, detection.codePage,
                                                     sample.bytes))
                    << row.label << ": a page its bytes contradict";
            }
            if (sample.text == sample.bytes) {
                EXPECT_EQ(verdict, Verdict::Right) << row.label << ": nothing to convert";
            }
        }
        std::printf("%-22s %6d %6d %6d %6d\n", row.label.c_str(), counts.Total(), counts.right, counts.wrong,
                    counts.unsure);
    }
    std::printf("%-22s %6d %6d %6d %6d\n", "all", table.all.Total(), table.all.right, table.all.wrong,
                table.all.unsure);
    std::printf("%-22s %6d %6d %6d %6d\n", "  of them to convert", table.converted.Total(), table.converted.right,
                table.converted.wrong, table.converted.unsure);
    return table;
}

// What other choices of the least number of bytes outside ASCII would give.
void PrintThresholds(const std::vector<Row>& rows) {
    std::printf("\n%-22s %6s %6s %6s   (chosen: %zu)\n", "bytes outside ASCII", "right", "wrong", "unsure",
                kDetectionMinimumHighBytes);
    for (const std::size_t least : {1, 4, 8, 16, 64}) {
        Counts counts;
        for (const Row& row : rows) {
            for (const Sample& sample : row.samples)
                counts.Add(Judge(sample, DetectCodePage(sample.bytes, true, least)));
        }
        std::printf("at least %-13zu %6d %6d %6d\n", least, counts.right, counts.wrong, counts.unsure);
    }
}

// The measured table over the real-text slices of every code page, cut into
// files of a few hundred bytes to 8 KB, with UTF-8, ASCII and mixed-script
// files.
TEST_F(CodePageDetectionTest, RealTextIsDetectedWithAtMostOnePercentWrong) {
    const std::vector<Row> rows = AccuracyRows();
    const Table table = Tabulate(rows);
    EXPECT_LE(table.all.wrong * 100, table.all.Total());
    EXPECT_LE(table.converted.wrong * 100, table.converted.Total());
    PrintThresholds(rows);
}

// The same text in other charsets: converted only where a code page here
// reads them alike, otherwise skipped, at most 1 % wrong.
TEST_F(CodePageDetectionTest, TextInOtherCharsetsIsSkippedOrReadAlike) {
    const std::vector<Row> rows = ForeignRows();
    const Table table = Tabulate(rows);
    EXPECT_LE(table.all.wrong * 100, table.all.Total());
    PrintThresholds(rows);
}

std::string SliceFile(const std::string& name, const std::string& file) {
    return testing::ReadFile(testing::RealTextFolder() + "/" + name + "/" + file);
}

// The first whole lines of text, at least size bytes.
std::string Head(const std::string& text, std::size_t size) { return Cuts(text, size).front(); }

// Shift-JIS text up to and with the lead byte of a character at or after size.
std::string CutWithinCharacter(const std::string& text, std::size_t size) {
    std::size_t i = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(text.at(i));
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        if (lead && i >= size) return text.substr(0, i + 1);
        i += lead ? 2 : 1;
    }
}

struct HostileCase {
    std::string label;
    std::string bytes;
    bool complete;
    Kind kind;
    unsigned codePage;   // Kind::CodePage
    std::string reason;  // Kind::Unsure: the start of the reason
};

std::vector<HostileCase> HostileCases() {
    const std::string russian = SliceFile("ru-1251", "utf8.txt");
    const std::string greek = Head(SliceFile("el-1253", "utf8.txt"), 2000);
    const std::string chinese = Head(SliceFile("zh-936", "utf8.txt"), 2000);
    const std::string japanese = SliceFile("ja-932", "ansi.txt");
    std::string latin1WithCjk = Head(SliceFile("de-1252", "ansi.txt"), 1000);
    latin1WithCjk.insert(latin1WithCjk.find('\n') + 1, "\xD6\xD0\n");
    std::string binary =
        "\x7F"
        "ELF\x02\x01\x01";
    for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    return {
        {"empty", "", true, Kind::Utf8OrAscii, 0, ""},
        {"OK", "OK\n", true, Kind::Utf8OrAscii, 0, ""},
        {"ASCII with terminal escapes", "\x1B[31mred\x1B[0m and ~{braces}\n", true, Kind::Utf8OrAscii, 0, ""},
        {"one accented word in 1252", "caf\xE9\n", true, Kind::Unsure, 0, "cannot tell its code page"},
        {"one accented word in UTF-8", "caf\xC3\xA9\n", true, Kind::Utf8OrAscii, 0, ""},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + russian, true, Kind::Utf8OrAscii, 0, ""},
        {"binary", binary, true, Kind::Unsure, 0, "cannot tell its code page (it holds zero bytes)"},
        {"UTF-16 with a mark", "\xFF\xFE" + SliceFile("ru-1251", "utf16.txt"), true, Kind::Unsure, 0,
         "found UTF-16, not one of"},
        {"UTF-16 without a mark", SliceFile("ru-1251", "utf16.txt"), true, Kind::Unsure, 0,
         "cannot tell its code page (it holds zero bytes)"},
        {"Latin-1 but for one CJK byte pair", latin1WithCjk, true, Kind::CodePage, 1252, ""},
        {"KOI8-R", Iconv("UTF-8", "KOI8-R//TRANSLIT", russian), true, Kind::Unsure, 0, "found KOI8-R, not one of"},
        {"ISO-8859-7 with letters where 1253 has others", Iconv("UTF-8", "ISO-8859-7//TRANSLIT", greek), true,
         Kind::Unsure, 0, "found WINDOWS-1253, but byte B6 at"},
        {"GB18030 beyond GBK", Iconv("UTF-8", "GB18030", chinese + "\xF0\xA0\x80\x80\n"), true, Kind::Unsure, 0,
         "found GB18030, but"},
        {"ISO-2022-JP", Iconv("SHIFT_JIS", "ISO-2022-JP", Head(japanese, 1000)), true, Kind::Unsure, 0,
         "found ISO-2022-JP, not one of"},
        {"a prefix cut within a character", CutWithinCharacter(japanese, 4000), false, Kind::CodePage, 932, ""},
        {"a whole file cut within a character", CutWithinCharacter(japanese, 4000), true, Kind::Unsure, 0,
         "found SHIFT_JIS, but"},
        {"UTF-8 with a line in 1252", SliceFile("utf8-65001", "mixed.utf8.txt"), true, Kind::Unsure, 0,
         "mostly UTF-8, but ill-formed UTF-8 at byte"},
    };
}

TEST_F(CodePageDetectionTest, HostileFilesAreLeftAloneOrSkippedWithTheirReason) {
    for (const HostileCase& test : HostileCases()) {
        SCOPED_TRACE(test.label);
        const Detection detection = DetectCodePage(test.bytes, test.complete);
        EXPECT_EQ(detection.kind, test.kind) << detection.reason;
        if (test.kind == Kind::CodePage) {
            EXPECT_EQ(detection.codePage, test.codePage);
        }
        if (test.kind == Kind::Unsure) {
            EXPECT_TRUE(detection.reason.starts_with(test.reason)) << detection.reason;
        }
    }
}

// A file of any size: only the first kDetectionPrefixSize bytes are read
// (the zero bytes after them would make it unsure), and the file is left at
// its start.
TEST_F(CodePageDetectionTest, AHugeFileIsDetectedFromItsFirstBytes) {
    const testing::TempFolder folder;
    const std::string path = folder / "huge.txt";
    std::string text;
    while (text.size() < kDetectionPrefixSize) text += SliceFile("ru-1251", "ansi.txt");
    testing::WriteFile(path, text);
    ASSERT_EQ(truncate(path.c_str(), 1LL << 30), 0);  // 1 GiB, its end a hole of zero bytes

    platform::InputFile input(platform::Folder::Open(folder.Path() + "/"), "huge.txt");
    const testing::ScopedFaultInjector calls;
    const Detection detection = DetectCodePage(input);
    EXPECT_EQ(detection.kind, Kind::CodePage) << detection.reason;
    EXPECT_EQ(detection.codePage, 1251u);
    EXPECT_LE(calls.Count(platform::internal::Call::Read), 2);
    std::string start(16, '\0');
    ASSERT_EQ(input.Read(start.data(), start.size()), start.size());
    EXPECT_EQ(start, text.substr(0, start.size()));
}

TEST_F(CodePageDetectionTest, AFileBarelyLargerThanThePrefixIsNotFaultedForItsCutCharacter) {
    const testing::TempFolder folder;
    std::string text;
    const std::string japanese = SliceFile("ja-932", "ansi.txt");
    while (text.size() < kDetectionPrefixSize) text += japanese;
    // A double-byte character straddles the end of the prefix.
    std::size_t lead = kDetectionPrefixSize - 1;
    while (static_cast<unsigned char>(text[lead]) < 0x81) --lead;
    text = text.substr(lead - (kDetectionPrefixSize - 1));
    ASSERT_GE(static_cast<unsigned char>(text[kDetectionPrefixSize - 1]), 0x81);
    testing::WriteFile(folder / "a.txt", text);
    platform::InputFile input(platform::Folder::Open(folder.Path() + "/"), "a.txt");
    const Detection detection = DetectCodePage(input);
    EXPECT_EQ(detection.kind, Kind::CodePage) << detection.reason;
    EXPECT_EQ(detection.codePage, 932u);
}

}  // namespace
}  // namespace corvane::engine
