#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::codepage {
struct CodePageData;
}

namespace corvane::engine {

namespace simd {
struct PageTables;
}

enum class Operation { Decode, Encode, Unicode2Ansi };

// The implementations of the conversion loops: the plain one, always there,
// and the vector ones this processor can run (SSE2+SSSE3 16-byte steps, AVX2+BMI2
// 32-byte steps, AVX-512 BW/VBMI/VBMI2 64-byte steps, NEON 16-byte steps on
// ARM64), each a table of steps in engine/simd/. All give the same bytes; tests
// and benchmarks pick each in turn, everything else takes BestKernel().
enum class Kernel { Plain, Sse, Avx2, Avx512, Neon };
std::span<const Kernel> AvailableKernels();  // Plain first, best last
// The best available kernel, or the one the environment variable
// CORVANE_KERNEL names (plain, sse, avx2, avx512, neon); chosen once. A name
// that is not available here is reported on standard error and ignored.
Kernel BestKernel();
std::string_view KernelName(Kernel kernel);
// The kernel named `forced` when this processor has it; otherwise (unless
// `forced` is empty) a line on `warnings` and the best kernel.
Kernel ChooseKernel(std::string_view forced, std::ostream& warnings);

// One code page, looked up once: its tables and what the vector steps read
// for it (made on first use and kept for the process, behind a lock). A run
// resolves its page at its start and hands it to every conversion, so that no
// file or piece looks it up again. Cheap to copy; valid for the process.
class CodePage {
public:
    // Throws std::invalid_argument for a page outside codepage::SupportedCodePages().
    explicit CodePage(unsigned number);

    unsigned Number() const { return number_; }
    // The page's tables; null for UTF-8, which has none.
    const codepage::CodePageData* Data() const { return data_; }
    // What the kernels' steps look up for this page (empty for UTF-8).
    const simd::PageTables& StepTables() const { return *stepTables_; }

private:
    unsigned number_;
    const codepage::CodePageData* data_ = nullptr;
    const simd::PageTables* stepTables_ = nullptr;
};

// Converts the whole content of one file. Every byte sequence is valid input.
// Decode: UTF-8 to the ANSI code page. Encode: the ANSI code page to UTF-8.
// Unicode2Ansi: little-endian UTF-16 to the ANSI code page.
std::string ConvertBytes(Operation operation, std::string_view input);  // system ANSI page
std::string ConvertBytes(Operation operation, std::string_view input, unsigned codePage, Kernel kernel = BestKernel());

// What a conversion could not carry over exactly, counted as it converts
// (with the same verdicts as the --strict test). Offsets are of the input
// fed, counted from 0.
struct ConversionLosses {
    static constexpr std::uint64_t kNone = UINT64_MAX;
    // Characters written as a best-fit letter or the default character.
    std::uint64_t inexact = 0;
    // Ill-formed UTF-8 or UTF-16, or bytes that are no character of the code page.
    std::uint64_t illFormed = 0;
    std::uint64_t firstInexact = kNone;
    std::uint64_t firstIllFormed = kNone;
};

// The same conversion fed piece by piece. The output of all Convert calls
// followed by Finish equals ConvertBytes of the concatenated input, whatever
// the split points: incomplete UTF-8 sequences, pending lead bytes and odd
// bytes are carried across calls.
class StreamConverter {
public:
    StreamConverter(Operation operation, const CodePage& codePage, Kernel kernel = BestKernel());
    // The same, looking the page up first.
    StreamConverter(Operation operation, unsigned codePage, Kernel kernel = BestKernel());
    ~StreamConverter();
    StreamConverter(StreamConverter&&) noexcept;
    StreamConverter& operator=(StreamConverter&&) noexcept;

    void Convert(std::string_view chunk, std::string& output);  // appends to output
    void Finish(std::string& output);                           // appends what the end settles

    // The same, writing into a buffer of at least MaxOutputSize(chunk.size())
    // bytes (MaxOutputSize(0) for Finish); returns the end of what was written.
    // Saves a copy where the caller has a buffer of its own.
    static std::size_t MaxOutputSize(std::size_t inputSize);
    char* Convert(std::string_view chunk, char* output);
    char* Finish(char* output);

    // What the input fed so far lost (all of it once Finish is called).
    const ConversionLosses& Losses() const;

    class Impl;  // one per operation

private:
    std::unique_ptr<Impl> impl_;
    std::vector<char> scratch_;
    std::uint64_t fed_ = 0;  // bytes of input so far
};

}  // namespace corvane::engine
