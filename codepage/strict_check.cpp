/*
 * Judges whether a conversion would keep every character, reading the input in pieces of whatever
 * size. StrictChecker passes each piece to Impl, which first settles the byte-order mark, then
 * looks for NUL bytes and runs the scans for its direction. Each scan works through a Carry, which
 * holds an unfinished sequence until the next piece and keeps offsets counted from the start of
 * the input. Scans note the first problem of a kind in its own slot, and Verdict ranks the slots
 * once Finish has marked the end. The same table look-ups also fill bitmaps for whole code pages,
 * and DescribeProblem words a problem for the user.
 */
#include "codepage/strict_check.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "codepage/code_page.h"
#include "codepage/code_page_data.h"
#include "codepage/utf8.h"

namespace corvane::codepage {
namespace {

// Lookups in one code page's tables, as the conversions make them.
class Tables {
public:
    explicit Tables(const CodePageData& page) : page_(page) {}

    // Bytes 0x00-0x7F and U+0000-U+007F map to each other, so ASCII needs no look-up.
    bool AsciiIsIdentity() const { return page_.asciiIsIdentity; }

    // Single-byte pages have a null leadByteSubtable, so the pointer is tested before it is
    // indexed.
    bool IsLead(unsigned char byte) const { return page_.leadByteSubtable && page_.leadByteSubtable[byte] != 0; }

    char16_t Single(unsigned char byte) const { return page_.bytesToUnicode[byte]; }

    // A lead byte followed by a zero byte is the default character, as in the conversion.
    char16_t Pair(unsigned char lead, unsigned char trail) const {
        if (trail == 0) return page_.unicodeDefaultChar;
        // Subtable entries count from 1 because 0 means "not a lead byte": entry 2 with trail 0x41
        // reads index (2 - 1) * 256 + 65 = 321. Callers must pass a lead byte, as an entry of 0
        // would wrap the subtraction.
        return page_.doubleByteToUnicode[(page_.leadByteSubtable[lead] - 1u) * 256u + trail];
    }

    // The byte (or lead << 8 | trail) the conversion writes for a unit.
    std::uint16_t Encode(char16_t unit) const {
        // The high byte picks a block and the low byte an entry in it. For U+0416, if block index
        // 4 holds 3, the entry is 3 * 256 + 0x16 = 790.
        const std::size_t entry = std::size_t{page_.unicodeBlockIndex[unit >> 8]} * 256 + (unit & 0xFF);
        return page_.maxCharSize == 1 ? page_.unicodeToSingleByte[entry] : page_.unicodeToDoubleByte[entry];
    }

    // What reading the written value back gives.
    char16_t Decode(std::uint16_t value) const {
        // A value above 0xFF is a pair and anything else a single byte. A pair whose high byte is
        // no lead, or a lead byte standing alone, reads as the default character.
        if (value > 0xFF) {
            const auto lead = static_cast<unsigned char>(value >> 8);
            return IsLead(lead) ? Pair(lead, static_cast<unsigned char>(value & 0xFF)) : page_.unicodeDefaultChar;
        }
        const auto byte = static_cast<unsigned char>(value);
        return IsLead(byte) ? page_.unicodeDefaultChar : Single(byte);
    }

    // Written and read back, the unit is itself: no best fit, no default character.
    bool Exact(char16_t unit) const {
        const std::uint16_t value = Encode(unit);
        // A lone lead byte would swallow the byte written after it. Decode gives the default
        // character for it, which would wrongly match when unit is that very character, so it is
        // refused before the comparison.
        if (value <= 0xFF && IsLead(static_cast<unsigned char>(value))) return false;
        return Decode(value) == unit;
    }

    // A byte or pair that the code page gives a character: not the default
    // character, unless it is the default character's own encoding. A single
    // byte that reads as a private-use character is a hole in the code page
    // that the tables fill for round trips, not a character.
    bool Defined(std::uint16_t value, char16_t unit) const {
        // The private-use test is limited to single bytes; a pair may read as a private-use
        // character and still count as defined.
        if (value <= 0xFF && unit >= 0xE000 && unit <= 0xF8FF) return false;
        // With '?' as the default character and 0x3F as its encoding, byte 0x3F passes, while
        // another value that reads as '?' is taken as undefined.
        return unit != page_.unicodeDefaultChar || Encode(page_.unicodeDefaultChar) == value;
    }

private:
    const CodePageData& page_;
};

// Bytes that a scan could not finish in one piece wait here for the next.
class Carry {
public:
    // scan(data, offsetOfData, final) returns how many bytes it used (all of them when final).
    template <class Scan>
    void Feed(std::string_view piece, bool final, Scan&& scan) {
        // With nothing pending the piece is scanned in place, without a copy. The offset passed on
        // is that of data[0], pending bytes included: if 8 of 10 bytes were used, the next scan
        // gets the 2 left over plus the new piece, at offset 8.
        std::string_view data = piece;
        if (!pending_.empty()) {
            pending_.append(piece);
            data = pending_;
        }
        const std::size_t used = scan(data, offset_, final);
        offset_ += used;
        // data may be a view of pending_ itself, so the rest is copied out before pending_ is
        // replaced.
        std::string rest(data.substr(used));
        pending_ = std::move(rest);
    }

    // Offsets count from here: the bytes before it were dropped, not fed.
    void StartAt(std::uint64_t offset) { offset_ = offset; }

private:
    std::string pending_;
    std::uint64_t offset_ = 0;
};

// Where char is signed, bytes from 0x80 up would be negative and break both the comparisons and
// the table indexes.
const unsigned char* Unsigned(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

std::string Slice(std::string_view data, std::size_t at, std::size_t length) {
    return std::string(data.substr(at, length));
}

// The first byte from i on that is not ASCII (or size), eight at a time.
std::size_t SkipAscii(const unsigned char* bytes, std::size_t i, std::size_t size) {
    // The mask tests the top bit of all eight bytes at once, whatever the machine's byte order. A
    // word that fails is left to the byte loop below, which finds the exact position; memcpy makes
    // the unaligned load valid.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & kHighBits) != 0) break;
        i += 8;
    }
    while (i < size && bytes[i] < 0x80) ++i;
    return i;
}

// Walks well-formed UTF-8: onChar(offset, codePoint, length) for each
// character (ASCII ones only when checkAscii); stops at the first ill-formed
// sequence and returns its offset through illFormed. Returns the bytes used.
template <class OnChar>
std::size_t ScanUtf8(std::string_view data, std::uint64_t base, bool final, bool checkAscii,
                     std::optional<std::uint64_t>& illFormed, OnChar&& onChar) {
    const unsigned char* bytes = Unsigned(data);
    std::size_t i = 0;
    while (i < data.size()) {
        // Skipping may reach the end of the data, so the end is tested again before a byte is
        // read.
        if (!checkAscii) i = SkipAscii(bytes, i, data.size());
        if (i == data.size()) break;
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (!onChar(base + i, char32_t{lead}, 1u)) return data.size();
            ++i;
            continue;
        }
        const unsigned trail = Utf8Decoder::TrailCount(lead);
        if (data.size() - i < 1 + trail) {
            // Cut off by the end of the piece: wait for more, unless a byte
            // already present breaks it.
            bool broken = trail == 0;
            // E2 82 at the end of a piece is a possible start and waits; E2 41 can never become
            // well-formed and is reported at once. Just the 10xxxxxx form of the trail bytes is
            // looked at here, and the full sequence goes to DecodeSequence when it has arrived.
            for (std::size_t k = i + 1; k < data.size() && !broken; ++k) broken = (bytes[k] & 0xC0) != 0x80;
            if (!final && !broken) return i;
            if (!broken) {
                // The input ends inside a sequence. The offset is that of its lead byte, the same
                // as for a sequence broken in the middle.
                illFormed = base + i;
                return data.size();
            }
        } else {
            const Utf8Decoder::Sequence sequence = Utf8Decoder::DecodeSequence(bytes + i);
            // A decoded length that differs from the one the lead byte announces means the
            // sequence is ill-formed.
            if (trail != 0 && sequence.length == trail + 1) {
                if (!onChar(base + i, sequence.codePoint, sequence.length)) return data.size();
                i += sequence.length;
                continue;
            }
        }
        illFormed = base + i;
        // Claiming all the data as used leaves nothing in the Carry. Scanning cannot resume after
        // this, so callers test for the recorded problem before they feed again.
        return data.size();
    }
    return i;
}

}  // namespace

// The state of one check. Problems go into separate slots instead of ending the check at once,
// because one found later may outrank one found earlier.
class StrictChecker::Impl {
public:
    Impl(StrictDirection direction, const CodePageData* page, StrictOptions options)
        : direction_(direction), options_(options) {
        // A null page stands for UTF-8 as the code page and leaves tables_ empty. Tables keeps a
        // reference, so the page must outlive the checker.
        if (page != nullptr) tables_.emplace(*page);
    }

    void Feed(std::string_view piece, bool final) {
        if (headDone_) {
            FeedBody(piece, final);
            return;
        }
        // A first piece long enough to show any mark is used directly. Shorter ones gather in
        // head_: EF, then BB, then BF 41 start the body with four bytes, the first three being the
        // mark. At the end of the input a shorter head has to do.
        if (head_.empty() && (piece.size() >= kHeadSize || final)) {
            StartBody(piece, final);
            return;
        }
        // The first bytes wait until a byte-order mark can be told from text.
        head_.append(piece);
        if (head_.size() < kHeadSize && !final) return;
        const std::string head = std::move(head_);
        StartBody(head, final);
    }

    // True once no further input can change the verdict, so the tests follow the ranking in
    // Verdict. For Utf8ToCodePage a mark or ill-formed bytes do not settle it, since a NUL byte
    // further on would still win. For CodePageToUtf8 an undefined byte does not either, since the
    // input may yet prove to be UTF-8.
    bool Decided() const {
        switch (direction_) {
            case StrictDirection::Utf8ToCodePage:
                return nul_.has_value();
            case StrictDirection::CodePageToUtf8:
                return utf16Mark_ || nul_;
            case StrictDirection::Utf16ToCodePage:
                return byteOrderMark_ || illFormed_;
        }
        return false;
    }

    // The order of the arguments to First is the ranking. The result is final after the last piece
    // alone: a sequence cut off at the end is not noted until then, and an apparent AlreadyUtf8
    // can be undone by one invalid byte.
    std::optional<StrictProblem> Verdict() const {
        switch (direction_) {
            case StrictDirection::Utf8ToCodePage:
                return First({nul_, byteOrderMark_, illFormed_, noEquivalent_});
            case StrictDirection::CodePageToUtf8:
                if (utf16Mark_ || nul_) return First({utf16Mark_, nul_});
                // Ranked above undefined bytes, as it explains the input better. The bytes C3 A9
                // are two valid characters in code page 1252 but also one UTF-8 sequence, so they
                // are reported as already UTF-8 at offset 0.
                if (tables_ && !utf8Invalid_ && firstMultiByte_) {
                    return StrictProblem{StrictProblemKind::AlreadyUtf8, *firstMultiByte_, {}, 0};
                }
                if (!tables_ && utf8Invalid_) return StrictProblem{StrictProblemKind::IllFormed, *utf8Invalid_, {}, 0};
                return illFormed_;
            case StrictDirection::Utf16ToCodePage:
                return First({byteOrderMark_, illFormed_, noEquivalent_});
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t kHeadSize = 3;  // the longest byte-order mark

    static std::optional<StrictProblem> First(std::initializer_list<std::optional<StrictProblem>> ranked) {
        for (const auto& problem : ranked) {
            if (problem) return problem;
        }
        return std::nullopt;
    }

    void StartBody(std::string_view data, bool final) {
        headDone_ = true;
        const std::size_t skip = ReadHead(data);
        // Each Carry starts after the dropped mark, so that offsets still count from the start of
        // the input: behind a stripped UTF-8 mark the first text byte is at 3.
        for (Carry* carry : {&utf8Carry_, &pageCarry_, &utf16Carry_}) carry->StartAt(skip);
        bodyOffset_ = skip;
        FeedBody(data.substr(skip), final);
    }

    // Notes a byte-order mark at the start; returns how many bytes the
    // conversion drops there.
    std::size_t ReadHead(std::string_view head) {
        switch (direction_) {
            case StrictDirection::Utf8ToCodePage:
                if (head.starts_with("\xEF\xBB\xBF")) return Mark(3);
                break;
            case StrictDirection::Utf16ToCodePage:
                if (head.starts_with("\xFF\xFE")) return Mark(2);
                break;
            case StrictDirection::CodePageToUtf8:
                // The two bytes are noted, not dropped. The filled slot settles the verdict, so
                // FeedBody does not go on to the scans.
                if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
                    utf16Mark_ = StrictProblem{StrictProblemKind::Utf16ByteOrderMark, 0, Slice(head, 0, 2), 0};
                }
                break;
        }
        return 0;
    }

    std::size_t Mark(std::size_t length) {
        // A stripped mark counts as dropped bytes and is no problem. Otherwise the mark is noted
        // and stays part of the text, where it is scanned like other characters.
        if (options_.stripByteOrderMark) return length;
        byteOrderMark_ = StrictProblem{StrictProblemKind::ByteOrderMark, 0, {}, 0xFEFF};
        return 0;
    }

    void FeedBody(std::string_view piece, bool final) {
        // UTF-16 is left out because its ASCII characters contain zero bytes.
        if (direction_ != StrictDirection::Utf16ToCodePage) FindNul(piece);
        // Moved on after FindNul, which needs the offset of the piece's first byte.
        bodyOffset_ += piece.size();
        if (Decided()) return;
        switch (direction_) {
            case StrictDirection::Utf8ToCodePage:
                FeedDecode(piece, final);
                break;
            case StrictDirection::CodePageToUtf8:
                FeedEncode(piece, final);
                break;
            case StrictDirection::Utf16ToCodePage:
                FeedUnicode(piece, final);
                break;
        }
    }

    void FindNul(std::string_view piece) {
        // Finish feeds an empty view whose data pointer may be null, which memchr must not be
        // given.
        if (nul_ || piece.empty()) return;
        const void* at = std::memchr(piece.data(), 0, piece.size());
        if (at == nullptr) return;
        const auto offset = static_cast<std::uint64_t>(static_cast<const char*>(at) - piece.data());
        nul_ = StrictProblem{StrictProblemKind::NulBytes, bodyOffset_ + offset, std::string(1, '\0'), 0};
    }

    // Decode: well-formed UTF-8, every character exact in the code page.
    void FeedDecode(std::string_view piece, bool final) {
        // After an ill-formed sequence the text scan is over, but FeedBody keeps looking for a NUL
        // byte, which ranks higher.
        if (illFormed_) return;
        utf8Carry_.Feed(piece, final, [&](std::string_view data, std::uint64_t base, bool last) {
            std::optional<std::uint64_t> bad;
            const std::size_t used =
                ScanUtf8(data, base, last, !AsciiIsIdentity(), bad, [&](std::uint64_t offset, char32_t c, unsigned) {
                    // Scanning goes on after the first inexact character, because an ill-formed
                    // sequence later in the input outranks it. ASCII characters come here just for
                    // pages that do not map them to themselves.
                    if (!noEquivalent_ && !ExactInCodePage(c)) {
                        noEquivalent_ = StrictProblem{StrictProblemKind::NoExactEquivalent, offset, {}, c};
                    }
                    return true;
                });
            if (bad) illFormed_ = StrictProblem{StrictProblemKind::IllFormed, *bad, {}, 0};
            return used;
        });
    }

    bool ExactInCodePage(char32_t c) const {
        if (!tables_) return true;
        if (c < 0x10000) return tables_->Exact(static_cast<char16_t>(c));
        // Outside the basic plane the text holds a surrogate pair, and the
        // tables map each half on its own.
        const char32_t v = c - 0x10000;
        // For U+1F600, v is 0xF600 and the halves are 0xD83D and 0xDE00; both must survive on
        // their own.
        return tables_->Exact(static_cast<char16_t>(0xD800 | (v >> 10))) &&
               tables_->Exact(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    }

    // Walks the code page's characters (bytes, and lead/trail pairs as
    // lead << 8 | trail) of one piece; `keep(unit, character)` says whether a
    // character passes, `found(offset, length)` reports one that does not (or
    // a lead byte without its trail). Returns how many bytes it used.
    template <class Keep, class Found>
    std::size_t ScanCodePageUnits(std::string_view data, bool final, Keep keep, Found found) const {
        const unsigned char* bytes = Unsigned(data);
        std::size_t i = 0;
        const bool asciiIsIdentity = tables_->AsciiIsIdentity();
        while (i < data.size()) {
            if (asciiIsIdentity) i = SkipAscii(bytes, i, data.size());
            if (i == data.size()) break;
            const unsigned char byte = bytes[i];
            if (!tables_->IsLead(byte)) {
                if (!keep(byte, tables_->Single(byte))) return found(i, 1);
                ++i;
                continue;
            }
            if (i + 1 == data.size()) {
                // The trail byte may open the next piece, so the lead waits in the Carry. At the
                // end of the input it is reported alone.
                if (!final) return i;
                return found(i, 1);
            }
            const unsigned char trail = bytes[i + 1];
            // A zero byte does not complete a pair, so the problem covers the lead byte alone.
            if (trail == 0) return found(i, 1);
            if (!keep(static_cast<std::uint16_t>(byte << 8 | trail), tables_->Pair(byte, trail))) return found(i, 2);
            i += 2;
        }
        return i;
    }

    // Encode: every byte or pair defined in the code page, and the input not
    // already UTF-8 with a multi-byte sequence (which would be encoded twice).
    void FeedEncode(std::string_view piece, bool final) {
        // Two scans read the same bytes: one asks whether the input is UTF-8, the other whether
        // the code page defines it. The first stops at its first invalid sequence, since the
        // answer is then known.
        if (!utf8Invalid_) {
            utf8Carry_.Feed(piece, final, [&](std::string_view data, std::uint64_t base, bool last) {
                std::optional<std::uint64_t> bad;
                const std::size_t used =
                    ScanUtf8(data, base, last, false, bad, [&](std::uint64_t offset, char32_t, unsigned length) {
                        // Pure ASCII sets nothing here; it would not be encoded twice, so it is no
                        // sign of finished UTF-8.
                        if (length > 1 && !firstMultiByte_) firstMultiByte_ = offset;
                        return true;
                    });
                if (bad) utf8Invalid_ = bad;
                return used;
            });
        }
        if (tables_ && !illFormed_) {
            pageCarry_.Feed(piece, final, [&](std::string_view data, std::uint64_t base, bool last) {
                return ScanDefined(data, base, last);
            });
        }
    }

    std::size_t ScanDefined(std::string_view data, std::uint64_t base, bool final) {
        return ScanCodePageUnits(
            data, final, [&](std::uint16_t unit, char16_t c) { return tables_->Defined(unit, c); },
            [&](std::size_t at, std::size_t length) { return FoundUndefined(data, base, at, length); });
    }

    std::size_t FoundUndefined(std::string_view data, std::uint64_t base, std::size_t at, std::size_t length) {
        illFormed_ = StrictProblem{StrictProblemKind::IllFormed, base + at, Slice(data, at, length), 0};
        return data.size();
    }

    // Unicode2Ansi: an even length without unpaired surrogates, and every
    // character written as bytes that read back as that character.
    void FeedUnicode(std::string_view piece, bool final) {
        utf16Carry_.Feed(piece, final, [&](std::string_view data, std::uint64_t base, bool last) {
            return ScanUtf16(data, base, last);
        });
    }

    std::size_t ScanUtf16(std::string_view data, std::uint64_t base, bool final) {
        const unsigned char* bytes = Unsigned(data);
        // The low byte comes first: 41 04 is U+0441.
        const auto unitAt = [&](std::size_t at) { return static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8); };
        std::size_t i = 0;
        while (i + 2 <= data.size()) {
            const char16_t unit = unitAt(i);
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // The second half may still be on its way, so a high surrogate waits until the unit
            // after it is complete or the input ends.
            if (high && i + 4 > data.size() && !final) return i;
            if (high && i + 4 <= data.size()) {
                const char16_t next = unitAt(i + 2);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // UTF-8 writes the pair as one character; the tables map
                    // each half on its own, to the default character.
                    const char32_t c = 0x10000 + ((unit - 0xD800u) << 10) + (next - 0xDC00u);
                    NoteUnit(base + i, c, !tables_);
                    i += 4;
                    continue;
                }
            }
            // A high half reaches this point when no low half follows it, and a low half when no
            // high half came before it.
            if (high || low) {
                illFormed_ = StrictProblem{StrictProblemKind::IllFormed, base + i, Slice(data, i, 2), unit};
                return data.size();
            }
            NoteUnit(base + i, unit, !tables_ || tables_->Exact(unit));
            i += 2;
        }
        // Half a unit is left at the end of the input. The problem holds that single byte, and
        // DescribeProblem tells this case from an unpaired surrogate by the length of 1.
        if (final && i < data.size()) {
            illFormed_ = StrictProblem{StrictProblemKind::IllFormed, base + i, Slice(data, i, 1), 0};
            return data.size();
        }
        return i;
    }

    bool AsciiIsIdentity() const { return !tables_ || tables_->AsciiIsIdentity(); }

    void NoteUnit(std::uint64_t offset, char32_t c, bool exact) {
        if (noEquivalent_ || exact) return;
        noEquivalent_ = StrictProblem{StrictProblemKind::NoExactEquivalent, offset, {}, c};
    }

    StrictDirection direction_;
    StrictOptions options_;
    std::optional<Tables> tables_;  // none for UTF-8 as the code page
    bool headDone_ = false;
    std::string head_;
    std::uint64_t bodyOffset_ = 0;  // of the next byte fed, counted from the start of the input
    // One for each scan, because the UTF-8 and code-page scans of the same input can stop at
    // different bytes.
    Carry utf8Carry_, pageCarry_, utf16Carry_;
    std::optional<StrictProblem> nul_, utf16Mark_, byteOrderMark_, illFormed_, noEquivalent_;
    std::optional<std::uint64_t> utf8Invalid_, firstMultiByte_;
};

namespace {

// Throws before any checker is built. UTF-8 is supported but yields null, which Impl takes as "no
// tables".
const CodePageData* SupportedTables(unsigned codePage) {
    if (!IsSupportedCodePage(codePage)) {
        throw std::invalid_argument("Unsupported code page " + std::to_string(codePage));
    }
    return codePage == kUtf8CodePage ? nullptr : &CodePageTables(codePage);
}

}  // namespace

StrictChecker::StrictChecker(StrictDirection direction, unsigned codePage, StrictOptions options)
    : StrictChecker(direction, SupportedTables(codePage), options) {}
StrictChecker::StrictChecker(StrictDirection direction, const CodePageData* page, StrictOptions options)
    : impl_(std::make_unique<Impl>(direction, page, options)) {}
// Defaulted here, where Impl is a complete type, as destroying or moving its owner requires. A
// moved-from checker has no Impl and can only be destroyed or assigned to.
StrictChecker::~StrictChecker() = default;
StrictChecker::StrictChecker(StrictChecker&&) noexcept = default;
StrictChecker& StrictChecker::operator=(StrictChecker&&) noexcept = default;

void StrictChecker::Feed(std::string_view piece) { impl_->Feed(piece, false); }

bool StrictChecker::Decided() const { return impl_->Decided(); }

std::optional<StrictProblem> StrictChecker::Finish() {
    // The empty last piece releases a head still waiting for a mark and makes the scans judge
    // whatever sequence their Carry holds.
    impl_->Feed({}, true);
    return impl_->Verdict();
}

bool IsExactInCodePage(const CodePageData& page, char16_t unit) { return Tables(page).Exact(unit); }

bool IsDefinedInCodePage(const CodePageData& page, std::uint16_t value, char16_t unit) {
    return Tables(page).Defined(value, unit);
}

// One bit for each of the 65536 units, 64 to a word: U+0441 is bit 1 of word 17. Bits are set but
// not cleared, so the array must start zeroed. The counter is wider than 16 bits, or it could not
// reach 0x10000.
void MarkInexactUnits(const CodePageData& page, std::uint64_t (&bits)[1024]) {
    const Tables tables(page);
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        if (!tables.Exact(static_cast<char16_t>(unit))) bits[unit >> 6] |= std::uint64_t{1} << (unit & 63);
    }
}

// Single bytes use indexes 0x00-0xFF and pairs lead << 8 | trail. A lead byte has no bit of its
// own below 0x100; lead 0x82 before a zero byte is marked at 0x8200. As above, the array must
// start zeroed.
void MarkUndefinedBytes(const CodePageData& page, std::uint64_t (&bits)[1024]) {
    const Tables tables(page);
    const auto mark = [&bits](unsigned index) { bits[index >> 6] |= std::uint64_t{1} << (index & 63); };
    for (unsigned first = 0; first < 256; ++first) {
        const auto byte = static_cast<unsigned char>(first);
        if (!tables.IsLead(byte)) {
            if (!tables.Defined(byte, tables.Single(byte))) mark(first);
            continue;
        }
        mark(first << 8);  // a lead before a zero byte
        for (unsigned second = 1; second < 256; ++second) {
            const auto pair = static_cast<std::uint16_t>(first << 8 | second);
            if (!tables.Defined(pair, tables.Pair(byte, static_cast<unsigned char>(second)))) mark(pair);
        }
    }
}

// The UTF-8 scan of FeedEncode on its own, without tables, marks or NUL search. An invalid
// sequence settles it, and later pieces are ignored.
struct AlreadyUtf8Check::State {
    Carry carry;
    std::optional<std::uint64_t> invalid, firstMultiByte;

    void Feed(std::string_view piece, bool final) {
        if (invalid) return;
        carry.Feed(piece, final, [&](std::string_view data, std::uint64_t base, bool last) {
            return ScanUtf8(data, base, last, false, invalid, [&](std::uint64_t offset, char32_t, unsigned length) {
                if (length > 1 && !firstMultiByte) firstMultiByte = offset;
                return true;
            });
        });
    }
};

AlreadyUtf8Check::AlreadyUtf8Check() : state_(std::make_unique<State>()) {}
AlreadyUtf8Check::~AlreadyUtf8Check() = default;
void AlreadyUtf8Check::Feed(std::string_view piece) { state_->Feed(piece, false); }
bool AlreadyUtf8Check::Decided() const { return state_->invalid.has_value(); }
std::optional<std::uint64_t> AlreadyUtf8Check::Finish() {
    state_->Feed({}, true);
    // A sequence cut off by the end of the input counts as invalid too. Pure ASCII also gives
    // none, since no multi-byte sequence was seen.
    if (state_->invalid) return std::nullopt;
    return state_->firstMultiByte;
}

std::optional<StrictProblem> CheckLossless(StrictDirection direction, unsigned codePage, std::string_view bytes,
                                           StrictOptions options) {
    StrictChecker checker(direction, codePage, options);
    checker.Feed(bytes);
    return checker.Finish();
}

namespace {

std::string HexBytes(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        char text[8];
        // The cast keeps a negative char from printing as 0xFFFFFF82. The longest text, a space
        // and "0x82", fits the buffer with its end.
        std::snprintf(text, sizeof text, "%s0x%02X", out.empty() ? "" : " ", static_cast<unsigned char>(byte));
        out += text;
    }
    return out;
}

std::string CodePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

}  // namespace

std::string DescribeProblem(const StrictProblem& problem, StrictDirection direction, unsigned codePage) {
    const std::string at = " at byte " + std::to_string(problem.offset);
    const std::string page = "code page " + std::to_string(codePage);
    switch (problem.kind) {
        case StrictProblemKind::IllFormed:
            // UTF-8 is the input both when decoding and when encoding from code page 65001, so the
            // two share one wording.
            if (direction == StrictDirection::Utf8ToCodePage ||
                (direction == StrictDirection::CodePageToUtf8 && codePage == kUtf8CodePage)) {
                return "ill-formed UTF-8" + at;
            }
            if (direction == StrictDirection::CodePageToUtf8)
                return HexBytes(problem.bytes) + at + " is not a character in " + page;
            if (problem.bytes.size() == 1) return "ill-formed UTF-16" + at + ": a lone last byte";
            return "ill-formed UTF-16" + at + ": unpaired surrogate " + CodePoint(problem.character);
        case StrictProblemKind::NulBytes:
            return "holds NUL bytes: not text in this encoding";
        case StrictProblemKind::Utf16ByteOrderMark:
            return "starts with a UTF-16 byte-order mark";
        case StrictProblemKind::ByteOrderMark:
            if (direction == StrictDirection::CodePageToUtf8) return "starts with a byte-order mark (U+FEFF)";
            return "starts with a byte-order mark (U+FEFF); --strip-bom leaves it out";
        case StrictProblemKind::NoExactEquivalent:
            return CodePoint(problem.character) + at + " has no exact equivalent in " + page;
        case StrictProblemKind::AlreadyUtf8:
            return "already UTF-8 (a multi-byte sequence" + at + ")";
    }
    return "unknown problem" + at;
}

std::string_view ProblemKindName(StrictProblemKind kind) {
    switch (kind) {
        case StrictProblemKind::IllFormed:
            return "ill-formed";
        case StrictProblemKind::NulBytes:
            return "nul-bytes";
        case StrictProblemKind::Utf16ByteOrderMark:
            return "utf16-byte-order-mark";
        case StrictProblemKind::ByteOrderMark:
            return "byte-order-mark";
        case StrictProblemKind::NoExactEquivalent:
            return "no-exact-equivalent";
        case StrictProblemKind::AlreadyUtf8:
            return "already-utf8";
    }
    return "unknown";
}

}  // namespace corvane::codepage
