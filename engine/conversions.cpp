#include "engine/conversions.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/ascii_scan.h"
#include "platform/code_page.h"
#include "platform/code_page_data.h"
#include "platform/utf8.h"

namespace corvane::engine {
namespace {

using platform::CodePageData;
using platform::Utf8Decoder;
using platform::Utf8Encoder;

// Input is converted in blocks of at most this size through a scratch buffer
// large enough for the worst case of every operation: 3 output bytes per input
// byte, plus what a carried sequence can add.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t ScratchSizeFor(std::size_t blockSize) { return 3 * blockSize + 16; }

// Writes UTF-16 units into the ANSI code page, one unit at a time: for the
// tabled code pages every unit maps on its own; UTF-8 pairs surrogates.
class AnsiWriter {
public:
    explicit AnsiWriter(unsigned codePage)
        : page_(codePage == platform::kUtf8CodePage ? nullptr : &platform::CodePageTables(codePage)) {}

    bool AsciiIsIdentity() const { return page_ == nullptr || page_->asciiIsIdentity; }

    unsigned char* Put(char16_t unit, unsigned char* out) {
        if (page_ == nullptr) return PutUtf8(unit, out);
        const std::size_t entry = std::size_t{page_->unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF);
        if (page_->maxCharSize == 1) {
            *out++ = page_->unicodeToSingleByte[entry];
            return out;
        }
        const std::uint16_t value = page_->unicodeToDoubleByte[entry];
        if (value > 0xFF) *out++ = static_cast<unsigned char>(value >> 8);
        *out++ = static_cast<unsigned char>(value & 0xFF);
        return out;
    }

    unsigned char* Finish(unsigned char* out) { return page_ == nullptr ? FlushUtf8(out) : out; }

    // True when no high surrogate waits for its partner, so ASCII may bypass Put.
    bool Idle() const { return page_ != nullptr || !utf8_.HasPending(); }

private:
    unsigned char* PutUtf8(char16_t unit, unsigned char* out) {
        utf8Scratch_.clear();
        utf8_.Put(unit, utf8Scratch_);
        return Copy(out);
    }
    unsigned char* FlushUtf8(unsigned char* out) {
        utf8Scratch_.clear();
        utf8_.Finish(utf8Scratch_);
        return Copy(out);
    }
    unsigned char* Copy(unsigned char* out) {
        std::memcpy(out, utf8Scratch_.data(), utf8Scratch_.size());
        return out + utf8Scratch_.size();
    }

    const CodePageData* page_;
    Utf8Encoder utf8_;
    std::string utf8Scratch_;
};

// Reads bytes of the ANSI code page into UTF-16 units; a double-byte page
// carries a lead byte that ends a block over to the next one.
class AnsiReader {
public:
    explicit AnsiReader(unsigned codePage) : page_(&platform::CodePageTables(codePage)) {}

    bool AsciiIsIdentity() const { return page_->asciiIsIdentity; }

    template <class Emit>
    std::size_t Read(const unsigned char* in, std::size_t size, Emit& emit) {
        std::size_t i = 0;
        if (pendingLead_ >= 0 && size > 0) i = ReadPair(static_cast<unsigned char>(pendingLead_), in[0], emit);
        while (i < size) {
            const unsigned char byte = in[i];
            const unsigned subtable = page_->leadByteSubtable ? page_->leadByteSubtable[byte] : 0;
            if (subtable == 0) {
                emit(page_->bytesToUnicode[byte]);
                ++i;
            } else if (i + 1 == size) {
                pendingLead_ = byte;
                return size;
            } else {
                i += 1 + ReadPair(byte, in[i + 1], emit);
            }
        }
        return i;
    }

    template <class Emit>
    void Finish(Emit& emit) {
        if (pendingLead_ >= 0) emit(page_->unicodeDefaultChar);
        pendingLead_ = -1;
    }

    bool HasPending() const { return pendingLead_ >= 0; }

private:
    // Returns how many bytes after the lead byte it used: a zero byte is no trail.
    template <class Emit>
    std::size_t ReadPair(unsigned char lead, unsigned char trail, Emit& emit) {
        pendingLead_ = -1;
        if (trail == 0) {
            emit(page_->unicodeDefaultChar);
            return 0;
        }
        emit(page_->doubleByteToUnicode[(page_->leadByteSubtable[lead] - 1u) * 256 + trail]);
        return 1;
    }

    const CodePageData* page_;
    int pendingLead_ = -1;
};

}  // namespace

class StreamConverter::Impl {
public:
    virtual ~Impl() = default;
    // Converts one block (at most kBlockSize bytes) into out; returns the end.
    virtual unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) = 0;
    virtual unsigned char* Finish(unsigned char* out) = 0;
};

namespace {

// UTF-8 to the ANSI code page.
class DecodeImpl final : public StreamConverter::Impl {
public:
    explicit DecodeImpl(unsigned codePage) : writer_(codePage), copyAscii_(writer_.AsciiIsIdentity()) {}

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        auto emit = [&](char16_t unit) { out = writer_.Put(unit, out); };
        std::size_t i = decoder_.ResumePending(in, size, emit);
        if (decoder_.HasPending()) return out;
        while (i < size) {
            if (copyAscii_ && writer_.Idle()) {
                const std::size_t run = AsciiPrefixLength(in + i, size - i);
                std::memcpy(out, in + i, run);
                out += run;
                i += run;
                if (i == size) break;
            }
            const unsigned char byte = in[i];
            if (byte < 0x80) {
                emit(byte);
                ++i;
                continue;
            }
            if (size - i < 1 + Utf8Decoder::TrailCount(byte)) {
                decoder_.Carry(in + i, size - i);
                break;
            }
            const auto sequence = Utf8Decoder::DecodeSequence(in + i);
            Utf8Decoder::EmitCodePoint(sequence.codePoint, emit);
            i += sequence.length;
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        auto emit = [&](char16_t unit) { out = writer_.Put(unit, out); };
        decoder_.Finish(emit);
        return writer_.Finish(out);
    }

private:
    Utf8Decoder decoder_;
    AnsiWriter writer_;
    bool copyAscii_;
};

// A tabled ANSI code page to UTF-8.
class EncodeImpl final : public StreamConverter::Impl {
public:
    explicit EncodeImpl(unsigned codePage) : reader_(codePage), copyAscii_(reader_.AsciiIsIdentity()) {}

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        std::size_t i = 0;
        while (i < size) {
            if (copyAscii_ && !reader_.HasPending()) {
                const std::size_t run = AsciiPrefixLength(in + i, size - i);
                std::memcpy(out, in + i, run);
                out += run;
                i += run;
                if (i == size) break;
            }
            // Up to the next ASCII byte, through the code page's table.
            std::size_t end = i + 1;
            while (end < size && in[end] >= 0x80) ++end;
            if (end < size) ++end;  // a trail byte may be ASCII
            i += Read(in + i, end - i, out);
        }
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        auto emit = [&](char16_t unit) { out = Put(unit, out); };
        reader_.Finish(emit);
        return out;
    }

private:
    std::size_t Read(const unsigned char* in, std::size_t size, unsigned char*& out) {
        auto emit = [&](char16_t unit) { out = Put(unit, out); };
        return reader_.Read(in, size, emit);
    }

    // The code pages' tables yield no surrogates, so each unit encodes on its own.
    static unsigned char* Put(char16_t unit, unsigned char* out) {
        if (unit < 0x80) {
            *out++ = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            *out++ = 0xEF;  // U+FFFD
            *out++ = 0xBF;
            *out++ = 0xBD;
        } else {
            *out++ = static_cast<unsigned char>(0xE0 | (unit >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
        return out;
    }

    AnsiReader reader_;
    bool copyAscii_;
};

// UTF-8 as the ANSI code page: Encode reads UTF-8 and writes it back, which
// replaces every ill-formed sequence with U+FFFD.
class Utf8EncodeImpl final : public StreamConverter::Impl {
public:
    Utf8EncodeImpl() : impl_(platform::kUtf8CodePage) {}
    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        return impl_.ConvertBlock(in, size, out);
    }
    unsigned char* Finish(unsigned char* out) override { return impl_.Finish(out); }

private:
    DecodeImpl impl_;
};

// Little-endian UTF-16 to the ANSI code page, the whole text in one
// conversion; a last odd byte is dropped.
class Unicode2AnsiImpl final : public StreamConverter::Impl {
public:
    explicit Unicode2AnsiImpl(unsigned codePage) : writer_(codePage), narrowAscii_(writer_.AsciiIsIdentity()) {}

    unsigned char* ConvertBlock(const unsigned char* in, std::size_t size, unsigned char* out) override {
        if (size == 0) return out;
        if (pendingByte_ >= 0) {
            out = writer_.Put(static_cast<char16_t>(pendingByte_ | (in[0] << 8)), out);
            pendingByte_ = -1;
            ++in;
            --size;
        }
        const std::size_t units = size / 2;
        std::size_t i = 0;
        while (i < units) {
            if (narrowAscii_ && writer_.Idle()) {
                const std::size_t run = NarrowAsciiUnits(in + 2 * i, units - i, out);
                out += run;
                i += run;
                if (i == units) break;
            }
            out = writer_.Put(static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8)), out);
            ++i;
        }
        if (size % 2 != 0) pendingByte_ = in[size - 1];
        return out;
    }

    unsigned char* Finish(unsigned char* out) override {
        pendingByte_ = -1;
        return writer_.Finish(out);
    }

private:
    AnsiWriter writer_;
    bool narrowAscii_;
    int pendingByte_ = -1;
};

std::unique_ptr<StreamConverter::Impl> MakeImpl(Operation operation, unsigned codePage) {
    if (!platform::IsSupportedCodePage(codePage)) {
        throw std::invalid_argument("Unsupported code page " + std::to_string(codePage));
    }
    switch (operation) {
        case Operation::Decode:
            return std::make_unique<DecodeImpl>(codePage);
        case Operation::Encode:
            if (codePage == platform::kUtf8CodePage) return std::make_unique<Utf8EncodeImpl>();
            return std::make_unique<EncodeImpl>(codePage);
        case Operation::Unicode2Ansi:
            return std::make_unique<Unicode2AnsiImpl>(codePage);
    }
    throw std::invalid_argument("Unknown operation");
}

}  // namespace

StreamConverter::StreamConverter(Operation operation, unsigned codePage)
    : impl_(MakeImpl(operation, codePage)) {}

StreamConverter::~StreamConverter() = default;
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;

void StreamConverter::Convert(std::string_view chunk, std::string& output) {
    const auto* in = reinterpret_cast<const unsigned char*>(chunk.data());
    for (std::size_t offset = 0; offset < chunk.size(); offset += kBlockSize) {
        const std::size_t size = std::min(kBlockSize, chunk.size() - offset);
        if (scratch_.size() < ScratchSizeFor(size)) scratch_.resize(ScratchSizeFor(size));
        const unsigned char* end = impl_->ConvertBlock(in + offset, size, scratch_.data());
        output.append(reinterpret_cast<const char*>(scratch_.data()), static_cast<std::size_t>(end - scratch_.data()));
    }
}

void StreamConverter::Finish(std::string& output) {
    if (scratch_.size() < ScratchSizeFor(0)) scratch_.resize(ScratchSizeFor(0));
    const unsigned char* end = impl_->Finish(scratch_.data());
    output.append(reinterpret_cast<const char*>(scratch_.data()), static_cast<std::size_t>(end - scratch_.data()));
}

std::string ConvertBytes(Operation operation, std::string_view input) {
    return ConvertBytes(operation, input, platform::GetACP());
}

std::string ConvertBytes(Operation operation, std::string_view input, unsigned codePage) {
    std::string output;
    output.reserve(input.size());
    StreamConverter converter(operation, codePage);
    converter.Convert(input, output);
    converter.Finish(output);
    return output;
}

}  // namespace corvane::engine
