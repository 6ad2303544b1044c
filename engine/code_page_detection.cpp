#include "engine/code_page_detection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codepage/code_page.h"
#include "codepage/strict_check.h"
#include "codepage/utf8.h"

#ifdef CORVANE_HAVE_UCHARDET
#include <uchardet/uchardet.h>
#endif

namespace corvane::engine {
namespace {

constexpr std::string_view kCannotTell = "cannot tell its code page";
constexpr const char* kNotAvailable = "detecting code pages is not available in this build";

#ifdef CORVANE_HAVE_UCHARDET

// One uchardet detector, freed with its owner.
class CharsetDetector {
public:
    CharsetDetector() : handle_(uchardet_new()) {
        if (!handle_) throw std::bad_alloc();
    }

    // The charset name uchardet gives the bytes ("WINDOWS-1251", "SHIFT_JIS", ...; "" for none).
    std::string Detect(std::string_view bytes) {
        if (uchardet_handle_data(handle_.get(), bytes.data(), bytes.size()) != 0) throw std::bad_alloc();
        uchardet_data_end(handle_.get());
        const char* const charset = uchardet_get_charset(handle_.get());
        return charset != nullptr ? std::string(charset) : std::string();
    }

private:
    struct Delete {
        void operator()(uchardet_t handle) const { uchardet_delete(handle); }
    };
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, Delete> handle_;
};

#endif

// The charset name uchardet gives the bytes ("" for none).
std::string CharsetOf(std::string_view bytes) {
#ifdef CORVANE_HAVE_UCHARDET
    return CharsetDetector().Detect(bytes);
#else
    (void)bytes;
    throw std::runtime_error(kNotAvailable);
#endif
}

// A charset uchardet names and the code page that reads its text the same
// way, except at the bytes listed (there the two hold different characters).
//
// At 80-9F the ISO charsets hold control characters, which real text never
// uses, and the Windows pages characters. Where uchardet has no name for a
// charset's Windows superset (1254, 874) or names the ISO charset for text in
// it (1257), bytes there mean the Windows page; elsewhere they mean a wrong
// guess (text with Windows quotation marks named ISO-8859-7, say).
enum class ControlRange { Same, Differs, WindowsPage };

struct CharsetMapping {
    std::string_view charset;
    unsigned codePage;
    ControlRange controlRange;
    std::string_view differs;  // further bytes where the two read differently
    // A charset uchardet takes for this one, and the bytes that are letters
    // in it but symbols in the code page: next to a letter they mean it.
    std::string_view sibling = {};
    std::string_view siblingLetters = {};
};

constexpr std::array kMappings = {
    CharsetMapping{"WINDOWS-1250", 1250, ControlRange::Same, "", "ISO-8859-2", "\xA1\xA6\xA9\xAC\xAE\xB1\xB6"},
    CharsetMapping{"WINDOWS-1251", 1251, ControlRange::Same, ""},
    CharsetMapping{"WINDOWS-1252", 1252, ControlRange::Same, "", "ISO-8859-15", "\xA6\xA8\xB8\xBC\xBD\xBE"},
    CharsetMapping{"WINDOWS-1253", 1253, ControlRange::Same, "", "ISO-8859-7", "\xB6"},
    CharsetMapping{"WINDOWS-1254", 1254, ControlRange::Same, ""},
    CharsetMapping{"WINDOWS-1255", 1255, ControlRange::Same, ""},
    CharsetMapping{"WINDOWS-1256", 1256, ControlRange::Same, ""},
    CharsetMapping{"WINDOWS-1257", 1257, ControlRange::Same, ""},
    CharsetMapping{"WINDOWS-1258", 1258, ControlRange::Same, ""},
    CharsetMapping{"ISO-8859-1", 1252, ControlRange::Differs, "", "ISO-8859-15", "\xA6\xA8\xB8\xBC\xBD\xBE"},
    CharsetMapping{"ISO-8859-15", 1252, ControlRange::Differs, "\xA4\xA6\xA8\xB4\xB8\xBC\xBD\xBE"},
    CharsetMapping{"ISO-8859-2", 1250, ControlRange::Differs,
                   "\xA1\xA5\xA6\xA9\xAB\xAC\xAE\xB1\xB5\xB6\xB7\xB9\xBB\xBC\xBE"},
    CharsetMapping{"ISO-8859-7", 1253, ControlRange::Differs, "\xA1\xA2\xA4\xA5\xAA\xB5\xB6"},
    CharsetMapping{"ISO-8859-9", 1254, ControlRange::WindowsPage, ""},
    CharsetMapping{"ISO-8859-13", 1257, ControlRange::WindowsPage, "\xA1\xA5\xB4\xFF"},
    CharsetMapping{"TIS-620", 874, ControlRange::WindowsPage, ""},
    CharsetMapping{"ISO-8859-11", 874, ControlRange::WindowsPage, ""},
    CharsetMapping{"SHIFT_JIS", 932, ControlRange::Same, ""},
    CharsetMapping{"GB18030", 936, ControlRange::Same, ""},  // text outside GBK fails the check of its bytes
    CharsetMapping{"GB2312", 936, ControlRange::Same, ""},
    CharsetMapping{"EUC-KR", 949, ControlRange::Same, ""},
    CharsetMapping{"UHC", 949, ControlRange::Same, ""},
    CharsetMapping{"BIG5", 950, ControlRange::Same, ""},
};

const CharsetMapping* MappingOf(std::string_view charset) {
    const auto found = std::find_if(kMappings.begin(), kMappings.end(),
                                    [charset](const CharsetMapping& mapping) { return mapping.charset == charset; });
    return found != kMappings.end() ? &*found : nullptr;
}

// The offset of the first byte the charset and the code page read differently.
std::optional<std::size_t> FirstDifference(const CharsetMapping& mapping, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) continue;
        if (mapping.controlRange == ControlRange::Differs && byte < 0xA0) return i;
        if (mapping.differs.find(bytes[i]) != std::string_view::npos) return i;
    }
    return std::nullopt;
}

// The offset of the first byte codePage, a single-byte page, reads as a C1
// control character: a byte it has no character for, kept as is by Windows
// (the strict check lets them pass, as they convert back).
std::optional<std::size_t> FirstControlByte(unsigned codePage, std::string_view bytes) {
    constexpr unsigned kDoubleBytePages[] = {932, 936, 949, 950};
    if (std::find(std::begin(kDoubleBytePages), std::end(kDoubleBytePages), codePage) != std::end(kDoubleBytePages))
        return std::nullopt;
    std::array<bool, 0x20> control{};
    for (unsigned byte = 0x80; byte < 0xA0; ++byte) {
        const std::u16string text = codepage::MultiByteToWideChar(codePage, std::string(1, static_cast<char>(byte)));
        control[byte - 0x80] = text.size() == 1 && text[0] >= 0x80 && text[0] < 0xA0;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80 && byte < 0xA0 && control[byte - 0x80]) return i;
    }
    return std::nullopt;
}

bool IsLetter(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z') || value >= 0xC0;
}

// The offset of the first of the sibling's letters that stands next to a letter.
std::optional<std::size_t> FirstSiblingLetter(const CharsetMapping& mapping, std::string_view bytes) {
    if (mapping.siblingLetters.empty()) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80 ||
            mapping.siblingLetters.find(bytes[i]) == std::string_view::npos)
            continue;
        if ((i > 0 && IsLetter(bytes[i - 1])) || (i + 1 < bytes.size() && IsLetter(bytes[i + 1]))) return i;
    }
    return std::nullopt;
}

std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

// How many bytes outside ASCII belong to well-formed UTF-8 sequences.
std::size_t Utf8SequenceBytes(std::string_view bytes) {
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned trail = codepage::Utf8Decoder::TrailCount(data[i]);
        if (trail != 0 && i + trail < bytes.size()) {
            const codepage::Utf8Decoder::Sequence sequence = codepage::Utf8Decoder::DecodeSequence(data + i);
            if (sequence.codePoint != codepage::kReplacementCharacter && sequence.length == trail + 1) {
                count += sequence.length;
                i += sequence.length;
                continue;
            }
        }
        ++i;
    }
    return count;
}

Detection Unsure(std::string reason) { return {Detection::Kind::Unsure, 0, std::move(reason)}; }

std::string NotOurs(std::string_view charset) {
    return "found " + std::string(charset) + ", not one of the code pages here";
}

// The strict check's verdict on bytes in codePage, a character cut off at
// the end of an incomplete prefix excepted.
std::optional<codepage::StrictProblem> ProblemIn(unsigned codePage, std::string_view bytes, bool complete) {
    std::optional<codepage::StrictProblem> problem =
        codepage::CheckLossless(codepage::StrictDirection::CodePageToUtf8, codePage, bytes);
    constexpr std::size_t kLongestCharacter = 4;
    if (problem && !complete && problem->kind == codepage::StrictProblemKind::IllFormed &&
        problem->offset + kLongestCharacter > bytes.size()) {
        return std::nullopt;
    }
    return problem;
}

}  // namespace

bool CodePageDetectionAvailable() {
#ifdef CORVANE_HAVE_UCHARDET
    return true;
#else
    return false;
#endif
}

Detection DetectCodePage(std::string_view prefix, bool complete) {
    return DetectCodePage(prefix, complete, kDetectionMinimumHighBytes);
}

Detection DetectCodePage(std::string_view prefix, bool complete, std::size_t minimumHighBytes) {
    if (!CodePageDetectionAvailable()) throw std::runtime_error(kNotAvailable);
    if (prefix.empty()) return {Detection::Kind::Utf8OrAscii, 0, {}};
    if (prefix.starts_with("\xFF\xFE") || prefix.starts_with("\xFE\xFF")) return Unsure(NotOurs("UTF-16"));
    if (prefix.find('\0') != std::string_view::npos) return Unsure(std::string(kCannotTell) + " (it holds zero bytes)");

    const std::size_t highBytes = static_cast<std::size_t>(std::count_if(
        prefix.begin(), prefix.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }));
    // Plain ASCII is converted by no code page, unless it is one of the
    // charsets written in seven bits (ISO-2022-JP, HZ).
    const bool sevenBitCharset = highBytes == 0 && (prefix.find('\x1B') != std::string_view::npos ||
                                                    prefix.find("~{") != std::string_view::npos);
    if (highBytes == 0 && !sevenBitCharset) return {Detection::Kind::Utf8OrAscii, 0, {}};
    if (!sevenBitCharset) {
        const std::optional<codepage::StrictProblem> notUtf8 = ProblemIn(codepage::kUtf8CodePage, prefix, complete);
        if (!notUtf8) return {Detection::Kind::Utf8OrAscii, 0, {}};
        // Legacy text seldom forms UTF-8 sequences; most of its bytes doing so
        // means UTF-8 with something else mixed in, which no code page converts.
        if (2 * Utf8SequenceBytes(prefix) > highBytes) {
            return Unsure("mostly UTF-8, but " + codepage::DescribeProblem(*notUtf8,
                                                                           codepage::StrictDirection::CodePageToUtf8,
                                                                           codepage::kUtf8CodePage));
        }
    }

    const std::string charset = CharsetOf(prefix);
    if (charset.empty() || charset == "ASCII" || charset == "UTF-8") {
        // Seven-bit text that is no such charset is ASCII (terminal escapes, say).
        if (sevenBitCharset) return {Detection::Kind::Utf8OrAscii, 0, {}};
        return Unsure(std::string(kCannotTell));
    }
    const CharsetMapping* const mapping = MappingOf(charset);
    if (mapping == nullptr) return Unsure(NotOurs(charset));
    if (highBytes < minimumHighBytes) {
        return Unsure(std::string(kCannotTell) + " (too few bytes outside ASCII)");
    }
    const std::string page = "code page " + std::to_string(mapping->codePage);
    if (const std::optional<std::size_t> at = FirstDifference(*mapping, prefix)) {
        return Unsure("found " + charset + ", but " + page + " reads byte " +
                      Hex(static_cast<unsigned char>(prefix[*at])) + " at " + std::to_string(*at) + " differently");
    }
    if (const std::optional<std::size_t> at = FirstControlByte(mapping->codePage, prefix)) {
        return Unsure("found " + charset + ", but byte " + Hex(static_cast<unsigned char>(prefix[*at])) + " at " +
                      std::to_string(*at) + " is no character in " + page);
    }
    if (const std::optional<std::size_t> at = FirstSiblingLetter(*mapping, prefix)) {
        return Unsure("found " + charset + ", but byte " + Hex(static_cast<unsigned char>(prefix[*at])) + " at " +
                      std::to_string(*at) + " is a letter in " + std::string(mapping->sibling) + ", a symbol in " +
                      page);
    }
    if (const std::optional<codepage::StrictProblem> problem = ProblemIn(mapping->codePage, prefix, complete)) {
        return Unsure(
            "found " + charset + ", but " +
            codepage::DescribeProblem(*problem, codepage::StrictDirection::CodePageToUtf8, mapping->codePage));
    }
    return {Detection::Kind::CodePage, mapping->codePage, {}};
}

Detection DetectCodePage(platform::InputFile& input) {
    std::vector<char> prefix(kDetectionPrefixSize);
    std::size_t size = 0;
    while (size < prefix.size()) {
        const std::size_t got = input.Read(prefix.data() + size, prefix.size() - size);
        if (got == 0) break;
        size += got;
    }
    input.Rewind();
    const bool complete = size < prefix.size() || input.Size() <= size;
    return DetectCodePage(std::string_view(prefix.data(), size), complete);
}

}  // namespace corvane::engine
