// The Windows side of the code-page reference check, cross-compiled with
// MinGW and run under Wine. It calls the real GetACP, MultiByteToWideChar and
// WideCharToMultiByte with flags 0 the way ordinary callers do (length query
// first, then the conversion into a buffer of exactly that size) and writes
// the results in the dump format.
//
//   winapi_reference.exe acp                      prints GetACP()
//   winapi_reference.exe conversions <cp>...      writes the dump to stdout
//   winapi_reference.exe strict <cp>...           the lossless verdicts of --strict, asked of
//                                                 the API's own checking flags
//   winapi_reference.exe strict-slices <folder>   the same for the real-text slices in folder
//   winapi_reference.exe bytes-to-text <cp> <hex>...  prints, for each input, the UTF-16 units the
//                                                 call gives and those the check expects

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/reference/dump_format.h"
#include "tools/reference/reference_cases.h"
#include "tools/reference/strict_cases.h"

namespace {

using corvane::reference::Case;
using corvane::reference::Direction;
using corvane::reference::HexField;
using corvane::reference::kUtf8;

std::string Failure(const char* call) { return "!" + std::string(call) + "-error-" + std::to_string(GetLastError()); }

std::string BytesToText(unsigned codePage, const std::string& bytes) {
    if (bytes.empty()) return HexField(std::u16string_view{});
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return Failure("length-query");
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), needed);
    if (written != needed) return Failure("convert");
    return HexField(std::u16string(text.begin(), text.end()));
}

std::string TextToBytes(unsigned codePage, const std::u16string& units) {
    if (units.empty()) return HexField(std::string_view{});
    const std::wstring text(units.begin(), units.end());
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return Failure("length-query");
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), needed, nullptr, nullptr);
    if (written != needed) return Failure("convert");
    return HexField(bytes);
}

// UTF-8 input is converted followed by three zero bytes, whose three U+0000
// are then dropped: a sequence cut off by the end of the input then counts as
// ill-formed like any other (one U+FFFD for its maximal subpart, what follows
// decoded normally) instead of swallowing the bytes after its lead byte, as
// the Windows call does.
std::string Utf8BytesToTextWithoutCutOffTail(const std::string& bytes) {
    if (bytes.empty()) return HexField(std::u16string_view{});
    std::string field = BytesToText(kUtf8, bytes + std::string(3, '\0'));
    constexpr std::string_view kThreeZeroUnits = "000000000000";
    if (field.size() < kThreeZeroUnits.size() || !field.ends_with(kThreeZeroUnits)) return "!no-zero-units-at-end";
    field.resize(field.size() - kThreeZeroUnits.size());
    return field.empty() ? std::string(corvane::reference::kEmptyField) : field;
}

std::string ReferenceBytesToText(unsigned codePage, const std::string& bytes) {
    return codePage == kUtf8 ? Utf8BytesToTextWithoutCutOffTail(bytes) : BytesToText(codePage, bytes);
}

int WriteConversions(const std::vector<unsigned>& codePages) {
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    corvane::reference::GenerateCases(codePages, [](const Case& c) {
        const std::string output = c.direction == Direction::BytesToText ? ReferenceBytesToText(c.codePage, c.bytes)
                                                                         : TextToBytes(c.codePage, c.text);
        const std::string line = corvane::reference::DumpLine(c, output);
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The strict verdicts, as the API's checking flags see them: MB_ERR_INVALID_CHARS
// for well-formed input, WC_NO_BEST_FIT_CHARS with the used-default flag for
// exact equivalents (UTF-8 takes neither, only WC_ERR_INVALID_CHARS).
bool StrictBytesToText(unsigned codePage, const std::string& bytes, std::wstring* text) {
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return false;
    if (text != nullptr) {
        text->assign(static_cast<std::size_t>(needed), L'\0');
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, text->data(), needed);
    }
    return true;
}

// "ok" or "no-exact-equivalent" for text written whole, as the conversions
// write it (Decode reads its UTF-8 straight, without a trip through the code
// page first; Unicode2Ansi converts the whole text, not unit by unit).
std::string StrictTextToBytes(unsigned codePage, const std::wstring& text) {
    const int length = static_cast<int>(text.size());
    if (codePage == CP_UTF8) {
        const int needed =
            WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
        return needed > 0 ? "ok" : "no-exact-equivalent";
    }
    BOOL usedDefault = FALSE;
    const int needed =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, &usedDefault);
    if (needed <= 0) return "failed-" + std::to_string(GetLastError());
    return usedDefault ? "no-exact-equivalent" : "ok";
}

// The rules of the strict check that are no question for the API: binary
// input and a leading byte-order mark.
bool HoldsNul(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

std::string StrictDecode(unsigned codePage, const std::string& bytes) {
    if (HoldsNul(bytes)) return "nul-bytes";
    if (bytes.starts_with("\xEF\xBB\xBF")) return "byte-order-mark";
    std::wstring text;
    if (!StrictBytesToText(CP_UTF8, bytes, &text)) return "ill-formed";
    return StrictTextToBytes(codePage, text);
}

std::string StrictEncode(unsigned codePage, const std::string& bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return "utf16-byte-order-mark";
    if (HoldsNul(bytes)) return "nul-bytes";
    const bool validUtf8 = StrictBytesToText(CP_UTF8, bytes, nullptr);
    if (codePage == CP_UTF8) return validUtf8 ? "ok" : "ill-formed";
    bool multiByte = false;
    for (const char byte : bytes) multiByte = multiByte || static_cast<unsigned char>(byte) >= 0x80;
    if (validUtf8 && multiByte) return "already-utf8";
    return StrictBytesToText(codePage, bytes, nullptr) ? "ok" : "ill-formed";
}

std::string StrictUnicode2Ansi(unsigned codePage, const std::string& bytes) {
    if (bytes.starts_with("\xFF\xFE")) return "byte-order-mark";
    if (bytes.size() % 2 != 0) return "ill-formed";
    std::wstring units;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        units.push_back(
            static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    const int length = static_cast<int>(units.size());
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), length, nullptr, 0, nullptr, nullptr) <= 0) {
        return "ill-formed";
    }
    return StrictTextToBytes(codePage, units);
}

std::string StrictVerdict(const Case& c) {
    if (c.bytes.empty()) return "ok";
    if (c.group == corvane::reference::kStrictDecode) return StrictDecode(c.codePage, c.bytes);
    if (c.group == corvane::reference::kStrictEncode) return StrictEncode(c.codePage, c.bytes);
    return StrictUnicode2Ansi(c.codePage, c.bytes);
}

void WriteStrictVerdict(const Case& c) {
    const std::string line = corvane::reference::DumpLine(c, corvane::reference::VerdictField(StrictVerdict(c)));
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int WriteStrictVerdicts(const std::vector<unsigned>& codePages) {
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    corvane::reference::GenerateStrictCases(codePages, WriteStrictVerdict);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int WriteSliceVerdicts(const std::string& folder) {
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    if (!corvane::reference::GenerateSliceCases(folder, WriteStrictVerdict)) {
        std::fprintf(stderr, "no real-text slices in %s\n", folder.c_str());
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// For each input: the call's own result, then the result the check compares with.
int PrintBytesToText(unsigned codePage, int count, char** hexInputs) {
    for (int i = 0; i < count; ++i) {
        const std::string bytes = FromHex(hexInputs[i]);
        std::printf("%s %s %s\n", hexInputs[i], BytesToText(codePage, bytes).c_str(),
                    ReferenceBytesToText(codePage, bytes).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "acp" && argc == 2) {
        std::printf("%u\n", GetACP());
        return 0;
    }
    if (mode == "conversions" && argc > 2) {
        return WriteConversions(corvane::reference::CodePageArguments(argc, argv, 2));
    }
    if (mode == "strict" && argc > 2) {
        return WriteStrictVerdicts(corvane::reference::CodePageArguments(argc, argv, 2));
    }
    if (mode == "strict-slices" && argc == 3) return WriteSliceVerdicts(argv[2]);
    if (mode == "bytes-to-text" && argc > 3) {
        return PrintBytesToText(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), argc - 3, argv + 3);
    }
    std::fprintf(stderr,
                 "usage: winapi_reference.exe acp | conversions <code page>... | strict <code page>... |"
                 " strict-slices <folder> | bytes-to-text <code page> <hex>...\n");
    return 2;
}
