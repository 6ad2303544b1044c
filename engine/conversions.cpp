#include "engine/conversions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iostream>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "codepage/code_page.h"
#include "codepage/code_page_data.h"
#include "codepage/strict_check.h"
#include "codepage/utf8.h"
#include "engine/ansi_code_page.h"
#include "engine/simd/steps.h"

namespace corvane::engine {
namespace {

using codepage::CodePageData;
using codepage::Utf8Decoder;
using simd::KernelSteps;
using simd::PageTables;
using simd::Progress;
using simd::Step;
using simd::StepsOf;

// Input is converted in blocks of at most this size. The output buffer must
// hold the worst case of every operation (StreamConverter::MaxOutputSize): 3
// output bytes per input byte, up to kCarriedOutput for bytes carried from
// the previous chunk, and the output slack (simd::kStepSlack).
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kCarriedOutput = 9;

// What the vector steps' tables hold for a character that does not convert
// exactly, or for bytes that are no character: a zero byte. The conversion
// loops look for one in what a step wrote and, where they find one, have the
// losses counted (see LossGuard), so the steps stay as fast as they are.
// Text gives a zero byte only for U+0000, which converts exactly.
constexpr std::uint8_t kStepLoss = 0;

// One bit per UTF-16 unit, or per byte and pair of a code page (lead << 8 | trail).
struct UnitBits {
    std::uint64_t words[1024] = {};
    bool Has(unsigned index) const { return ((words[index >> 6] >> (index & 63)) & 1) != 0; }
    void Set(unsigned index) { words[index >> 6] |= std::uint64_t{1} << (index & 63); }
};

// Made once per code page by make, kept for the process.
template <class Make>
const UnitBits& CachedBits(const CodePageData& page, Make make) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<UnitBits>> cache;
    const std::lock_guard lock(mutex);
    auto found = cache.find(page.codePage);
    if (found == cache.end()) {
        auto bits = std::make_unique<UnitBits>();
        make(*bits);
        found = cache.emplace(page.codePage, std::move(bits)).first;
    }
    return *found->second;
}

// The units the code page has no exact equivalent for (best fit or the default character).
const UnitBits& InexactUnits(const CodePageData& page) {
    return CachedBits(page, [&](UnitBits& bits) { codepage::MarkInexactUnits(page, bits.words); });
}

// The bytes and pairs that are no character of the code page; for a lead
// byte, lead << 8 stands for the lead before a zero byte.
const UnitBits& UndefinedIndexes(const CodePageData& page) {
    return CachedBits(page, [&](UnitBits& bits) { codepage::MarkUndefinedBytes(page, bits.words); });
}

// A unit's loss weight: 0 with an exact equivalent, 1 without, and
// kSurrogateWeight for a surrogate (which has none in a tabled page). The sum
// over at most kWeighedUnits units is their number of losses, or at least
// kSurrogateWeight where a surrogate is among them: one add a unit tells both.
constexpr unsigned kWeighedUnits = 16;
constexpr unsigned kSurrogateWeight = kWeighedUnits + 1;

constexpr unsigned LossWeightOf(char16_t unit, bool inexact) {
    if (!inexact) return 0;
    return unit >= 0xD800 && unit <= 0xDFFF ? kSurrogateWeight : 1;
}

// Writers put UTF-16 units into the ANSI code page, one unit at a time: in the
// tabled code pages every unit maps on its own; UTF-8 pairs surrogates.
// LossWeight(unit) comes with the unit's bytes from the same table entry.
class SingleByteWriter {
public:
    // The output byte for every pair of UTF-8 bytes (previous << 8 | current)
    // where current is ASCII, or a continuation byte after a two-byte lead;
    // other pairs are never looked up. Made once per code page.
    static const std::uint8_t* PairTable(const CodePageData& page, bool marked);

    static constexpr Step KernelSteps::*kDecodeStep = &KernelSteps::decodeSingleByte;
    static constexpr Step KernelSteps::*kNarrowStep = &KernelSteps::narrowSingleByte;
    static constexpr bool kPairsSurrogates = false;
    static constexpr bool kStepsMayLose = true;
    static constexpr bool kOneBytePerUnit = true;
    explicit SingleByteWriter(const CodePageData& page)
        : words_(FlaggedBytes(page)), copiesAscii_(page.asciiIsIdentity) {}
    bool CopiesAscii() const { return copiesAscii_; }
    bool Idle() const { return true; }
    bool Exact(char16_t unit) const { return words_[unit] < kInexactFlag; }
    unsigned LossWeight(char16_t unit) const { return words_[unit] >> 8; }
    unsigned char* Put(char16_t unit, unsigned char* out) const {
        *out++ = static_cast<unsigned char>(words_[unit]);
        return out;
    }
    unsigned char* Finish(unsigned char* out) const { return out; }

private:
    static constexpr std::uint16_t kInexactFlag = 0x100;
    // For every unit, its byte, plus its LossWeight times kInexactFlag: one
    // load gives both. Made once per code page.
    static const std::uint16_t* FlaggedBytes(const CodePageData& page);

    const std::uint16_t* words_;
    bool copiesAscii_;
};

class DoubleByteWriter {
public:
    // For every unit, the bytes it is written as: the low byte first, then the
    // high byte, which is zero for a single byte (no trail byte is zero). One
    // load and two stores a unit, without branches. Made once per code page.
    static const std::uint16_t* OutputWords(const CodePageData& page);

    static constexpr Step KernelSteps::*kDecodeStep = &KernelSteps::decodeDoubleByte;
    static constexpr Step KernelSteps::*kNarrowStep = &KernelSteps::narrowDoubleByte;
    static constexpr bool kPairsSurrogates = false;
    static constexpr bool kStepsMayLose = true;
    static constexpr bool kOneBytePerUnit = false;
    explicit DoubleByteWriter(const CodePageData& page)
        : words_(FlaggedWords(page)), copiesAscii_(page.asciiIsIdentity) {}
    bool CopiesAscii() const { return copiesAscii_; }
    bool Idle() const { return true; }
    bool Exact(char16_t unit) const { return words_[unit] < kInexactFlag; }
    unsigned LossWeight(char16_t unit) const { return words_[unit] >> 16; }
    unsigned char* Put(char16_t unit, unsigned char* out) const {
        const std::uint32_t word = words_[unit];
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        return out + 1 + ((word & 0xFF00) != 0);
    }
    unsigned char* Finish(unsigned char* out) const { return out; }

private:
    static constexpr std::uint32_t kInexactFlag = 0x10000;
    // OutputWords, plus the unit's LossWeight times kInexactFlag: one load
    // gives both. Made once per code page.
    static const std::uint32_t* FlaggedWords(const CodePageData& page);

    const std::uint32_t* words_;
    bool copiesAscii_;
};

const std::uint16_t* DoubleByteWriter::OutputWords(const CodePageData& page) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<std::uint16_t[]>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage];
    if (!table) {
        table = std::make_unique<std::uint16_t[]>(0x10000 + 1);  // the vector steps read two entries at a time
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            const std::uint16_t value =
                page.unicodeToDoubleByte[std::size_t{page.unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF)];
            table[unit] = static_cast<std::uint16_t>(value > 0xFF ? (value & 0xFF) << 8 | value >> 8 : value);
        }
    }
    return table.get();
}

const std::uint16_t* SingleByteWriter::FlaggedBytes(const CodePageData& page) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<std::uint16_t[]>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage];
    if (!table) {
        const UnitBits& inexact = InexactUnits(page);
        auto words = std::make_unique<std::uint16_t[]>(0x10000);
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            const std::uint8_t byte =
                page.unicodeToSingleByte[std::size_t{page.unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF)];
            const unsigned weight = LossWeightOf(static_cast<char16_t>(unit), inexact.Has(unit));
            words[unit] = static_cast<std::uint16_t>(byte | weight * kInexactFlag);
        }
        table = std::move(words);
    }
    return table.get();
}

const std::uint32_t* DoubleByteWriter::FlaggedWords(const CodePageData& page) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<std::uint32_t[]>> tables;
    const std::uint16_t* words = OutputWords(page);
    const UnitBits& inexact = InexactUnits(page);
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage];
    if (!table) {
        auto flagged = std::make_unique<std::uint32_t[]>(0x10000);
        for (unsigned unit = 0; unit < 0x10000; ++unit)
            flagged[unit] = words[unit] | LossWeightOf(static_cast<char16_t>(unit), inexact.Has(unit)) * kInexactFlag;
        table = std::move(flagged);
    }
    return table.get();
}

const std::uint8_t* SingleByteWriter::PairTable(const CodePageData& page, bool marked) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<std::uint8_t[]>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage * 2 + marked];
    if (!table) {
        table = std::make_unique<std::uint8_t[]>(65536);
        const SingleByteWriter writer(page);
        for (unsigned previous = 0; previous < 256; ++previous) {
            for (unsigned current = 0; current < 256; ++current) {
                char16_t unit = static_cast<char16_t>(current);
                if (current >= 0x80) {
                    if (current >= 0xC0 || previous < 0xC2 || previous > 0xDF) continue;
                    unit = static_cast<char16_t>((previous & 0x1F) << 6 | (current & 0x3F));
                }
                writer.Put(unit, &table[previous << 8 | current]);
                if (marked && !writer.Exact(unit)) table[previous << 8 | current] = kStepLoss;
            }
        }
    }
    return table.get();
}

// UTF-8 as the ANSI code page. A surrogate without its partner becomes U+FFFD.
class Utf8Writer {
public:
    static constexpr Step KernelSteps::*kDecodeStep = &KernelSteps::copyAscii;
    static constexpr Step KernelSteps::*kNarrowStep = &KernelSteps::narrowAscii;
    static constexpr bool kPairsSurrogates = true;
    static constexpr bool kStepsMayLose = false;  // its steps take ASCII only
    static constexpr bool kOneBytePerUnit = false;
    bool CopiesAscii() const { return true; }
    bool Idle() const { return !encoder_.HasPending(); }
    bool Exact(char16_t) const { return true; }
    unsigned LossWeight(char16_t) const { return 0; }
    unsigned char* Put(char16_t unit, unsigned char* out) { return encoder_.Put(unit, out); }
    unsigned char* Finish(unsigned char* out) { return encoder_.Finish(out); }

private:
    codepage::Utf8Encoder encoder_;
};

// What a byte that stands alone in UTF-8 decodes to: itself when it is ASCII,
// U+FFFD otherwise. A table, since on hostile input a branch here mispredicts.
constexpr auto kStandAloneUnit = [] {
    std::array<char16_t, 256> units{};
    for (unsigned byte = 0; byte < 256; ++byte)
        units[byte] = byte < 0x80 ? static_cast<char16_t>(byte) : codepage::kReplacementCharacter;
    return units;
}();

// The UTF-8 form of one character, kept for a byte's character.
struct Utf8Form {
    unsigned char bytes[4] = {};
    unsigned char length = 0;

    void Set(char16_t unit) { length = static_cast<unsigned char>(codepage::WriteUtf8(unit, bytes) - bytes); }
    // Writes all four bytes (the output buffer has room to spare) and advances by the length.
    unsigned char* Put(unsigned char* out) const {
        std::memcpy(out, bytes, 4);
        return out + length;
    }
};

// What the vector steps look up for one code page, all of it, made once per
// code page (a few hundred kilobytes at most).
struct OwnedPageTables {
    PageTables view;
    // For the marked tables of a single-byte page: the same with the plain
    // ones at hand, for the Decode steps that count marks as they write.
    PageTables counting;
    std::unique_ptr<std::uint16_t[]> countingPairs;
    std::unique_ptr<simd::Latin1Table> latin1;
    std::unique_ptr<simd::Latin1Identity> latin1Identity;
    std::unique_ptr<simd::SingleByteRows> rows;
    std::unique_ptr<simd::Utf8Forms> forms;
    std::unique_ptr<std::uint16_t[]> words;
    std::unique_ptr<std::uint16_t[]> units;
    std::unique_ptr<std::uint32_t[]> utf8OfUnits;
    alignas(64) std::uint8_t leadFlags[128] = {};
};

// marked: what does not convert exactly is kStepLoss (see there).
void FillSingleByteTables(const CodePageData& page, OwnedPageTables& tables, bool marked) {
    const SingleByteWriter writer(page);
    tables.view.pairTable = SingleByteWriter::PairTable(page, marked);
    tables.latin1 = std::make_unique<simd::Latin1Table>();
    for (unsigned index = 0; index < 128; ++index) {
        const auto unit = static_cast<char16_t>(0x80 + index);
        std::uint8_t& entry = tables.latin1->rows[index / 16][index % 16];
        writer.Put(unit, &entry);
        if (marked && !writer.Exact(unit)) entry = kStepLoss;
    }
    tables.latin1Identity = std::make_unique<simd::Latin1Identity>();
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        if (page.bytesToUnicode[byte] == byte) tables.latin1Identity->bits[(byte & 0x7F) >> 3] |= 1u << (byte & 7);
    }
    tables.rows = std::make_unique<simd::SingleByteRows>();
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        std::uint8_t& entry = tables.rows->units[unit >> 6][unit & 0x3F];
        writer.Put(static_cast<char16_t>(unit), &entry);
        if (marked && !writer.Exact(static_cast<char16_t>(unit))) entry = kStepLoss;
    }
    const UnitBits& undefined = UndefinedIndexes(page);
    tables.forms = std::make_unique<simd::Utf8Forms>();
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        unsigned char bytes[4] = {};
        auto length = codepage::WriteUtf8(page.bytesToUnicode[byte], bytes) - bytes;
        if (marked && undefined.Has(byte)) {
            bytes[0] = kStepLoss;
            length = 1;
        }
        tables.forms->first[byte - 0x80] = bytes[0];
        tables.forms->second[byte - 0x80] = bytes[1];
        tables.forms->third[byte - 0x80] = bytes[2];
        tables.forms->length[byte - 0x80] = static_cast<std::uint8_t>(length);
    }
    tables.view.latin1 = tables.latin1.get();
    tables.view.latin1Identity = tables.latin1Identity.get();
    tables.view.rows = tables.rows.get();
    tables.view.forms = tables.forms.get();
}

void FillDoubleByteTables(const CodePageData& page, OwnedPageTables& tables, bool marked) {
    const std::uint16_t* words = DoubleByteWriter::OutputWords(page);
    const UnitBits& inexact = InexactUnits(page);
    tables.words = std::make_unique<std::uint16_t[]>(0x10000 + 1);
    for (unsigned unit = 0; unit <= 0x10000; ++unit)
        tables.words[unit] = marked && unit < 0x10000 && inexact.Has(unit) ? kStepLoss : words[unit];
    tables.view.words = tables.words.get();
    tables.units = std::make_unique<std::uint16_t[]>(0x10000 + 1);  // read two entries at a time
    for (unsigned first = 0; first < 256; ++first) {
        const unsigned subtable = page.leadByteSubtable[first];
        if (subtable == 0) {
            tables.units[first] = page.bytesToUnicode[first];
            continue;
        }
        tables.units[first << 8] = page.unicodeDefaultChar;
        for (unsigned second = 1; second < 256; ++second)
            tables.units[first << 8 | second] = page.doubleByteToUnicode[(subtable - 1) * 256 + second];
    }
    for (unsigned byte = 0x80; byte < 0x100; ++byte)
        tables.leadFlags[byte - 0x80] = page.leadByteSubtable[byte] != 0 ? 0x80 : 0;
    tables.utf8OfUnits = std::make_unique<std::uint32_t[]>(0x10000);
    const UnitBits& undefined = UndefinedIndexes(page);
    for (unsigned index = 0; index < 0x10000; ++index) {
        unsigned char bytes[4] = {};
        const auto length = static_cast<std::uint32_t>(codepage::WriteUtf8(tables.units[index], bytes) - bytes);
        tables.utf8OfUnits[index] = marked && undefined.Has(index)
                                        ? kStepLoss | 1u << 24
                                        : bytes[0] | bytes[1] << 8 | bytes[2] << 16 | length << 24;
    }
    tables.view.units = tables.units.get();
    tables.view.leadFlags = tables.leadFlags;
    tables.view.utf8OfUnits = tables.utf8OfUnits.get();
}

// The steps' tables: marked (kStepLoss for what does not convert exactly)
// for every conversion, and plain ones, made when a conversion first needs
// the bytes of a stretch that lost something, or with the marked ones of a
// single-byte page, whose counting tables point into them.
const OwnedPageTables& OwnedTablesFor(const CodePageData& page, bool marked) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<OwnedPageTables>> cache;
    const bool singleByte = page.maxCharSize == 1;
    const PageTables* plain = marked && singleByte ? &OwnedTablesFor(page, false).view : nullptr;
    const std::lock_guard lock(mutex);
    const unsigned key = page.codePage * 2 + marked;
    auto found = cache.find(key);
    if (found == cache.end()) {
        // Cached only once complete: tables that ran out of memory half-way
        // are never handed out.
        auto tables = std::make_unique<OwnedPageTables>();
        if (singleByte) {
            FillSingleByteTables(page, *tables, marked);
        } else {
            FillDoubleByteTables(page, *tables, marked);
        }
        tables->counting = tables->view;
        if (plain != nullptr) {
            tables->countingPairs = std::make_unique<std::uint16_t[]>(65536);
            for (unsigned pair = 0; pair < 65536; ++pair) {
                const bool mark = tables->view.pairTable[pair] == kStepLoss && plain->pairTable[pair] != kStepLoss;
                tables->countingPairs[pair] = static_cast<std::uint16_t>(plain->pairTable[pair] | mark << 8);
            }
            tables->counting.countingPairTable = tables->countingPairs.get();
            tables->counting.plainLatin1 = plain->latin1;
            tables->counting.plainRows = plain->rows;
        }
        found = cache.emplace(key, std::move(tables)).first;
    }
    return *found->second;
}

const PageTables& TablesFor(const CodePageData& page, bool marked = true) { return OwnedTablesFor(page, marked).view; }

// The marked tables with the plain ones at hand (for a double-byte page,
// the marked tables): steps that can count marks as they write the plain
// bytes do so on them (Progress::lost), the others write marks.
const PageTables& CountingTablesFor(const CodePageData& page) { return OwnedTablesFor(page, true).counting; }

const PageTables kNoTables{};

// A kernel's step for a code page: every step assumes bytes 00-7F are ASCII.
Step StepFor(const CodePageData& page, Step step) { return page.asciiIsIdentity ? step : simd::NoStep; }

// When a step takes (next to) nothing, the plain code goes on alone for a
// stretch that doubles with every failure in a row, so that text a step
// cannot take does not pay for trying it at every block. Offsets are within
// one block of input.
class StepBackoff {
public:
    void NewBlock() { resumeAt_ = 0; }
    bool Due(std::size_t at) const { return at >= resumeAt_; }
    void Record(std::size_t at, std::size_t read) {
        if (read >= kUseful) {
            span_ = kFirstSpan;
            resumeAt_ = at;
        } else {
            resumeAt_ = at + span_;
            span_ = std::min(2 * span_, kLongestSpan);
        }
    }

private:
    // A step that reads less than this (one or two blocks) before it fails
    // again has not paid for the calls that failed.
    static constexpr std::size_t kUseful = 128;
    static constexpr std::size_t kFirstSpan = 16;
    static constexpr std::size_t kLongestSpan = 4096;
    std::size_t resumeAt_ = 0;
    std::size_t span_ = kFirstSpan;
};

// Runs a kernel's step so that it keeps no loss from the count. The step
// runs on the marked tables; what it wrote holding no mark (kStepLoss) lost
// nothing. Where the file's first loss is known, settle(limit, progress)
// makes the marked run's output the conversion's and counts its marks (see
// RunPlain and the Unicode2Ansi patch), so that text that loses much stays
// on the vector path. Otherwise, or where settle cannot, the step is tried
// on half as much, down to a stretch too short for it, which the plain code
// then converts and counts (finding the first loss's offset); the stretch
// found to hold a mark limits the next tries. Offsets are within one block.
class LossGuard {
public:
    explicit LossGuard(const CodePageData* page)
        : page_(page), counting_(page != nullptr ? &CountingTablesFor(*page) : nullptr) {}

    void NewBlock() { markBefore_ = 0; }

    // run(limit, tables) runs the step on the next limit bytes (at most size);
    // counted grows by the losses a step counted itself (Progress::lost).
    template <class Run, class Settle>
    Progress Step(std::size_t at, std::size_t size, unsigned char* out, const PageTables& marked, bool firstKnown,
                  std::uint64_t& counted, Run run, Settle settle) {
        std::size_t limit = at < markBefore_ ? markBefore_ - at : size;
        for (;;) {
            // Counting as the step writes costs more lookups: only while
            // the text goes on losing, until a stretch of kCalmBytes has not.
            const bool counting = firstKnown && counting_ != nullptr && calmBytes_ < kCalmBytes;
            const Progress progress = run(limit, counting ? *counting_ : marked);
            calmBytes_ = progress.lost != 0 ? 0 : calmBytes_ + progress.read;
            const auto written = static_cast<std::size_t>(progress.out - out);
            if (written == 0 || std::memchr(out, kStepLoss, written) == nullptr) {
                // A step that counted its losses itself (only on the counting
                // tables, after the first loss) wrote no marks for them.
                counted += progress.lost;
                return progress;
            }
            if (firstKnown) {
                calmBytes_ = 0;
                if (const std::optional<Progress> settled = settle(limit, progress)) return *settled;
            }
            markBefore_ = at + progress.read;
            if (progress.read < kShortest) return {0, out};
            limit = (progress.read / 2) & ~std::size_t{1};  // UTF-16 stays whole units
        }
    }

    // The same, where each mark of the marked run stands for one loss (RunPlain settles).
    template <class Run>
    Progress Step(std::size_t at, std::size_t size, unsigned char* out, const PageTables& marked, bool firstKnown,
                  std::uint64_t& counted, Run run) {
        return Step(at, size, out, marked, firstKnown, counted, run, [&](std::size_t limit, const Progress& markedRun) {
            return RunPlain(limit, markedRun, out, counted, run);
        });
    }

    // Where each mark of the marked run stands for one loss: counts them,
    // then runs the step again on the same bytes with the plain tables, which
    // write what the conversion writes. Nothing where the second run reads
    // less.
    template <class Run>
    std::optional<Progress> RunPlain(std::size_t limit, const Progress& marked, unsigned char* out,
                                     std::uint64_t& counted, Run run) {
        const std::size_t marks = CountMarks(out, static_cast<std::size_t>(marked.out - out));
        // The same limit as the marked run: a shorter one can end the step's
        // last block early, and the stretch would be halved.
        const Progress again = run(limit, TablesFor(*page_, false));
        if (again.read != marked.read) return std::nullopt;
        // Zero bytes that stand for U+0000 are in both outputs.
        counted += marked.lost + marks - CountMarks(out, static_cast<std::size_t>(again.out - out));
        return again;
    }

private:
    // Text that loses much (Vietnamese) counts every output twice. Counted
    // into a byte per 255 bytes, which the compiler keeps in vector lanes (a
    // wider count made it widen every lane to 64 bits). Not inlined: in the
    // conversion loops its code slowed the plain path by a quarter.
    [[gnu::noinline]] static std::size_t CountMarks(const unsigned char* bytes, std::size_t size) {
        constexpr std::size_t kChunk = 255;
        std::size_t count = 0;
        std::size_t i = 0;
        for (; size - i >= kChunk; i += kChunk) {
            std::uint8_t chunkCount = 0;
            for (std::size_t k = 0; k < kChunk; ++k) chunkCount += bytes[i + k] == kStepLoss;
            count += chunkCount;
        }
        for (; i < size; ++i) count += bytes[i] == kStepLoss;
        return count;
    }

    static constexpr std::size_t kShortest = 256;
    const CodePageData* page_;
    const PageTables* counting_;
    std::size_t markBefore_ = 0;  // a mark was written for input before this offset
    static constexpr std::size_t kCalmBytes = kBlockSize;
    std::size_t calmBytes_ = kCalmBytes;  // read by the steps since their last loss
};

}  // namespace

class StreamConverter::Impl {
public:
    virtual ~Impl() = default;
    // Converts one block (at most kBlockSize bytes) into out; returns the end.
    virtual unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) = 0;
    virtual unsigned char* Finish(unsigned char* out) = 0;

    // The offset of the next block's first byte in the whole input (or of its end, before Finish).
    void StartBlock(std::uint64_t offset) { base_ = offset; }
    const ConversionLosses& Losses() const { return losses_; }

protected:
    void Inexact(std::uint64_t at) {
        if (losses_.inexact++ == 0) losses_.firstInexact = at;
    }
    void IllFormed(std::uint64_t at) {
        if (losses_.illFormed++ == 0) losses_.firstIllFormed = at;
    }
    // The same where the plain loops decide per character: one branch that
    // is taken at most once a file, however the outcomes alternate.
    void InexactIf(bool lost, std::uint64_t at) {
        losses_.inexact += lost;
        if (lost & (losses_.firstInexact == ConversionLosses::kNone)) losses_.firstInexact = at;
    }
    void IllFormedIf(bool broken, std::uint64_t at) {
        losses_.illFormed += broken;
        if (broken & (losses_.firstIllFormed == ConversionLosses::kNone)) losses_.firstIllFormed = at;
    }

    std::uint64_t base_ = 0;

private:
    ConversionLosses losses_;

protected:
    ConversionLosses& Counts() { return losses_; }
};

namespace {

// UTF-8 to the ANSI code page (for UTF-8 as the ANSI page, this also serves
// Encode: reading UTF-8 and writing it back replaces ill-formed sequences).
template <class Writer>
class DecodeImpl final : public StreamConverter::Impl {
public:
    DecodeImpl(Writer writer, Step step, const PageTables& tables, const CodePageData* page = nullptr)
        : writer_(std::move(writer)), step_(step), tables_(tables), guard_(page) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned char bytes[8] = {};
            standAloneIsOneByte_ &= writer_.Put(kStandAloneUnit[byte], bytes) == bytes + 1;
            const ByteLoss loss = byte >= 0x80                                 ? ByteLoss::IllFormed
                                  : writer_.Exact(static_cast<char16_t>(byte)) ? ByteLoss::None
                                                                               : ByteLoss::Inexact;
            standAlone_[byte] = static_cast<std::uint16_t>(bytes[0] | static_cast<unsigned>(loss) << 8);
        }
    }

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        // Work on a local copy of the writer: stores through the output
        // pointer could alias members, which would keep them out of registers.
        Writer writer = writer_;
        out = Convert(in, size, out, writer);
        writer_ = writer;
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        auto emit = [&](char16_t unit) { out = writer_.Put(unit, out); };
        const std::uint64_t carriedFrom = base_ - decoder_.PendingSize();
        decoder_.Finish(emit, [&](std::size_t at, char32_t character, bool wellFormed) {
            NoteCharacter(carriedFrom + at, character, wellFormed, writer_);
        });
        return writer_.Finish(out);
    }

private:
    enum class ByteLoss : std::uint8_t { None, Inexact, IllFormed };

    static bool ExactCharacter(const Writer& writer, char32_t character) {
        if (character < 0x10000) return writer.Exact(static_cast<char16_t>(character));
        // The tables map each half of the surrogate pair on its own.
        const char32_t offset = character - 0x10000;
        return writer.Exact(static_cast<char16_t>(0xD800 | (offset >> 10))) &&
               writer.Exact(static_cast<char16_t>(0xDC00 | (offset & 0x3FF)));
    }

    void NoteCharacter(std::uint64_t at, char32_t character, bool wellFormed, const Writer& writer) {
        if (!wellFormed) {
            IllFormed(at);
        } else if (!ExactCharacter(writer, character)) {
            Inexact(at);
        }
    }

    unsigned char* Convert(const unsigned char* in, std::size_t size, unsigned char* out, Writer& writer) {
        auto emit = [&](char16_t unit) { out = writer.Put(unit, out); };
        const std::uint64_t carriedFrom = base_ - decoder_.PendingSize();
        std::size_t i =
            decoder_.ResumePending(in, size, emit, [&](std::size_t at, char32_t character, bool wellFormed) {
                NoteCharacter(carriedFrom + at, character, wellFormed, writer);
            });
        if (decoder_.HasPending()) return out;
        backoff_.NewBlock();
        guard_.NewBlock();
        bool illFormed = false;  // the last block held a byte that stands for U+FFFD
        while (i < size) {
            // The kernel's step takes what it can in whole blocks; the rest
            // goes one character at a time, up to the end of the block it
            // starts in or the first multi-byte character. Ill-formed input
            // skips the step, which would fail again.
            if (!illFormed && writer.Idle() && backoff_.Due(i)) {
                const Progress progress = CheckedStep(in, i, size, out);
                backoff_.Record(i, progress.read);
                i += progress.read;
                out = progress.out;
                if (i == size) break;
            }
            illFormed = false;
            const std::size_t blockEnd = std::min(size, i + 16);
            while (i < blockEnd) {
                const unsigned char byte = in[i];
                const unsigned trail = Utf8Decoder::TrailCount(byte);
                if (size - i <= trail) {  // cut off by the end of the block: carry it over
                    decoder_.Carry(in + i, size - i);
                    return out;
                }
                // Most bytes stand alone: ASCII, a byte that cannot start a
                // sequence, or a lead byte not followed by a continuation byte.
                // Deciding that in one test keeps hostile input fast.
                const bool startsSequence = (trail != 0) & ((in[i + (trail != 0)] & 0xC0) == 0x80);
                if (!startsSequence) {
                    illFormed |= byte >= 0x80;
                    const std::uint16_t standAlone = standAlone_[byte];
                    if (standAlone > 0xFF) NoteStandAlone(static_cast<ByteLoss>(standAlone >> 8), base_ + i);
                    if (standAloneIsOneByte_) {
                        *out++ = static_cast<unsigned char>(standAlone);
                    } else {
                        out = writer.Put(kStandAloneUnit[byte], out);
                    }
                    ++i;
                    continue;
                }
                if (trail == 1) {
                    const auto unit = static_cast<char16_t>((byte & 0x1F) << 6 | (in[i + 1] & 0x3F));
                    InexactIf(!writer.Exact(unit), base_ + i);
                    out = writer.Put(unit, out);
                    i += 2;
                } else {
                    const auto sequence = Utf8Decoder::DecodeSequence(in + i);
                    NoteCharacter(base_ + i, sequence.codePoint, Utf8Decoder::IsWellFormed(byte, sequence), writer);
                    Utf8Decoder::EmitCodePoint(sequence.codePoint, emit);
                    i += sequence.length;
                }
                break;  // text often goes on in ASCII after a character: try whole blocks again
            }
        }
        return out;
    }

    void NoteStandAlone(ByteLoss loss, std::uint64_t at) {
        if (loss == ByteLoss::IllFormed) {
            IllFormed(at);
        } else {
            Inexact(at);
        }
    }

    // Kept out of line: inlined, it leaves the plain loop around it short of registers.
    [[gnu::noinline]] Progress CheckedStep(const unsigned char* in, std::size_t at, std::size_t size,
                                           unsigned char* out) {
        if constexpr (!Writer::kStepsMayLose) return step_(in + at, size - at, out, tables_);
        // The steps take well-formed characters of up to three bytes: each mark is one character.
        const auto run = [&](std::size_t limit, const PageTables& tables) {
            return step_(in + at, limit, out, tables);
        };
        return guard_.Step(at, size - at, out, tables_, Counts().inexact != 0, Counts().inexact, run);
    }

    Utf8Decoder decoder_;
    Writer writer_;
    Step step_;
    const PageTables& tables_;
    StepBackoff backoff_;
    LossGuard guard_;
    // For a byte that stands alone, what it writes (where that is one byte
    // for every byte) and, above it, its ByteLoss: one load gives both.
    std::array<std::uint16_t, 256> standAlone_{};
    bool standAloneIsOneByte_ = true;
};

// A single-byte ANSI code page to UTF-8, through a table of each byte's UTF-8 form.
class SingleByteEncodeImpl final : public StreamConverter::Impl {
public:
    SingleByteEncodeImpl(const CodePageData& page, Step step, const PageTables& tables)
        : step_(step), tables_(tables), guard_(&page) {
        const UnitBits& undefined = UndefinedIndexes(page);
        for (unsigned byte = 0; byte < 256; ++byte) {
            Utf8Form form;
            form.Set(page.bytesToUnicode[byte]);
            std::uint32_t bytes = 0;
            std::memcpy(&bytes, form.bytes, 4);
            if (undefined.Has(byte)) {
                bytes |= kUndefinedMark;  // a byte past the form, written over
                guardSteps_ = true;
            }
            utf8_[byte] = bytes | std::uint64_t{form.length} << 32;
        }
    }

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        // A local copy of the table: stores through the output pointer could
        // otherwise alias it and keep the loads in order behind them.
        std::uint64_t table[256];
        std::memcpy(table, utf8_, sizeof(table));
        backoff_.NewBlock();
        guard_.NewBlock();
        std::size_t i = 0;
        while (i < size) {
            if (backoff_.Due(i)) {
                // Where every byte is a character, a step cannot lose anything.
                const Progress progress =
                    guardSteps_ ? GuardedStep(in, i, size, out) : step_(in + i, size - i, out, tables_);
                backoff_.Record(i, progress.read);
                i += progress.read;
                out = progress.out;
            }
            const std::size_t start = i;
            const std::size_t blockEnd = std::min(size, i + 16);
            std::uint32_t seen = 0;
            for (; i < blockEnd; ++i) {
                // Each entry holds a byte's UTF-8 form in its low three bytes,
                // kUndefinedMark in the fourth for a byte that is no character,
                // and the form's length above them; all four bytes are written
                // (the output buffer has room to spare) and the length counts.
                const std::uint64_t entry = table[in[i]];
                const auto bytes = static_cast<std::uint32_t>(entry);
                std::memcpy(out, &bytes, 4);
                out += entry >> 32;
                seen |= bytes;
            }
            if ((seen & kUndefinedMark) != 0) CountUndefined(in, start, blockEnd);
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override { return out; }

private:
    // Forms of the code page's characters have at most three bytes.
    static constexpr std::uint32_t kUndefinedMark = 0x80000000u;

    // Each mark is one byte that is no character.
    Progress GuardedStep(const unsigned char* in, std::size_t at, std::size_t size, unsigned char* out) {
        const auto run = [&](std::size_t limit, const PageTables& tables) {
            return step_(in + at, limit, out, tables);
        };
        return guard_.Step(at, size - at, out, tables_, Counts().illFormed != 0, Counts().illFormed, run);
    }

    void CountUndefined(const unsigned char* in, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            if ((utf8_[in[k]] & kUndefinedMark) != 0) IllFormed(base_ + k);
        }
    }

    std::uint64_t utf8_[256];
    bool guardSteps_ = false;  // some byte is no character of the page
    Step step_;
    const PageTables& tables_;
    StepBackoff backoff_;
    LossGuard guard_;
};

// A double-byte ANSI code page to UTF-8. A lead byte takes the next byte as
// its trail unless that is a zero byte; one that ends a block is carried.
class DoubleByteEncodeImpl final : public StreamConverter::Impl {
public:
    DoubleByteEncodeImpl(const CodePageData& page, Step step, const PageTables& tables)
        : page_(page), undefined_(UndefinedIndexes(page)), step_(step), tables_(tables), guard_(&page) {
        for (int byte = 0; byte < 256; ++byte) singles_[byte].Set(page.bytesToUnicode[byte]);
    }

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        std::size_t i = 0;
        if (pendingLead_ >= 0 && size > 0) {
            const auto lead = static_cast<unsigned char>(pendingLead_);
            pendingLead_ = -1;
            if (in[0] == 0) {
                IllFormed(base_ - 1);
                out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
            } else {
                if (undefined_.Has(lead << 8 | in[0])) IllFormed(base_ - 1);
                out = codepage::WriteUtf8(Pair(lead, in[0]), out);
                i = 1;
            }
        }
        backoff_.NewBlock();
        guard_.NewBlock();
        std::size_t blockEnd = 0;
        while (i < size) {
            if (i >= blockEnd) {
                if (backoff_.Due(i)) {
                    // Each mark is one byte, pair or lead before a zero byte that is no character.
                    const auto run = [&](std::size_t limit, const PageTables& tables) {
                        return step_(in + i, limit, out, tables);
                    };
                    const Progress progress =
                        guard_.Step(i, size - i, out, tables_, Counts().illFormed != 0, Counts().illFormed, run);
                    backoff_.Record(i, progress.read);
                    i += progress.read;
                    out = progress.out;
                }
                blockEnd = std::min(size, i + 16);
                if (i == size) break;
            }
            const unsigned char byte = in[i];
            if (page_.leadByteSubtable[byte] == 0) {
                IllFormedIf(undefined_.Has(byte), base_ + i);
                out = singles_[byte].Put(out);
                ++i;
            } else if (i + 1 == size) {
                pendingLead_ = byte;
                ++i;
            } else if (in[i + 1] == 0) {
                IllFormed(base_ + i);
                out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
                ++i;
            } else {
                IllFormedIf(undefined_.Has(byte << 8 | in[i + 1]), base_ + i);
                out = codepage::WriteUtf8(Pair(byte, in[i + 1]), out);
                i += 2;
            }
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        if (pendingLead_ >= 0) {
            IllFormed(base_ - 1);  // a lead byte without its trail byte ends the input
            out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
        }
        pendingLead_ = -1;
        return out;
    }

private:
    char16_t Pair(unsigned char lead, unsigned char trail) const {
        return page_.doubleByteToUnicode[(page_.leadByteSubtable[lead] - 1u) * 256 + trail];
    }

    const CodePageData& page_;
    const UnitBits& undefined_;
    Step step_;
    const PageTables& tables_;
    StepBackoff backoff_;
    LossGuard guard_;
    Utf8Form singles_[256];
    int pendingLead_ = -1;
};

// Little-endian UTF-16 to the ANSI code page, the whole text in one
// conversion; a last odd byte is dropped.
template <class Writer>
class Unicode2AnsiImpl final : public StreamConverter::Impl {
public:
    Unicode2AnsiImpl(Writer writer, Step step, const PageTables& tables, const CodePageData* page = nullptr)
        : writer_(std::move(writer)), step_(step), tables_(tables), guard_(page) {}

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        if (size == 0) return out;
        std::uint64_t start = base_;
        if (pendingByte_ >= 0) {
            const auto unit = static_cast<char16_t>(pendingByte_ | (in[0] << 8));
            NoteUnit(unit, base_ - 1);
            out = writer_.Put(unit, out);
            pendingByte_ = -1;
            ++in;
            --size;
            ++start;
        }
        // A local copy of the writer: stores through the output pointer could
        // alias members, which would keep them out of registers.
        Writer writer = writer_;
        out = ConvertUnits(in, size & ~std::size_t{1}, out, start, writer);
        writer_ = writer;
        if (size % 2 != 0) pendingByte_ = in[size - 1];
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        if (highAt_ != ConversionLosses::kNone) IllFormed(highAt_);
        highAt_ = ConversionLosses::kNone;
        if (pendingByte_ >= 0) IllFormed(base_ - 1);  // a lone last byte, dropped
        pendingByte_ = -1;
        return writer_.Finish(out);
    }

private:
    // The units of in[0, size), size even: the kernel's step takes what it
    // can, the rest goes one unit at a time.
    // start: the offset of in[0] in the whole input.
    unsigned char* ConvertUnits(const unsigned char* in, std::size_t size, unsigned char* out, std::uint64_t start,
                                Writer& writer) {
        backoff_.NewBlock();
        guard_.NewBlock();
        std::size_t i = 0;
        while (i < size) {
            if (writer.Idle() && highAt_ == ConversionLosses::kNone && backoff_.Due(i)) {
                Progress progress{0, out};
                if constexpr (Writer::kStepsMayLose) {
                    const auto run = [&](std::size_t limit, const PageTables& tables) {
                        return step_(in + i, limit, out, tables);
                    };
                    progress = guard_.Step(i, size - i, out, tables_, Counts().inexact != 0, Counts().inexact, run,
                                           [&](std::size_t limit, const Progress& marked) {
                                               return SettleMarks(in + i, out, limit, marked, writer, run);
                                           });
                } else {
                    progress = step_(in + i, size - i, out, tables_);
                }
                backoff_.Record(i, progress.read);
                i += progress.read;
                out = progress.out;
            }
            // The units go through as they are, their losses counted; only
            // where surrogates are about, or the first loss is to be placed,
            // are they looked at one by one again. In a tabled page a
            // surrogate has no exact equivalent: its weight tells it.
            const std::size_t from = i;
            const std::size_t blockEnd = std::min(size, i + 2 * kWeighedUnits);
            unsigned weight = 0;
            bool surrogates = false;
            for (; i < blockEnd; i += 2) {
                const char16_t unit = UnitAt(in + i);
                if constexpr (Writer::kPairsSurrogates) {
                    surrogates |= IsSurrogate(unit);
                } else {
                    weight += writer.LossWeight(unit);
                }
                out = writer.Put(unit, out);
            }
            surrogates |= weight >= kSurrogateWeight;
            if (weight == 0 && !surrogates && highAt_ == ConversionLosses::kNone) continue;
            if (highAt_ != ConversionLosses::kNone || surrogates || Counts().inexact == 0) {
                for (std::size_t k = from; k < blockEnd; k += 2)
                    NoteUnit(static_cast<char16_t>(in[k] | (in[k + 1] << 8)), start + k);
            } else {
                Counts().inexact += weight;
            }
        }
        return out;
    }

    // Makes a marked run's output the conversion's, counting its losses. A
    // mark is one character unless surrogates are among the units. Where the
    // page writes one byte per unit, byte k is unit k's: each mark's unit is
    // written again with its plain byte and counted, in place; a second run
    // of the step would cost as much as the first on text that loses much.
    template <class Run>
    std::optional<Progress> SettleMarks(const unsigned char* units, unsigned char* out, std::size_t limit,
                                        const Progress& marked, const Writer& writer, Run run) {
        const auto written = static_cast<std::size_t>(marked.out - out);
        if (!Writer::kOneBytePerUnit || written != marked.read / 2) {
            if (HoldsSurrogate(units, marked.read)) return std::nullopt;
            return guard_.RunPlain(limit, marked, out, Counts().inexact, run);
        }
        std::uint64_t lost = 0;
        bool surrogates = false;
        for (std::size_t k = 0; k < written; k += 64) {
            // One bit a mark, taken in turn: as many branches as marks, not bytes.
            for (std::uint64_t marks = MarksOf(out + k, std::min<std::size_t>(64, written - k)); marks != 0;
                 marks &= marks - 1) {
                const std::size_t u = k + static_cast<std::size_t>(std::countr_zero(marks));
                const auto unit = static_cast<char16_t>(units[2 * u] | (units[2 * u + 1] << 8));
                surrogates |= IsSurrogate(unit);
                lost += !writer.Exact(unit);
                writer.Put(unit, out + u);
            }
        }
        if (surrogates) return std::nullopt;
        Counts().inexact += marked.lost + lost;
        return marked;
    }

    // Bit b for each mark among bytes[0, size), size at most 64.
    static std::uint64_t MarksOf(const unsigned char* bytes, std::size_t size) {
        std::uint64_t marks = 0;
        std::size_t b = 0;
        for (; size - b >= 8; b += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + b, 8);
            // The top bit of each byte that is zero, exactly (no carries between bytes).
            const std::uint64_t zeros = ~(((word & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | word);
            const std::uint64_t tops = zeros & 0x8080808080808080u;
            marks |= ((tops >> 7) * 0x0102040810204080u) >> 56 << b;
        }
        for (; b < size; ++b) marks |= std::uint64_t{bytes[b] == kStepLoss} << b;
        return marks;
    }

    static bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

    // The little-endian unit at bytes[0, 2), in one load where the processor is little-endian.
    static char16_t UnitAt(const unsigned char* bytes) {
        if constexpr (std::endian::native == std::endian::little) {
            char16_t unit = 0;
            std::memcpy(&unit, bytes, 2);
            return unit;
        }
        return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
    }

    static bool HoldsSurrogate(const unsigned char* units, std::size_t size) {
        std::size_t k = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Four units at a time: masked to their top five bits and XORed
            // with a surrogate's, a surrogate is a zero lane.
            constexpr std::uint64_t kTopBits = 0xF800F800F800F800u;
            constexpr std::uint64_t kSurrogate = 0xD800D800D800D800u;
            constexpr std::uint64_t kLaneOnes = 0x0001000100010001u;
            constexpr std::uint64_t kLaneSigns = 0x8000800080008000u;
            for (; size - k >= 8; k += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, units + k, 8);
                const std::uint64_t lanes = (word & kTopBits) ^ kSurrogate;
                if (((lanes - kLaneOnes) & ~lanes & kLaneSigns) != 0) return true;
            }
        }
        bool found = false;
        for (k += 1; k < size; k += 2) found |= (units[k] & 0xF8) == 0xD8;
        return found;
    }

    // Counts what the unit at `at` loses: a surrogate pair is one character,
    // an unpaired surrogate is ill-formed.
    void NoteUnit(char16_t unit, std::uint64_t at) {
        if (highAt_ == ConversionLosses::kNone && !IsSurrogate(unit)) {
            if (!writer_.Exact(unit)) Inexact(at);
            return;
        }
        if (highAt_ != ConversionLosses::kNone) {
            const std::uint64_t high = highAt_;
            highAt_ = ConversionLosses::kNone;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (!Writer::kPairsSurrogates) Inexact(high);
                return;
            }
            IllFormed(high);
            if (!IsSurrogate(unit)) {
                if (!writer_.Exact(unit)) Inexact(at);
                return;
            }
        }
        if (unit <= 0xDBFF) {
            highAt_ = at;
        } else {
            IllFormed(at);
        }
    }

    Writer writer_;
    Step step_;
    const PageTables& tables_;
    StepBackoff backoff_;
    LossGuard guard_;
    int pendingByte_ = -1;
    std::uint64_t highAt_ = ConversionLosses::kNone;  // a high surrogate waiting for its partner
};

std::unique_ptr<StreamConverter::Impl> MakeImpl(Operation operation, const CodePage& codePage, Kernel kernel) {
    const auto available = AvailableKernels();
    if (std::find(available.begin(), available.end(), kernel) == available.end()) {
        throw std::invalid_argument("Kernel " + std::string(KernelName(kernel)) + " is not available here");
    }
    const KernelSteps& steps = StepsOf(kernel);
    if (codePage.Data() == nullptr) {
        switch (operation) {
            case Operation::Decode:
            case Operation::Encode:
                return std::make_unique<DecodeImpl<Utf8Writer>>(Utf8Writer{}, steps.copyAscii, kNoTables);
            case Operation::Unicode2Ansi:
                return std::make_unique<Unicode2AnsiImpl<Utf8Writer>>(Utf8Writer{}, steps.narrowAscii, kNoTables);
        }
        throw std::invalid_argument("Unknown operation");
    }
    const CodePageData& page = *codePage.Data();
    const PageTables& tables = codePage.StepTables();
    const bool singleByte = page.maxCharSize == 1;
    switch (operation) {
        case Operation::Decode:
            if (singleByte) {
                return std::make_unique<DecodeImpl<SingleByteWriter>>(
                    SingleByteWriter{page}, StepFor(page, steps.*SingleByteWriter::kDecodeStep), tables, &page);
            }
            return std::make_unique<DecodeImpl<DoubleByteWriter>>(
                DoubleByteWriter{page}, StepFor(page, steps.*DoubleByteWriter::kDecodeStep), tables, &page);
        case Operation::Encode:
            if (singleByte)
                return std::make_unique<SingleByteEncodeImpl>(page, StepFor(page, steps.encodeSingleByte), tables);
            return std::make_unique<DoubleByteEncodeImpl>(page, StepFor(page, steps.encodeDoubleByte), tables);
        case Operation::Unicode2Ansi:
            if (singleByte) {
                return std::make_unique<Unicode2AnsiImpl<SingleByteWriter>>(
                    SingleByteWriter{page}, StepFor(page, steps.*SingleByteWriter::kNarrowStep), tables, &page);
            }
            return std::make_unique<Unicode2AnsiImpl<DoubleByteWriter>>(
                DoubleByteWriter{page}, StepFor(page, steps.*DoubleByteWriter::kNarrowStep), tables, &page);
    }
    throw std::invalid_argument("Unknown operation");
}

constexpr Kernel kEveryKernel[] = {Kernel::Plain, Kernel::Sse, Kernel::Avx2, Kernel::Avx512, Kernel::Neon};

}  // namespace

std::span<const Kernel> AvailableKernels() {
    static const std::vector<Kernel> kernels = [] {
        std::vector<Kernel> list;
        for (const Kernel kernel : kEveryKernel) {
            if (StepsOf(kernel).supported()) list.push_back(kernel);
        }
        return list;
    }();
    return kernels;
}

Kernel ChooseKernel(std::string_view forced, std::ostream& warnings) {
    const Kernel best = AvailableKernels().back();
    if (forced.empty()) return best;
    for (const Kernel kernel : AvailableKernels()) {
        if (KernelName(kernel) == forced) return kernel;
    }
    warnings << "corvane: the kernel CORVANE_KERNEL=" << forced << " names is not available on this processor; using "
             << KernelName(best) << "\n";
    return best;
}

Kernel BestKernel() {
    static const Kernel chosen = [] {
        const char* forced = std::getenv("CORVANE_KERNEL");
        return ChooseKernel(forced != nullptr ? forced : "", std::cerr);
    }();
    return chosen;
}

std::string_view KernelName(Kernel kernel) { return StepsOf(kernel).name; }

CodePage::CodePage(unsigned number) : number_(number) {
    if (!codepage::IsSupportedCodePage(number)) {
        throw std::invalid_argument("Unsupported code page " + std::to_string(number));
    }
    if (number == codepage::kUtf8CodePage) {
        stepTables_ = &kNoTables;
        return;
    }
    data_ = &codepage::CodePageTables(number);
    stepTables_ = &TablesFor(*data_);
}

StreamConverter::StreamConverter(Operation operation, const CodePage& codePage, Kernel kernel)
    : impl_(MakeImpl(operation, codePage, kernel)) {}
StreamConverter::StreamConverter(Operation operation, unsigned codePage, Kernel kernel)
    : StreamConverter(operation, CodePage(codePage), kernel) {}
StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

std::size_t StreamConverter::MaxOutputSize(std::size_t inputSize) {
    return 3 * inputSize + kCarriedOutput + simd::kStepSlack;
}

char* StreamConverter::Convert(std::string_view chunk, char* output) {
    // Each block may write up to simd::kStepSlack bytes past what it
    // produces; the next block writes over them.
    auto* in = reinterpret_cast<const unsigned char*>(chunk.data());
    auto* out = reinterpret_cast<unsigned char*>(output);
    for (std::size_t offset = 0; offset < chunk.size(); offset += kBlockSize) {
        impl_->StartBlock(fed_ + offset);
        out = impl_->ConvertBlock(in + offset, std::min(kBlockSize, chunk.size() - offset), out);
    }
    fed_ += chunk.size();
    return reinterpret_cast<char*>(out);
}

char* StreamConverter::Finish(char* output) {
    impl_->StartBlock(fed_);
    return reinterpret_cast<char*>(impl_->Finish(reinterpret_cast<unsigned char*>(output)));
}

const ConversionLosses& StreamConverter::Losses() const { return impl_->Losses(); }

void StreamConverter::Convert(std::string_view chunk, std::string& output) {
    for (std::size_t offset = 0; offset < chunk.size(); offset += kBlockSize) {
        const std::string_view block = chunk.substr(offset, kBlockSize);
        if (scratch_.size() < MaxOutputSize(block.size())) scratch_.resize(MaxOutputSize(block.size()));
        const char* end = Convert(block, scratch_.data());
        output.append(scratch_.data(), static_cast<std::size_t>(end - scratch_.data()));
    }
}

void StreamConverter::Finish(std::string& output) {
    if (scratch_.size() < MaxOutputSize(0)) scratch_.resize(MaxOutputSize(0));
    const char* end = Finish(scratch_.data());
    output.append(scratch_.data(), static_cast<std::size_t>(end - scratch_.data()));
}

namespace simd {
const KernelSteps& StepsOf(Kernel kernel) {
    switch (kernel) {
        case Kernel::Plain:
            return PlainKernel();
        case Kernel::Sse:
            return SseKernel();
        case Kernel::Avx2:
            return Avx2Kernel();
        case Kernel::Avx512:
            return Avx512Kernel();
        case Kernel::Neon:
            return NeonKernel();
    }
    throw std::invalid_argument("Unknown kernel");
}

const PageTables& TablesOf(unsigned codePage) {
    return codePage == codepage::kUtf8CodePage ? kNoTables
                                               : TablesFor(codepage::CodePageTables(codePage), /*marked=*/false);
}
}  // namespace simd

std::string ConvertBytes(Operation operation, std::string_view input) {
    return ConvertBytes(operation, input, GetACP());
}

std::string ConvertBytes(Operation operation, std::string_view input, unsigned codePage, Kernel kernel) {
    std::string output;
    output.reserve(input.size());
    StreamConverter converter(operation, codePage, kernel);
    converter.Convert(input, output);
    converter.Finish(output);
    return output;
}

}  // namespace corvane::engine
