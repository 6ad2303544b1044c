// A trial of Google Highway against hand-written intrinsics: the AVX2
// kernel's single-byte Unicode2Ansi step (UTF-16 to code page 1251 through
// rows of 16 units) written with Highway, timed beside the kernel's own step
// on the same text. Built only where libhwy-dev is installed; the Highway
// side is compiled for AVX2.
//   build/bin/highway_trial [--benchmark_filter=REGEX]
// The text: CORVANE_CORPORA's ru-1251/utf16.txt (first 4 MB) when built,
// otherwise generated Russian-like text.
#include <benchmark/benchmark.h>
#include <hwy/highway.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "codepage/code_page_data.h"
#include "engine/simd/steps.h"

namespace {

namespace hn = hwy::HWY_NAMESPACE;
using corvane::engine::simd::PageTables;
using corvane::engine::simd::Progress;
using corvane::engine::simd::SingleByteRows;

// The same algorithm as the hand-written step, 16 units a vector.
Progress NarrowSingleByteHighway(const unsigned char* in, std::size_t size, unsigned char* out,
                                 const PageTables& tables) {
    // A vector may draw on at most six different rows of 16 units; one that needs more is left
    // unconverted for the caller.
    constexpr int kMostRows = 6;
    const hn::ScalableTag<std::uint16_t> d16;
    const hn::Repartition<std::uint8_t, decltype(d16)> d8;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<std::uint8_t, decltype(di16)> narrow;
    const std::size_t lanes = hn::Lanes(d16);
    const SingleByteRows& rows = *tables.rows;
    std::size_t i = 0;
    // Only whole vectors are taken, so a tail shorter than two bytes per lane stays unread and
    // shows in the returned count.
    while (size - i >= 2 * lanes) {
        auto units = hn::LoadU(d16, reinterpret_cast<const std::uint16_t*>(in + i));
        // Units up to 0x7F keep their value, so only larger ones are marked as left to look up.
        auto left = hn::Gt(units, hn::Set(d16, 0x7F));
        if (!hn::AllFalse(d16, left)) {
            // Computed once from the original units, because the loop below overwrites units with
            // results while it still compares rows. Unit 0x0431 is in row 0x43, column 1.
            const auto rowOf = hn::ShiftRight<4>(units);
            // The column in the low byte, 0x80 in the high byte: the lookup gives zero there.
            const auto columns = hn::BitCast(d8, hn::Or(hn::And(units, hn::Set(d16, 0x000F)), hn::Set(d16, 0x8000)));
            // Each pass takes the first unit still left, loads its row and settles every unit of
            // that row at once, so the number of passes is the number of distinct rows above 0x7F,
            // not of units.
            for (int used = 0; used < kMostRows && !hn::AllFalse(d16, left); ++used) {
                const auto at = static_cast<std::size_t>(hn::FindFirstTrue(d16, left));
                const unsigned unit = in[i + 2 * at] | in[i + 2 * at + 1] << 8;
                const auto same = hn::Eq(rowOf, hn::Set(d16, static_cast<std::uint16_t>(unit >> 4)));
                // For 0x0431 this is units[0x10][0x30], the start of 16 table bytes, of which
                // column 1 is wanted. The row is repeated in each 128-bit block because the byte
                // lookup works within blocks.
                const auto table = hn::LoadDup128(d8, &rows.units[unit >> 6][unit & 0x30]);
                units = hn::IfThenElse(same, hn::BitCast(d16, hn::TableLookupBytes(table, columns)), units);
                left = hn::AndNot(same, left);
            }
            // Leaves before the store and before i and out move, so the result points at the start
            // of the vector that was not converted.
            if (!hn::AllFalse(d16, left)) break;
        }
        // Each unit is now at most 0xFF, so the saturating narrowing from signed 16-bit lanes
        // changes no value.
        hn::StoreU(hn::DemoteTo(narrow, hn::BitCast(di16, units)), narrow, out);
        out += lanes;
        i += 2 * lanes;
    }
    return {i, out};
}

// Fills in only the rows member of PageTables, which is what the Highway step reads. The tables
// are built on the first call and kept for the life of the program.
const PageTables& Tables1251() {
    static const auto rows = [] {
        auto table = std::make_unique<SingleByteRows>();
        const auto& page = corvane::codepage::CodePageTables(1251);
        // Regroups the two-level table from blocks of 256 into blocks of 64: 0x0431 is read at
        // offset 0x31 of the block for 0x04 and stored at units[0x10][0x31].
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            table->units[unit >> 6][unit & 0x3F] =
                page.unicodeToSingleByte[std::size_t{page.unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF)];
        }
        return table;
    }();
    static const PageTables tables = [] {
        PageTables view;
        // A borrowed pointer: the static rows above owns the table and has to be initialised
        // first.
        view.rows = rows.get();
        return view;
    }();
    return tables;
}

const std::string& Text() {
    static const std::string text = [] {
        const char* folder = std::getenv("CORVANE_CORPORA");
        const char* home = std::getenv("HOME");
        const std::filesystem::path path =
            (folder != nullptr ? std::filesystem::path(folder)
                               : std::filesystem::path(home != nullptr ? home : ".") / ".cache/corvane/corpora") /
            "ru-1251/utf16.txt";
        std::string bytes(4 * 1000 * 1000, '\0');
        std::ifstream file(path, std::ios::binary);
        // Succeeds only if the full 4,000,000 bytes arrive. A missing or shorter file falls
        // through to the generator, which overwrites whatever was read.
        if (file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return bytes;
        std::mt19937 random(1);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // About one unit in six is a space; the rest are 0x430 to 0x44F, two rows, so a
            // generated vector needs at most two lookups.
            const unsigned unit = random() % 6 == 0 ? 0x20 : 0x430 + random() % 32;
            bytes[i] = static_cast<char>(unit & 0xFF);
            bytes[i + 1] = static_cast<char>(unit >> 8);
        }
        return bytes;
    }();
    return text;
}

// The step over the whole text; blocks it leaves are skipped (the plain loop's part).
void Run(benchmark::State& state, corvane::engine::simd::Step step) {
    const std::string& text = Text();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<unsigned char> output(text.size() + 64);
    std::size_t skipped = 0;
    for (auto _ : state) {
        std::size_t i = 0;
        unsigned char* out = output.data();
        // Reset for every iteration, so the counter describes one pass over the text and not their
        // sum.
        skipped = 0;
        // With at least 64 bytes remaining, the skip below cannot move i past the end and wrap the
        // unsigned subtraction.
        while (text.size() - i >= 64) {
            const Progress progress = step(in + i, text.size() - i, out, Tables1251());
            i += progress.read;
            out = progress.out;
            // A step that reads nothing would be offered the same bytes forever, so 64 bytes are
            // passed over without output.
            if (progress.read == 0) {
                i += 64;
                skipped += 64;
            }
        }
        benchmark::DoNotOptimize(out);
    }
    // The byte rate counts the whole text, skipped blocks included, so it has to be read together
    // with this share.
    state.counters["skipped_share"] = static_cast<double>(skipped) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with success and no rows where AVX2 is missing, since both steps need it.
    if (!corvane::engine::simd::Avx2Kernel().supported()) return 0;
    benchmark::RegisterBenchmark("NarrowSingleByte/ru-1251/hand-written-avx2", [](benchmark::State& state) {
        Run(state, corvane::engine::simd::Avx2Kernel().narrowSingleByte);
    });
    benchmark::RegisterBenchmark("NarrowSingleByte/ru-1251/highway-avx2",
                                 [](benchmark::State& state) { Run(state, NarrowSingleByteHighway); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
