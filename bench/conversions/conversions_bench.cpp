// Throughput of the three conversions in memory, per kernel, in bytes of input
// per second, converting the way a file is converted: pieces of kPieceSize into
// one reused output buffer.
//   build/bin/conversions_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
// Rows: Copy/memcpy (the ceiling: the same pieces copied), then for every
// corpus that bench/corpora/make_corpora.sh built and every kernel this
// processor runs, OPERATION/NAME-CODEPAGE/KERNEL on a slice of the corpus
// file, then random bytes, the input no kernel may be slow on.
// CORVANE_CORPORA names the corpus folder (default ~/.cache/corvane/corpora),
// CORVANE_BENCH_SLICE_MB the slice read from each file (default 16).
// After the rows, a table gives every row against its target (the median
// where rows are repeated) and its ratio to the plain kernel of the same row.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codepage/code_page_data.h"
#include "engine/conversions.h"
#include "engine/file_conversion.h"
#include "support/test_data.h"

namespace {

using corvane::engine::Kernel;
using corvane::engine::Operation;
using corvane::engine::StreamConverter;

struct OperationInput {
    Operation operation;
    const char* name;
    const char* file;  // of the corpus folder
};

constexpr OperationInput kOperations[] = {
    {Operation::Decode, "Decode", "utf8.txt"},
    {Operation::Encode, "Encode", "ansi.txt"},
    {Operation::Unicode2Ansi, "Unicode2Ansi", "utf16.txt"},
};

std::filesystem::path CorporaFolder() {
    if (const char* folder = std::getenv("CORVANE_CORPORA")) return folder;
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) return std::filesystem::path(cache) / "corvane/corpora";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".cache/corvane/corpora";
}

std::size_t SliceSize() {
    const char* megabytes = std::getenv("CORVANE_BENCH_SLICE_MB");
    return (megabytes != nullptr ? std::strtoul(megabytes, nullptr, 10) : 16) * 1000 * 1000;
}

// The start of a corpus file up to its last line end within `size` bytes, so
// the slice holds whole characters. A line feed byte is always a line end in
// the code pages' text, and a 0A 00 unit at an even offset in UTF-16LE.
std::string ReadSlice(const std::filesystem::path& path, std::size_t size, bool utf16) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    for (std::size_t end = bytes.size(); end > 0; --end) {
        const bool lineEnd = utf16 ? (end % 2 == 0 && end >= 2 && bytes[end - 2] == '\n' && bytes[end - 1] == '\0')
                                   : bytes[end - 1] == '\n';
        if (lineEnd) {
            bytes.resize(end);
            return bytes;
        }
    }
    return bytes;
}

struct CorpusFile {
    std::string label;  // NAME-CODEPAGE
    unsigned codePage;
    std::filesystem::path folder;
};

std::vector<CorpusFile> ListCorpora(const std::filesystem::path& folder) {
    std::ifstream list(folder / "corpora.txt");
    std::vector<CorpusFile> corpora;
    std::string name;
    unsigned codePage = 0;
    while (list >> name >> codePage) {
        const std::string label = name + "-" + std::to_string(codePage);
        corpora.push_back({label, codePage, folder / label});
    }
    return corpora;
}

// One corpus input in memory at a time: the rows run corpus by corpus, and
// all of them at once would take most of a gigabyte.
const std::string& LoadInput(const CorpusFile& corpus, const OperationInput& operation) {
    static std::filesystem::path loadedPath;
    static std::string loaded;
    const std::filesystem::path path = corpus.folder / operation.file;
    if (path != loadedPath) {
        loaded = ReadSlice(path, SliceSize(), operation.operation == Operation::Unicode2Ansi);
        loadedPath = path;
    }
    return loaded;
}

const std::string& RandomInput() {
    static const std::string bytes = [] {
        std::mt19937 random(4);
        return corvane::testing::RandomBytes(random, SliceSize());
    }();
    return bytes;
}

void Convert(benchmark::State& state, std::string_view input, Operation operation, unsigned codePage, Kernel kernel) {
    const std::size_t piece = corvane::engine::kPieceSize;
    std::vector<char> output(StreamConverter::MaxOutputSize(piece));
    for (auto _ : state) {
        StreamConverter converter(operation, codePage, kernel);
        for (std::size_t offset = 0; offset < input.size(); offset += piece) {
            converter.Convert(input.substr(offset, piece), output.data());
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        converter.Finish(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void CopyPieces(benchmark::State& state) {
    const std::size_t piece = corvane::engine::kPieceSize;
    const std::string_view input = RandomInput();
    std::vector<char> output(piece);
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < input.size(); offset += piece) {
            const std::string_view chunk = input.substr(offset, piece);
            std::memcpy(output.data(), chunk.data(), chunk.size());
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

std::string RowName(const OperationInput& operation, const std::string& label, Kernel kernel) {
    return std::string(operation.name) + "/" + label + "/" + std::string(corvane::engine::KernelName(kernel));
}

void RegisterCorpora(const std::vector<CorpusFile>& corpora) {
    for (const CorpusFile& corpus : corpora) {
        for (const OperationInput& operation : kOperations) {
            for (const Kernel kernel : corvane::engine::AvailableKernels()) {
                benchmark::RegisterBenchmark(RowName(operation, corpus.label, kernel).c_str(),
                                             [corpus, operation, kernel](benchmark::State& state) {
                                                 Convert(state, LoadInput(corpus, operation), operation.operation,
                                                         corpus.codePage, kernel);
                                             });
            }
        }
    }
}

void RegisterRandomBytes() {
    for (const unsigned codePage : {1252U, 932U}) {
        const std::string label = "random-" + std::to_string(codePage);
        for (const OperationInput& operation : kOperations) {
            for (const Kernel kernel : corvane::engine::AvailableKernels()) {
                benchmark::RegisterBenchmark(RowName(operation, label, kernel).c_str(),
                                             [operation, codePage, kernel](benchmark::State& state) {
                                                 Convert(state, RandomInput(), operation.operation, codePage, kernel);
                                             });
            }
        }
    }
}

// Rates in bytes per second by row name, the median where rows are repeated.
class RateCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.str();
            if (median || rates.count(name) == 0) rates[name] = rate->second.value;
        }
    }
    std::map<std::string, double> rates;
};

struct Target {
    std::optional<double> gigabytes;  // at least this many GB/s; none: at least the plain kernel
    bool asked;                       // false: only the ratio to plain is shown
};

// What each kernel is asked to reach on real text: at least the plain
// kernel everywhere, and these rates.
Target TargetFor(Operation operation, const std::string& label, unsigned codePage, Kernel kernel) {
    if (label.rfind("random", 0) == 0) return {std::nullopt, false};
    const bool doubleByte = corvane::codepage::CodePageTables(codePage).maxCharSize == 2;
    switch (kernel) {
        case Kernel::Sse:
            return {std::nullopt, true};
        case Kernel::Avx2:
            if (!doubleByte) return {2.5, true};
            return {operation == Operation::Unicode2Ansi ? 3.0 : 1.5, true};
        case Kernel::Avx512:
            if (doubleByte) {
                switch (operation) {
                    case Operation::Decode:
                        return {2.5, true};
                    case Operation::Encode:
                        return {2.0, true};
                    case Operation::Unicode2Ansi:
                        return {4.0, true};
                }
            }
            if (label.rfind("vi-", 0) == 0 && operation == Operation::Decode) return {3.0, true};
            return {std::nullopt, true};
        default:
            return {std::nullopt, false};
    }
}

void PrintAgainstTargets(const std::map<std::string, double>& rates, const std::vector<CorpusFile>& corpora) {
    std::vector<std::pair<std::string, unsigned>> labels;
    for (const CorpusFile& corpus : corpora) labels.emplace_back(corpus.label, corpus.codePage);
    labels.emplace_back("random-1252", 1252);
    labels.emplace_back("random-932", 932);
    std::cout << "\nAgainst targets (GB/s; x: ratio to plain on the same row)\n";
    int missed = 0;
    for (const auto& [label, codePage] : labels) {
        for (const OperationInput& operation : kOperations) {
            const auto plain = rates.find(RowName(operation, label, Kernel::Plain));
            if (plain == rates.end()) continue;
            for (const Kernel kernel : corvane::engine::AvailableKernels()) {
                const auto rate = rates.find(RowName(operation, label, kernel));
                if (rate == rates.end()) continue;
                const double gigabytes = rate->second / 1e9;
                const Target target = TargetFor(operation.operation, label, codePage, kernel);
                std::cout << std::left << std::setw(34) << RowName(operation, label, kernel) << std::right << std::fixed
                          << std::setprecision(2) << std::setw(7) << gigabytes << std::setw(7)
                          << rate->second / plain->second << "x";
                if (target.asked) {
                    const bool met =
                        rate->second >= plain->second && (!target.gigabytes || gigabytes >= *target.gigabytes);
                    std::cout << "   target "
                              << (target.gigabytes ? ">= " + std::to_string(*target.gigabytes).substr(0, 4) + ", plain"
                                                   : std::string(">= plain"))
                              << (met ? "  met" : "  MISSED");
                    missed += met ? 0 : 1;
                }
                std::cout << "\n";
            }
        }
    }
    std::cout << missed << " target(s) missed\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorporaFolder();
    const std::vector<CorpusFile> corpora = ListCorpora(folder);
    if (corpora.empty()) {
        std::cerr << "No corpora in " << folder.string()
                  << " (bench/corpora/make_corpora.sh builds them); timing random bytes only.\n";
    }
    benchmark::RegisterBenchmark("Copy/memcpy", CopyPieces);
    RegisterCorpora(corpora);
    RegisterRandomBytes();
    benchmark::Initialize(&argc, argv);
    RateCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintAgainstTargets(collector.rates, corpora);
    benchmark::Shutdown();
    return 0;
}
