#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back, as the Windows code-page calls do it for code
// page 65001 with flags 0: lenient, never failing. Both directions can be fed
// piece by piece; the result does not depend on where the input is split.
namespace corvane::codepage {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

namespace detail {
constexpr auto MakeTrailCounts() {
    struct Table {
        unsigned char counts[256];
        constexpr unsigned operator[](unsigned char byte) const { return counts[byte]; }
    } table{};
    for (unsigned byte = 0xC2; byte < 0xF5; ++byte) table.counts[byte] = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    return table;
}
}  // namespace detail

inline constexpr auto kTrailCounts = detail::MakeTrailCounts();

// Ill-formed input becomes U+FFFD by these rules:
//  - a byte that cannot start a sequence (80-C1, F5-FF) is one U+FFFD;
//  - a sequence is checked byte by byte; where it goes wrong, the bytes taken
//    so far make one U+FFFD and decoding resumes at the offending byte. An
//    overlong or surrogate prefix (E0 80-9F, ED A0-BF, F0 80-8F) takes its
//    second byte too; beyond U+10FFFF (F4 90-BF) stops before the third byte;
//  - a sequence cut off by the end of the input is ill-formed like any other:
//    the input decodes as if three zero bytes followed it, minus their three
//    U+0000. So "x" E2 "A" at the end gives "x" U+FFFD "A".
class Utf8Decoder {
public:
    // Number of continuation bytes a lead byte announces (0 for ASCII and for a
    // byte that cannot start a multi-byte sequence).
    static constexpr unsigned TrailCount(unsigned char lead) { return kTrailCounts[lead]; }

    // Decodes one sequence whose announced length is available in full.
    // Returns the code point (or U+FFFD) and how many bytes it used.
    struct Sequence {
        char32_t codePoint;
        unsigned length;
    };
    static constexpr Sequence DecodeSequence(const unsigned char* bytes) {
        const unsigned trail = TrailCount(bytes[0]);
        if (trail == 0) return {kReplacementCharacter, 1};
        char32_t value = bytes[0] & (0x3Fu >> trail);
        for (unsigned k = 1; k <= trail; ++k) {
            const unsigned char byte = bytes[k];
            if ((byte & 0xC0) != 0x80) return {kReplacementCharacter, k};
            value = (value << 6) | (byte & 0x3F);
            const unsigned remaining = trail - k;
            if (remaining == 1 && trail == 3 && value >= (0x110000 >> 6)) return {kReplacementCharacter, k};
            if (remaining == 2 && value < 0x10) return {kReplacementCharacter, k + 1};
            if (remaining == 1 && trail == 2 && (value < 0x20 || (value >= 0x360 && value <= 0x37F)))
                return {kReplacementCharacter, k + 1};
        }
        return {value, trail + 1};
    }

    template <class Emit>
    static void EmitCodePoint(char32_t codePoint, Emit& emit) {
        if (codePoint < 0x10000) {
            emit(static_cast<char16_t>(codePoint));
        } else {
            codePoint -= 0x10000;
            emit(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
            emit(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
        }
    }

    struct NoNote {
        void operator()(std::size_t, char32_t, bool) const {}
    };

    // A decoded sequence is the whole one its lead announced, not U+FFFD in place of broken bytes.
    static constexpr bool IsWellFormed(unsigned char lead, Sequence sequence) {
        return TrailCount(lead) != 0 && sequence.length == TrailCount(lead) + 1;
    }

    // Decodes complete sequences from bytes[0, size) and returns how many bytes
    // it used; it stops before a sequence that runs past the end.
    // note(index, codePoint, wellFormed), when given, hears of every character
    // (U+FFFD for an ill-formed sequence) with its index in bytes.
    template <class Emit, class Note = NoNote>
    static std::size_t DecodeComplete(const unsigned char* bytes, std::size_t size, Emit& emit, Note note = {}) {
        std::size_t i = 0;
        while (i < size) {
            const unsigned char byte = bytes[i];
            if (byte < 0x80) {
                note(i, char32_t{byte}, true);
                emit(static_cast<char16_t>(byte));
                ++i;
                continue;
            }
            if (size - i < 1 + TrailCount(byte)) break;
            const Sequence sequence = DecodeSequence(bytes + i);
            note(i, sequence.codePoint, IsWellFormed(byte, sequence));
            EmitCodePoint(sequence.codePoint, emit);
            i += sequence.length;
        }
        return i;
    }

    // Completes a sequence carried over from the previous chunk, using at most
    // 4 bytes of this one. Returns how many bytes of the chunk it used; the
    // caller decodes the rest and carries any incomplete tail with Carry.
    // note's index counts from the first carried byte.
    template <class Emit, class Note = NoNote>
    std::size_t ResumePending(const unsigned char* bytes, std::size_t size, Emit& emit, Note note = {}) {
        if (pendingSize_ == 0) return 0;
        unsigned char window[sizeof(pending_) + 4];
        const std::size_t take = std::min<std::size_t>(size, 4);
        std::copy_n(pending_, pendingSize_, window);
        std::copy_n(bytes, take, window + pendingSize_);
        const std::size_t used = DecodeComplete(window, pendingSize_ + take, emit, note);
        if (used < pendingSize_) {
            // Still incomplete: the whole (short) chunk joins the carried bytes.
            const std::size_t total = pendingSize_ + take;
            std::copy(window + used, window + total, pending_);
            pendingSize_ = static_cast<unsigned>(total - used);
            return size;
        }
        const std::size_t fromChunk = used - pendingSize_;
        pendingSize_ = 0;
        return fromChunk;
    }

    // Keeps the incomplete sequence at the end of a chunk (fewer than 4 bytes).
    void Carry(const unsigned char* bytes, std::size_t size) {
        std::copy_n(bytes, size, pending_);
        pendingSize_ = static_cast<unsigned>(size);
    }

    template <class Emit>
    void Decode(std::string_view chunk, Emit&& emit) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
        std::size_t start = ResumePending(bytes, chunk.size(), emit);
        if (HasPending()) return;
        const std::size_t used = start + DecodeComplete(bytes + start, chunk.size() - start, emit);
        Carry(bytes + used, chunk.size() - used);
    }

    // Ends the input: the carried bytes decode as if zero bytes followed them.
    // No sequence takes a zero byte, so decoding stops exactly at their end.
    // note's index counts from the first carried byte.
    template <class Emit, class Note = NoNote>
    void Finish(Emit&& emit, Note note = {}) {
        unsigned char window[sizeof(pending_) + 3] = {};
        std::copy_n(pending_, pendingSize_, window);
        for (std::size_t i = 0; i < pendingSize_;) {
            if (window[i] < 0x80) {
                note(i, char32_t{window[i]}, true);
                emit(static_cast<char16_t>(window[i++]));
                continue;
            }
            const Sequence sequence = DecodeSequence(window + i);
            note(i, sequence.codePoint, IsWellFormed(window[i], sequence));
            EmitCodePoint(sequence.codePoint, emit);
            i += sequence.length;
        }
        pendingSize_ = 0;
    }

    bool HasPending() const { return pendingSize_ > 0; }
    unsigned PendingSize() const { return pendingSize_; }

private:
    unsigned char pending_[4] = {};
    unsigned pendingSize_ = 0;
};

// Writes the UTF-8 form of a code point (1 to 4 bytes) and returns the end.
inline unsigned char* WriteUtf8(char32_t codePoint, unsigned char* out) {
    if (codePoint < 0x80) {
        *out++ = static_cast<unsigned char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// UTF-16 to UTF-8. A surrogate that is not part of a pair is written as U+FFFD.
// A high surrogate at the end of one piece waits for the next.
class Utf8Encoder {
public:
    // Writes what the unit completes (at most 6 bytes) and returns the end.
    unsigned char* Put(char16_t unit, unsigned char* out) {
        if (pendingHigh_ != 0) {
            const char32_t high = pendingHigh_;
            pendingHigh_ = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return WriteUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
            out = WriteUtf8(kReplacementCharacter, out);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHigh_ = unit;
            return out;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return WriteUtf8(kReplacementCharacter, out);
        return WriteUtf8(unit, out);
    }

    unsigned char* Finish(unsigned char* out) {
        if (pendingHigh_ != 0) out = WriteUtf8(kReplacementCharacter, out);
        pendingHigh_ = 0;
        return out;
    }

    void Encode(std::u16string_view text, std::string& out) {
        for (const char16_t unit : text) Append(out, [&](unsigned char* end) { return Put(unit, end); });
    }

    void Finish(std::string& out) {
        Append(out, [&](unsigned char* end) { return Finish(end); });
    }

    bool HasPending() const { return pendingHigh_ != 0; }

private:
    template <class Write>
    static void Append(std::string& out, Write write) {
        unsigned char bytes[8];
        const unsigned char* end = write(bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
    }

    char32_t pendingHigh_ = 0;
};

}  // namespace corvane::codepage
