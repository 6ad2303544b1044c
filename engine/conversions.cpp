#include "engine/conversions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "codepage/code_page.h"
#include "codepage/code_page_data.h"
#include "codepage/utf8.h"
#include "engine/ansi_code_page.h"
#include "engine/simd/avx512_steps.h"
#include "engine/simd/sse2_blocks.h"
#include "engine/simd/ssse3_latin1.h"

namespace corvane::engine {
namespace {

using codepage::CodePageData;
using codepage::Utf8Decoder;

// Input is converted in blocks of at most this size. The output buffer must
// hold the worst case of every operation (StreamConverter::MaxOutputSize): 3
// output bytes per input byte, up to 9 for bytes carried from the previous
// chunk, and 64 that a vector step may write past the end of its output.
constexpr std::size_t kBlockSize = 64 * 1024;

// Writers put UTF-16 units into the ANSI code page, one unit at a time: in the
// tabled code pages every unit maps on its own; UTF-8 pairs surrogates.
class SingleByteWriter {
public:
    // The output byte for every pair of UTF-8 bytes (previous << 8 | current)
    // where current is ASCII, or a continuation byte after a two-byte lead;
    // other pairs are never looked up. Made once per code page.
    static const std::uint8_t* PairTable(const CodePageData& page);

    static constexpr bool kLooksUpUnits = false;  // the vector paths look up UTF-8 directly
    explicit SingleByteWriter(const CodePageData& page)
        : blockIndex_(page.unicodeBlockIndex), bytes_(page.unicodeToSingleByte), copiesAscii_(page.asciiIsIdentity) {}
    bool CopiesAscii() const { return copiesAscii_; }
    bool Idle() const { return true; }
    unsigned char* Put(char16_t unit, unsigned char* out) const {
        *out++ = bytes_[std::size_t{blockIndex_[unit >> 8]} * 256 + (unit & 0xFF)];
        return out;
    }
    unsigned char* Finish(unsigned char* out) const { return out; }

private:
    const std::uint16_t* blockIndex_;
    const std::uint8_t* bytes_;
    bool copiesAscii_;
};

class DoubleByteWriter {
public:
    // For every unit, the bytes it is written as: the low byte first, then the
    // high byte, which is zero for a single byte (no trail byte is zero). One
    // load and two stores a unit, without branches. Made once per code page.
    static const std::uint16_t* OutputWords(const CodePageData& page);

    static constexpr bool kLooksUpUnits = true;
    explicit DoubleByteWriter(const CodePageData& page)
        : words_(OutputWords(page)), copiesAscii_(page.asciiIsIdentity) {}
    bool CopiesAscii() const { return copiesAscii_; }
    bool Idle() const { return true; }
    const std::uint16_t* Words() const { return words_; }
    unsigned char* Put(char16_t unit, unsigned char* out) const {
        const std::uint16_t word = words_[unit];
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        return out + 1 + (word > 0xFF);
    }
    unsigned char* Finish(unsigned char* out) const { return out; }

private:
    const std::uint16_t* words_;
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

const std::uint8_t* SingleByteWriter::PairTable(const CodePageData& page) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<std::uint8_t[]>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage];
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
            }
        }
    }
    return table.get();
}

// The code page's byte for every unit in rows of 64, for the AVX-512 steps.
// Made once per code page.
const avx512::SingleByteRows* SingleByteRowsFor(const CodePageData& page) {
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<avx512::SingleByteRows>> tables;
    const std::lock_guard lock(mutex);
    auto& table = tables[page.codePage];
    if (!table) {
        table = std::make_unique<avx512::SingleByteRows>();
        const SingleByteWriter writer(page);
        for (unsigned unit = 0; unit < 0x10000; ++unit)
            writer.Put(static_cast<char16_t>(unit), &table->units[unit >> 6][unit & 0x3F]);
    }
    return table.get();
}

// UTF-8 as the ANSI code page. A surrogate without its partner becomes U+FFFD.
class Utf8Writer {
public:
    static constexpr bool kLooksUpUnits = false;
    bool CopiesAscii() const { return true; }
    bool Idle() const { return !encoder_.HasPending(); }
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

// Copies 16-byte blocks of ASCII from in[0, size) to out while they last, and
// then the ASCII bytes that start the first block that is not all ASCII;
// returns how many bytes it copied.
inline std::size_t CopyAsciiBlocks(const unsigned char* in, std::size_t size, unsigned char*& outEnd) {
    unsigned char* out = outEnd;  // local: stores through it could alias the caller's pointer
    std::size_t i = 0;
    while (i + 16 <= size) {
        const unsigned ascii = CopyAsciiPrefix16(in + i, out);
        i += ascii;
        out += ascii;
        if (ascii < 16) break;
    }
    outEnd = out;
    return i;
}

// Runs an AVX-512 step on a copy of the output pointer: the step is not
// inlined, and taking the address of the caller's own pointer would keep it
// in memory in the caller's loops (any byte stored could alias it).
template <class Table>
inline std::size_t RunStep(std::size_t (*step)(const unsigned char*, std::size_t, unsigned char*&, const Table&),
                           const unsigned char* in, std::size_t size, unsigned char*& out, const Table& table) {
    unsigned char* end = out;
    const std::size_t used = step(in, size, end, table);
    out = end;
    return used;
}

}  // namespace

class StreamConverter::Impl {
public:
    virtual ~Impl() = default;
    // Converts one block (at most kBlockSize bytes) into out; returns the end.
    virtual unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) = 0;
    virtual unsigned char* Finish(unsigned char* out) = 0;
};

namespace {

// UTF-8 to the ANSI code page (for UTF-8 as the ANSI page, this also serves
// Encode: reading UTF-8 and writing it back replaces ill-formed sequences).
template <class Writer>
class DecodeImpl final : public StreamConverter::Impl {
public:
    DecodeImpl(Writer writer, Kernel kernel, const std::uint8_t* pairTable = nullptr,
               const avx512::SingleByteRows* rows = nullptr)
        : writer_(std::move(writer)),
          copyAscii_(kernel != Kernel::Plain && writer_.CopiesAscii()),
          pairTable_(kernel != Kernel::Plain ? pairTable : nullptr),
          rows_(kernel == Kernel::Avx512 ? rows : nullptr) {
        if (kernel == Kernel::Avx512 && Writer::kLooksUpUnits && writer_.CopiesAscii() && avx512::Avx512Supported()) {
            units_ = std::make_unique<char16_t[]>(avx512::kUnitsPerCall + 32);
        }
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned char bytes[8] = {};
            standAloneIsOneByte_ &= writer_.Put(kStandAloneUnit[byte], bytes) == bytes + 1;
            standAloneBytes_[byte] = bytes[0];
        }
        if (pairTable_ != nullptr && copyAscii_ && Latin1BlocksSupported()) {
            latin1_ = std::make_unique<Latin1Table>();
            for (unsigned index = 0; index < 128; ++index) {
                unsigned char bytes[8] = {};
                writer_.Put(static_cast<char16_t>(0x80 + index), bytes);
                latin1_->rows[index / 16][index % 16] = bytes[0];
            }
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
        decoder_.Finish(emit);
        return writer_.Finish(out);
    }

private:
    unsigned char* Convert(const unsigned char* in, std::size_t size, unsigned char* out, Writer& writer) {
        auto emit = [&](char16_t unit) { out = writer.Put(unit, out); };
        std::size_t i = decoder_.ResumePending(in, size, emit);
        if (decoder_.HasPending()) return out;
        const bool copyAscii = copyAscii_;
        bool illFormed = false;  // the last block held a byte that stands for U+FFFD
        while (i < size) {
            // Whole blocks of ASCII are copied; anything else goes one
            // character at a time, up to the end of the block it starts in or
            // the first multi-byte character. Ill-formed input skips the
            // block tests, which would fail again.
            if (!illFormed) {
                if (rows_ != nullptr) i += RunStep(avx512::DecodeSingleByte, in + i, size - i, out, *rows_);
                if (copyAscii && writer.Idle()) i += CopyAsciiBlocks(in + i, size - i, out);
                if (units_) i += DecodeThroughUnits(in + i, size - i, out, writer);
                if (pairTable_ != nullptr) {
                    const std::size_t used = DecodeTwoByteBlocks(in + i, size - i, out);
                    i += used;
                    if (used > 0) continue;
                }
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
                    if (standAloneIsOneByte_) {
                        *out++ = standAloneBytes_[byte];
                    } else {
                        out = writer.Put(kStandAloneUnit[byte], out);
                    }
                    ++i;
                    continue;
                }
                if (trail == 1) {
                    out = writer.Put(static_cast<char16_t>((byte & 0x1F) << 6 | (in[i + 1] & 0x3F)), out);
                    i += 2;
                } else {
                    const auto sequence = Utf8Decoder::DecodeSequence(in + i);
                    Utf8Decoder::EmitCodePoint(sequence.codePoint, emit);
                    i += sequence.length;
                }
                break;  // text often goes on in ASCII after a character: try whole blocks again
            }
        }
        return out;
    }

    // Text in a double-byte code page: whole blocks of one- to three-byte
    // characters go to UTF-16 in vector steps, then each unit is looked up.
    std::size_t DecodeThroughUnits(const unsigned char* in, std::size_t size, unsigned char*& outEnd,
                                   Writer& writer) const {
        unsigned char* out = outEnd;
        const char16_t* units = units_.get();
        std::size_t i = 0;
        for (;;) {
            std::size_t count = 0;
            const std::size_t used = avx512::DecodeUtf8Units(in + i, size - i, units_.get(), count);
            if constexpr (Writer::kLooksUpUnits) {
                out = avx512::WriteDoubleByteUnits(reinterpret_cast<const unsigned char*>(units), count, out,
                                                   writer.Words());
            }
            i += used;
            if (used == 0 || count + 64 <= avx512::kUnitsPerCall) break;
        }
        outEnd = out;
        return i;
    }

    // Text in a single-byte code page: blocks of ASCII and two-byte sequences
    // decode without branches, in vector steps where they stay in U+0000-U+00FF
    // and otherwise with one table lookup a byte (a lead byte writes a byte
    // that the next one overwrites). Returns 0 when the next block is neither.
    std::size_t DecodeTwoByteBlocks(const unsigned char* in, std::size_t size, unsigned char*& out) const {
        std::size_t i = latin1_ ? DecodeLatin1Blocks(in, size, out, *latin1_) : 0;
        if (size - i >= 16) {
            const TwoByteBlock block = CheckTwoByteBlock(in + i);
            if (block.length == 0) return i;
            unsigned previous = 0;
            for (unsigned k = 0; k < block.length; ++k) {
                const unsigned current = in[i + k];
                *out = pairTable_[previous << 8 | current];
                out += 1 - ((block.leadMask >> k) & 1);
                previous = current;
            }
            i += block.length;
        }
        return i;
    }

    Utf8Decoder decoder_;
    Writer writer_;
    bool copyAscii_;
    const std::uint8_t* pairTable_;
    const avx512::SingleByteRows* rows_;
    std::unique_ptr<char16_t[]> units_;  // for double-byte code pages
    std::unique_ptr<Latin1Table> latin1_;
    // What a byte that stands alone writes, where that is one byte for every byte.
    std::array<unsigned char, 256> standAloneBytes_{};
    bool standAloneIsOneByte_ = true;
};

// A single-byte ANSI code page to UTF-8, through a table of each byte's UTF-8 form.
class SingleByteEncodeImpl final : public StreamConverter::Impl {
public:
    SingleByteEncodeImpl(const CodePageData& page, Kernel kernel)
        : copyAscii_(kernel != Kernel::Plain && page.asciiIsIdentity) {
        if (copyAscii_ && kernel == Kernel::Avx512) {
            forms_ = std::make_unique<avx512::Utf8Forms>();
            for (unsigned byte = 0x80; byte < 0x100; ++byte) {
                unsigned char bytes[4] = {};
                const auto length = codepage::WriteUtf8(page.bytesToUnicode[byte], bytes) - bytes;
                forms_->first[byte - 0x80] = bytes[0];
                forms_->second[byte - 0x80] = bytes[1];
                forms_->third[byte - 0x80] = bytes[2];
                forms_->length[byte - 0x80] = static_cast<std::uint8_t>(length);
            }
        }
        if (copyAscii_ && Latin1BlocksSupported()) {
            latin1_ = std::make_unique<Latin1Identity>();
            for (unsigned byte = 0x80; byte < 0x100; ++byte) {
                if (page.bytesToUnicode[byte] == byte) latin1_->bits[(byte & 0x7F) >> 3] |= 1u << (byte & 7);
            }
        }
        for (int byte = 0; byte < 256; ++byte) {
            Utf8Form form;
            form.Set(page.bytesToUnicode[byte]);
            std::uint32_t bytes = 0;
            std::memcpy(&bytes, form.bytes, 4);
            utf8_[byte] = bytes | std::uint64_t{form.length} << 32;
        }
    }

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        // A local copy of the table: stores through the output pointer could
        // otherwise alias it and keep the loads in order behind them.
        std::uint64_t table[256];
        std::memcpy(table, utf8_, sizeof(table));
        std::size_t i = 0;
        while (i < size) {
            if (forms_) i += RunStep(avx512::EncodeSingleByte, in + i, size - i, out, *forms_);
            if (copyAscii_) i += CopyAsciiBlocks(in + i, size - i, out);
            if (latin1_) i += EncodeLatin1Blocks(in + i, size - i, out, *latin1_);
            const std::size_t blockEnd = std::min(size, i + 16);
            for (; i < blockEnd; ++i) {
                // Each entry holds a byte's UTF-8 form in its low four bytes and
                // the form's length above them; all four bytes are written (the
                // output buffer has room to spare) and the length counts.
                const std::uint64_t entry = table[in[i]];
                const auto bytes = static_cast<std::uint32_t>(entry);
                std::memcpy(out, &bytes, 4);
                out += entry >> 32;
            }
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override { return out; }

private:
    std::uint64_t utf8_[256];
    bool copyAscii_;
    std::unique_ptr<Latin1Identity> latin1_;
    std::unique_ptr<avx512::Utf8Forms> forms_;
};

// A double-byte ANSI code page to UTF-8. A lead byte takes the next byte as
// its trail unless that is a zero byte; one that ends a block is carried.
class DoubleByteEncodeImpl final : public StreamConverter::Impl {
public:
    DoubleByteEncodeImpl(const CodePageData& page, Kernel kernel)
        : page_(page), copyAscii_(kernel != Kernel::Plain && page.asciiIsIdentity) {
        for (int byte = 0; byte < 256; ++byte) singles_[byte].Set(page.bytesToUnicode[byte]);
        if (copyAscii_ && kernel == Kernel::Avx512) {
            units_ = std::make_unique<avx512::DoubleByteUnits>();
            units_->units = Units(page);
            for (unsigned byte = 0x80; byte < 0x100; ++byte)
                units_->leadFlags[byte - 0x80] = page.leadByteSubtable[byte] != 0 ? 0x80 : 0;
        }
    }

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        std::size_t i = 0;
        if (pendingLead_ >= 0 && size > 0) {
            const auto lead = static_cast<unsigned char>(pendingLead_);
            pendingLead_ = -1;
            if (in[0] == 0) {
                out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
            } else {
                out = codepage::WriteUtf8(Pair(lead, in[0]), out);
                i = 1;
            }
        }
        std::size_t blockEnd = 0;
        while (i < size) {
            if (i >= blockEnd) {
                if (units_) i += RunStep(avx512::EncodeDoubleByte, in + i, size - i, out, *units_);
                if (copyAscii_) i += CopyAsciiBlocks(in + i, size - i, out);
                blockEnd = std::min(size, i + 16);
                if (i == size) break;
            }
            const unsigned char byte = in[i];
            if (page_.leadByteSubtable[byte] == 0) {
                out = singles_[byte].Put(out);
                ++i;
            } else if (i + 1 == size) {
                pendingLead_ = byte;
                ++i;
            } else if (in[i + 1] == 0) {
                out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
                ++i;
            } else {
                out = codepage::WriteUtf8(Pair(byte, in[i + 1]), out);
                i += 2;
            }
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        if (pendingLead_ >= 0) out = codepage::WriteUtf8(page_.unicodeDefaultChar, out);
        pendingLead_ = -1;
        return out;
    }

private:
    char16_t Pair(unsigned char lead, unsigned char trail) const {
        return page_.doubleByteToUnicode[(page_.leadByteSubtable[lead] - 1u) * 256 + trail];
    }

    // The character of every single byte b at entry b, of a lead and its trail
    // at lead << 8 | trail, and the default character at lead << 8, for the
    // AVX-512 step. Made once per code page.
    static const std::uint16_t* Units(const CodePageData& page) {
        static std::mutex mutex;
        static std::map<unsigned, std::unique_ptr<std::uint16_t[]>> tables;
        const std::lock_guard lock(mutex);
        auto& table = tables[page.codePage];
        if (!table) {
            table = std::make_unique<std::uint16_t[]>(0x10000 + 1);  // read two entries at a time
            for (unsigned first = 0; first < 256; ++first) {
                const unsigned subtable = page.leadByteSubtable[first];
                if (subtable == 0) {
                    table[first] = page.bytesToUnicode[first];
                    continue;
                }
                table[first << 8] = page.unicodeDefaultChar;
                for (unsigned second = 1; second < 256; ++second)
                    table[first << 8 | second] = page.doubleByteToUnicode[(subtable - 1) * 256 + second];
            }
        }
        return table.get();
    }

    const CodePageData& page_;
    bool copyAscii_;
    Utf8Form singles_[256];
    std::unique_ptr<avx512::DoubleByteUnits> units_;
    int pendingLead_ = -1;
};

// Little-endian UTF-16 to the ANSI code page, the whole text in one
// conversion; a last odd byte is dropped.
template <class Writer>
class Unicode2AnsiImpl final : public StreamConverter::Impl {
public:
    Unicode2AnsiImpl(Writer writer, Kernel kernel, const std::uint8_t* = nullptr,
                     const avx512::SingleByteRows* rows = nullptr)
        : writer_(std::move(writer)),
          narrowAscii_(kernel != Kernel::Plain && writer_.CopiesAscii()),
          lookUpUnits_(kernel == Kernel::Avx512 && Writer::kLooksUpUnits),
          rows_(kernel == Kernel::Avx512 ? rows : nullptr) {}

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        if (size == 0) return out;
        if (pendingByte_ >= 0) {
            out = writer_.Put(static_cast<char16_t>(pendingByte_ | (in[0] << 8)), out);
            pendingByte_ = -1;
            ++in;
            --size;
        }
        out = ConvertUnits(in, size / 2, out);
        if (size % 2 != 0) pendingByte_ = in[size - 1];
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        pendingByte_ = -1;
        return writer_.Finish(out);
    }

private:
    // Double-byte code pages on AVX-512: every unit looked up in vector steps.
    unsigned char* ConvertUnits(const unsigned char* in, std::size_t units, unsigned char* out) {
        if constexpr (Writer::kLooksUpUnits) {
            if (lookUpUnits_) return avx512::WriteDoubleByteUnits(in, units, out, writer_.Words());
        }
        if (rows_ == nullptr) return ConvertEach(in, 0, units, out);
        // Far apart on such text: 512-bit steps also slow down the clock for
        // the scalar code around them.
        constexpr std::size_t kLongestPlainSpan = std::size_t{1} << 20;
        std::size_t i = 0;
        while (i < units) {
            // Text of many scripts at once fails the vector step again and
            // again: each failure doubles the stretch before the next try.
            const std::size_t start = i;
            i += RunStep(avx512::NarrowSingleByte, in + 2 * i, 2 * (units - i), out, *rows_) / 2;
            std::size_t plainUntil = units;
            if (units - i >= 64) {
                plainSpan_ = i - start >= 64 ? 64 : std::min<std::size_t>(2 * plainSpan_, kLongestPlainSpan);
                plainUntil = std::min(units, i + plainSpan_);
            }
            out = ConvertEach(in, i, plainUntil, out);
            i = plainUntil;
        }
        return out;
    }

    // Units [i, end) one at a time, runs of ASCII in vector steps.
    unsigned char* ConvertEach(const unsigned char* in, std::size_t i, std::size_t end, unsigned char* out) {
        while (i < end) {
            if (narrowAscii_ && writer_.Idle() && in[2 * i + 1] == 0 && in[2 * i] < 0x80) {
                const std::size_t run = NarrowAsciiUnits(in + 2 * i, end - i, out);
                out += run;
                i += run;
                if (i == end) break;
            }
            out = writer_.Put(static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8)), out);
            ++i;
        }
        return out;
    }

    Writer writer_;
    bool narrowAscii_;
    bool lookUpUnits_;
    const avx512::SingleByteRows* rows_;
    std::size_t plainSpan_ = 64;
    int pendingByte_ = -1;
};

template <template <class> class Impl>
std::unique_ptr<StreamConverter::Impl> WithWriter(unsigned codePage, Kernel kernel) {
    if (codePage == codepage::kUtf8CodePage) return std::make_unique<Impl<Utf8Writer>>(Utf8Writer{}, kernel);
    const CodePageData& page = codepage::CodePageTables(codePage);
    if (page.maxCharSize == 1) {
        const avx512::SingleByteRows* rows =
            kernel == Kernel::Avx512 && page.asciiIsIdentity ? SingleByteRowsFor(page) : nullptr;
        const std::uint8_t* pairTable = kernel != Kernel::Plain ? SingleByteWriter::PairTable(page) : nullptr;
        return std::make_unique<Impl<SingleByteWriter>>(SingleByteWriter{page}, kernel, pairTable, rows);
    }
    return std::make_unique<Impl<DoubleByteWriter>>(DoubleByteWriter{page}, kernel);
}

std::unique_ptr<StreamConverter::Impl> EncodeFrom(unsigned codePage, Kernel kernel) {
    if (codePage == codepage::kUtf8CodePage) return std::make_unique<DecodeImpl<Utf8Writer>>(Utf8Writer{}, kernel);
    const CodePageData& page = codepage::CodePageTables(codePage);
    if (page.maxCharSize == 1) return std::make_unique<SingleByteEncodeImpl>(page, kernel);
    return std::make_unique<DoubleByteEncodeImpl>(page, kernel);
}

std::unique_ptr<StreamConverter::Impl> MakeImpl(Operation operation, unsigned codePage, Kernel kernel) {
    if (!codepage::IsSupportedCodePage(codePage)) {
        throw std::invalid_argument("Unsupported code page " + std::to_string(codePage));
    }
    const auto available = AvailableKernels();
    if (std::find(available.begin(), available.end(), kernel) == available.end()) {
        throw std::invalid_argument("Kernel " + std::string(KernelName(kernel)) + " is not available here");
    }
    switch (operation) {
        case Operation::Decode:
            return WithWriter<DecodeImpl>(codePage, kernel);
        case Operation::Encode:
            return EncodeFrom(codePage, kernel);
        case Operation::Unicode2Ansi:
            return WithWriter<Unicode2AnsiImpl>(codePage, kernel);
    }
    throw std::invalid_argument("Unknown operation");
}

}  // namespace

std::span<const Kernel> AvailableKernels() {
    static const std::vector<Kernel> kernels = [] {
        std::vector<Kernel> list{Kernel::Plain};
#if defined(__SSE2__)
        list.push_back(Kernel::Sse);
        if (avx512::Avx512Supported()) list.push_back(Kernel::Avx512);
#endif
        return list;
    }();
    return kernels;
}

Kernel BestKernel() { return AvailableKernels().back(); }

std::string_view KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Plain:
            return "plain";
        case Kernel::Sse:
            return "sse";
        case Kernel::Avx512:
            return "avx512";
    }
    return "unknown";
}

StreamConverter::StreamConverter(Operation operation, unsigned codePage, Kernel kernel)
    : impl_(MakeImpl(operation, codePage, kernel)) {}

StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

char* StreamConverter::Convert(std::string_view chunk, char* output) {
    // Each block may write up to 16 bytes past what it produces; the next
    // block writes over them.
    auto* in = reinterpret_cast<const unsigned char*>(chunk.data());
    auto* out = reinterpret_cast<unsigned char*>(output);
    for (std::size_t offset = 0; offset < chunk.size(); offset += kBlockSize) {
        out = impl_->ConvertBlock(in + offset, std::min(kBlockSize, chunk.size() - offset), out);
    }
    return reinterpret_cast<char*>(out);
}

char* StreamConverter::Finish(char* output) {
    return reinterpret_cast<char*>(impl_->Finish(reinterpret_cast<unsigned char*>(output)));
}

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
