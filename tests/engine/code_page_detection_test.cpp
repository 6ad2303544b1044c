// Code-page detection: how often it is right on real text of every code page
// cut into files of several sizes (the table it prints), and what it makes of
// files that are no text in a code page or too short to tell.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "engine/code_page_detection.h"
#include "engine/conversions.h"
#include "platform/file_io.h"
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

// A file and what a right answer is: its code page (0: nothing to convert,
// being UTF-8 or ASCII; none: no code page converts it right).
struct Sample {
    std::string bytes;
    std::optional<unsigned> codePage;
};

struct Row {
    std::string label;
    std::vector<Sample> samples;
};

std::vector<Row> AccuracyRows() {
    std::vector<Row> rows;
    Row utf8{"UTF-8 (every slice)", {}};
    Row ascii{"ASCII", {}};
    Row mixed{"mixed scripts", {}};
    for (const RealTextSlice& slice : testing::RealTextSlices()) {
        const std::string language = slice.name.substr(0, slice.name.find('-'));
        const bool legacy = slice.codePage != codepage::kUtf8CodePage;
        Row row{language + " " + std::to_string(slice.codePage), {}};
        for (std::string& cut : AllCuts(slice.File("ansi.txt")))
            row.samples.push_back({std::move(cut), legacy ? slice.codePage : 0});
        rows.push_back(std::move(row));
        for (std::string& cut : AllCuts(slice.File("utf8.txt"))) utf8.samples.push_back({std::move(cut), 0});
        for (std::string& cut : AllCuts(slice.File("mixed.utf8.txt"))) {
            const bool utf8Text = IsUtf8(cut);
            mixed.samples.push_back({std::move(cut), utf8Text ? std::optional<unsigned>(0) : std::nullopt});
        }
        constexpr unsigned kLatinScript[] = {1250, 1252, 1254, 1257, 1258};
        if (std::find(std::begin(kLatinScript), std::end(kLatinScript), slice.codePage) != std::end(kLatinScript)) {
            for (std::string& cut : AllCuts(WithoutHighBytes(slice.File("utf8.txt"))))
                ascii.samples.push_back({std::move(cut), 0});
        }
    }
    rows.push_back(std::move(utf8));
    rows.push_back(std::move(ascii));
    rows.push_back(std::move(mixed));
    return rows;
}

enum class Verdict { Right, Wrong, Unsure };

// Right: the file is converted as its own code page converts it, or left
// alone when it needs no conversion.
Verdict Judge(const Sample& sample, const Detection& detection) {
    switch (detection.kind) {
        case Kind::Unsure:
            return Verdict::Unsure;
        case Kind::Utf8OrAscii:
            return sample.codePage == 0u ? Verdict::Right : Verdict::Wrong;
        case Kind::CodePage:
            if (!sample.codePage || *sample.codePage == 0) return Verdict::Wrong;
            return ConvertBytes(Operation::Encode, sample.bytes, detection.codePage) ==
                           ConvertBytes(Operation::Encode, sample.bytes, *sample.codePage)
                       ? Verdict::Right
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

// The measured table: per slice and for UTF-8, ASCII and mixed-script files,
// how many files were detected right, wrong, and left unsure, at the chosen
// least number of bytes outside ASCII, and the totals at other choices.
TEST_F(CodePageDetectionTest, RealTextIsDetectedWithAtMostOnePercentWrong) {
    const std::vector<Row> rows = AccuracyRows();
    Counts total;
    Counts legacy;  // the files in a code page
    std::printf("%-22s %6s %6s %6s %6s\n", "files", "count", "right", "wrong", "unsure");
    for (const Row& row : rows) {
        Counts counts;
        for (const Sample& sample : row.samples) {
            const Detection detection = DetectCodePage(sample.bytes, true);
            const Verdict verdict = Judge(sample, detection);
            counts.Add(verdict);
            if (sample.codePage.value_or(0) != 0) legacy.Add(verdict);
            if (verdict == Verdict::Wrong) {
                std::printf("  wrong in %s (%zu bytes): kind %d, code page %u\n", row.label.c_str(),
                            sample.bytes.size(), static_cast<int>(detection.kind), detection.codePage);
            }
            if (detection.kind == Kind::CodePage) {
                // A page the bytes contradict is never named.
                EXPECT_FALSE(codepage::CheckLossless(codepage::StrictDirection::CodePageToUtf8, detection.codePage,
                                                     sample.bytes))
                    << row.label;
            }
            if (sample.codePage == 0u) {
                EXPECT_EQ(verdict, Verdict::Right) << row.label << ": UTF-8 or ASCII";
            }
        }
        std::printf("%-22s %6d %6d %6d %6d\n", row.label.c_str(), counts.Total(), counts.right, counts.wrong,
                    counts.unsure);
        total.right += counts.right;
        total.wrong += counts.wrong;
        total.unsure += counts.unsure;
    }
    std::printf("%-22s %6d %6d %6d %6d  (at least %zu bytes outside ASCII)\n", "all", total.Total(), total.right,
                total.wrong, total.unsure, kDetectionMinimumHighBytes);
    std::printf("%-22s %6d %6d %6d %6d\n", "  of them in a page", legacy.Total(), legacy.right, legacy.wrong,
                legacy.unsure);
    EXPECT_LE(total.wrong * 100, total.Total());
    EXPECT_LE(legacy.wrong * 100, legacy.Total());

    std::printf("\n%-22s %6s %6s %6s\n", "bytes outside ASCII", "right", "wrong", "unsure");
    for (const std::size_t least : {1, 2, 4, 8, 16, 32, 64}) {
        Counts counts;
        for (const Row& row : rows) {
            for (const Sample& sample : row.samples)
                counts.Add(Judge(sample, DetectCodePage(sample.bytes, true, least)));
        }
        std::printf("at least %-13zu %6d %6d %6d\n", least, counts.right, counts.wrong, counts.unsure);
    }
}

}  // namespace
}  // namespace corvane::engine
