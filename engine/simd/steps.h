#pragma once

#include <cstddef>
#include <cstdint>

// The vector steps of the conversions, one table of them per kernel. The
// conversion loops in engine/conversions.cpp call a kernel's steps and finish
// what they leave with plain code; they never ask which kernel runs.
//
// A step converts whole blocks from in[0, size) while they hold only what it
// handles and returns how far it read and where its output ends; it reads
// nothing (read 0) when the first block does not qualify, and then produces
// nothing. Every step's input starts at a character boundary of the
// operation's input (an even offset for UTF-16).
namespace corvane::engine {
enum class Kernel;
}

namespace corvane::engine::simd {

// The output slack: a step (and the plain loops, which store whole words)
// writes only to [out, end + kStepSlack), where end is the end of the output
// it returns; it produces at most 3 bytes per byte read. Output buffers are
// sized for it (StreamConverter::MaxOutputSize), and tests hold every step
// of every kernel to it with guard bytes.
inline constexpr std::size_t kStepSlack = 64;

// lost: characters the step counted as losses itself (steps that do, on the
// marked tables; see PageTables::plainRows), whose bytes it wrote unmarked.
struct Progress {
    std::size_t read;
    unsigned char* out;
    std::size_t lost = 0;
};

// The code page's byte for U+0080-U+00FF, as 8 rows of 16.
struct Latin1Table {
    alignas(16) std::uint8_t rows[8][16];
};

// The bytes 80-FF that stand for the character of the same number (E9 for
// U+00E9 in code page 1252), one bit each: bit b & 7 of entry (b & 0x7F) >> 3.
struct Latin1Identity {
    alignas(16) std::uint8_t bits[16];
};

// The code page's byte for every unit U+0000-U+FFFF, in rows of 64: row
// unit >> 6, column unit & 0x3F. In UTF-8 the column is the low six bits of a
// character's last byte, and the row comes from the bytes before it: lead & 0x1F
// for two-byte sequences, (lead & 0x0F) << 6 | (second & 0x3F) for three-byte ones.
struct SingleByteRows {
    alignas(64) std::uint8_t units[1024][64];
};

// The UTF-8 form of the bytes 80-FF of the code page, as three byte tables and
// a length (1 to 3) each.
struct Utf8Forms {
    alignas(64) std::uint8_t first[128];
    alignas(64) std::uint8_t second[128];
    alignas(64) std::uint8_t third[128];
    alignas(64) std::uint8_t length[128];
};

// What the steps look up for one code page, made once per code page. Only the
// tables of the page's kind are set; every ANSI page's bytes 00-7F are ASCII
// where steps run at all (others get no steps).
struct PageTables {
    // Single-byte pages.
    const std::uint8_t* pairTable = nullptr;  // byte for UTF-8 pair (previous << 8 | current), see conversions.cpp
    const Latin1Table* latin1 = nullptr;
    const Latin1Identity* latin1Identity = nullptr;
    const SingleByteRows* rows = nullptr;
    const Utf8Forms* forms = nullptr;
    // In the marked tables only: the plain Latin-1 rows and rows, for Decode
    // steps that write the plain bytes and count the marks in the same lookups
    // (a character whose marked byte is zero and plain one is not); and the
    // pair table's plain bytes with 0x100 added for each mark, in one entry.
    const std::uint16_t* countingPairTable = nullptr;
    const Latin1Table* plainLatin1 = nullptr;
    const SingleByteRows* plainRows = nullptr;
    // Double-byte pages. words: each unit's bytes, low byte first, the high
    // byte zero for a single byte (one entry more, read in pairs). units: the
    // character of every single byte b at entry b, of every lead and trail at
    // lead << 8 | trail, and the default character at lead << 8 (a lead before
    // a zero byte), plus one entry more. leadFlags[b - 0x80]: 0x80 for a lead byte.
    const std::uint16_t* words = nullptr;
    const std::uint16_t* units = nullptr;
    const std::uint8_t* leadFlags = nullptr;  // 128 bytes, 64-byte aligned
    // The UTF-8 form of every entry of units: its bytes in the low three
    // bytes (first byte lowest), its length (1 to 3) in the high byte.
    const std::uint32_t* utf8OfUnits = nullptr;
};

using Step = Progress (*)(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables& tables);

// A kernel: its name, whether this processor can run it, and its steps.
// Decode steps read UTF-8, Encode steps the code page, Narrow steps
// little-endian UTF-16 (size in bytes, read even).
struct KernelSteps {
    const char* name;
    bool (*supported)();
    Step copyAscii;         // ASCII to itself (UTF-8 pages)
    Step decodeSingleByte;  // UTF-8 to a single-byte page
    Step decodeDoubleByte;  // UTF-8 to a double-byte page
    Step encodeSingleByte;  // a single-byte page to UTF-8
    Step encodeDoubleByte;  // a double-byte page to UTF-8 (starts at a character)
    Step narrowAscii;       // UTF-16 units below 0x80 to bytes
    Step narrowSingleByte;  // UTF-16 to a single-byte page
    Step narrowDoubleByte;  // UTF-16 to a double-byte page
};

// A step that reads nothing: the plain kernel's steps.
inline Progress NoStep(const unsigned char*, std::size_t, unsigned char* out, const PageTables&) { return {0, out}; }

// Steps run one after the other, each from where the one before stopped.
template <Step... steps>
Progress Chain(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables& tables) {
    std::size_t read = 0;
    std::size_t lost = 0;
    (
        (void)[&] {
            const Progress progress = steps(in + read, size - read, out, tables);
            read += progress.read;
            out = progress.out;
            lost += progress.lost;
        }(),
        ...);
    return {read, out, lost};
}

// The tables of a code page that give the conversions' own bytes (empty for
// UTF-8): the conversions hand their steps a copy that marks each loss
// instead (kStepLoss), to count it. Made once per code page.
const PageTables& TablesOf(unsigned codePage);

// The steps of a kernel (engine::Kernel), whether or not this processor has it.
const KernelSteps& StepsOf(Kernel kernel);

// The kernels, each in <name>_steps.cpp. On a processor family a file does
// not target its table says unsupported.
const KernelSteps& PlainKernel();
const KernelSteps& SseKernel();
const KernelSteps& Avx2Kernel();
const KernelSteps& Avx512Kernel();
const KernelSteps& NeonKernel();

}  // namespace corvane::engine::simd
