// Throughput of the three conversions on typical and hostile input, in MB/s of
// input. Run: build/bin/conversions_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/conversions.h"
#include "codepage/code_page.h"
#include "support/test_data.h"

namespace {

using corvane::engine::StreamConverter;
using corvane::engine::Operation;

constexpr std::size_t kInputSize = 16 * 1024 * 1024;

// Latin prose with an accented letter every 40 characters or so.
std::u16string LatinText() {
    const std::u16string words[] = {u"the ", u"quick ", u"brown ", u"fox ", u"café ", u"naïve ", u"über ",
                                    u"jumps ", u"over ", u"lazy ", u"dog.\r\n", u"and ", u"then "};
    std::u16string text;
    std::mt19937 random(1);
    while (text.size() < kInputSize) {
        const auto& word = words[random() % std::size(words)];
        const bool plainWord = word.find_first_of(u"éïü") == std::u16string::npos;
        text += (plainWord || random() % 3 == 0) ? word : u"word ";
    }
    return text;
}

std::u16string CyrillicText() {
    const std::u16string words[] = {u"Привет ", u"мир ", u"съешь ", u"же ", u"ещё ", u"этих ", u"мягких ",
                                    u"французских ", u"булок, ", u"да ", u"выпей ", u"чаю.\r\n"};
    std::u16string text;
    std::mt19937 random(2);
    while (text.size() < kInputSize / 2) text += words[random() % std::size(words)];
    return text;
}

std::u16string JapaneseText() {
    const std::u16string words[] = {u"日本語の", u"文章を", u"変換します。", u"ひらがな", u"カタカナ", u"漢字と",
                                    u"ASCII ", u"テキスト", u"ファイル", u"\r\n"};
    std::u16string text;
    std::mt19937 random(3);
    while (text.size() < kInputSize / 3) text += words[random() % std::size(words)];
    return text;
}

struct Corpus {
    std::string utf8;    // input of Decode
    std::string ansi;    // input of Encode
    std::string utf16;   // input of Unicode2Ansi
    unsigned codePage;
};

Corpus MakeCorpus(const std::u16string& text, unsigned codePage) {
    return {corvane::codepage::WideCharToMultiByte(corvane::codepage::kUtf8CodePage, text),
            corvane::codepage::WideCharToMultiByte(codePage, text), corvane::testing::Utf16Le(text), codePage};
}

const Corpus& LatinCorpus() { static const Corpus c = MakeCorpus(LatinText(), 1252); return c; }
const Corpus& CyrillicCorpus() { static const Corpus c = MakeCorpus(CyrillicText(), 1251); return c; }
const Corpus& JapaneseCorpus() { static const Corpus c = MakeCorpus(JapaneseText(), 932); return c; }
const Corpus& RandomCorpus(unsigned codePage) {
    static std::mt19937 random(4);
    static const std::string bytes = corvane::testing::RandomBytes(random, kInputSize);
    static Corpus c{bytes, bytes, bytes, 0};
    c.codePage = codePage;
    return c;
}

const std::string& InputFor(const Corpus& corpus, Operation operation) {
    switch (operation) {
        case Operation::Decode: return corpus.utf8;
        case Operation::Encode: return corpus.ansi;
        case Operation::Unicode2Ansi: return corpus.utf16;
    }
    return corpus.utf8;
}

// Converts the way the batch run does: 1 MiB pieces into a reused buffer.
void Convert(benchmark::State& state, const Corpus& corpus, Operation operation) {
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::string_view input = InputFor(corpus, operation);
    std::string output;
    for (auto _ : state) {
        StreamConverter converter(operation, corpus.codePage);
        for (std::size_t offset = 0; offset < input.size(); offset += kChunk) {
            output.clear();
            converter.Convert(input.substr(offset, kChunk), output);
            benchmark::DoNotOptimize(output.data());
        }
        converter.Finish(output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// The peer every figure can be read against on a noisy machine: copying the
// same amount in the same pieces.
void CopyPeer(benchmark::State& state) {
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::string_view input = LatinCorpus().utf8;
    std::string output;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < input.size(); offset += kChunk) {
            output.assign(input.substr(offset, kChunk));
            benchmark::DoNotOptimize(output.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("Peer/memcpy", CopyPeer);
    const std::pair<const char*, Operation> operations[] = {
        {"Decode", Operation::Decode}, {"Encode", Operation::Encode}, {"Unicode2Ansi", Operation::Unicode2Ansi}};
    for (const auto& [name, operation] : operations) {
        const Operation op = operation;
        const std::string prefix = name;
        benchmark::RegisterBenchmark((prefix + "/MostlyAsciiLatin/1252").c_str(),
                                     [op](benchmark::State& s) { Convert(s, LatinCorpus(), op); });
        benchmark::RegisterBenchmark((prefix + "/Cyrillic/1251").c_str(),
                                     [op](benchmark::State& s) { Convert(s, CyrillicCorpus(), op); });
        benchmark::RegisterBenchmark((prefix + "/Japanese/932").c_str(),
                                     [op](benchmark::State& s) { Convert(s, JapaneseCorpus(), op); });
        benchmark::RegisterBenchmark((prefix + "/RandomBytes/1252").c_str(),
                                     [op](benchmark::State& s) { Convert(s, RandomCorpus(1252), op); });
        benchmark::RegisterBenchmark((prefix + "/RandomBytes/932").c_str(),
                                     [op](benchmark::State& s) { Convert(s, RandomCorpus(932), op); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
