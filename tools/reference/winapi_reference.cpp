// The Windows side of the code-page reference check, cross-compiled with
// MinGW and run under Wine. It calls the real GetACP, MultiByteToWideChar and
// WideCharToMultiByte with flags 0 the way ordinary callers do (length query
// first, then the conversion into a buffer of exactly that size) and writes
// the results in the dump format.
//
//   winapi_reference.exe acp                      prints GetACP()
//   winapi_reference.exe conversions <cp>...      writes the dump to stdout

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/reference/dump_format.h"
#include "tools/reference/reference_cases.h"

namespace {

using corvane::reference::Case;
using corvane::reference::Direction;
using corvane::reference::HexField;

std::string Failure(const char* call) {
    return "!" + std::string(call) + "-error-" + std::to_string(GetLastError());
}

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

int WriteConversions(const std::vector<unsigned>& codePages) {
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    corvane::reference::GenerateCases(codePages, [](const Case& c) {
        const std::string output = c.direction == Direction::BytesToText ? BytesToText(c.codePage, c.bytes)
                                                                         : TextToBytes(c.codePage, c.text);
        const std::string line = corvane::reference::DumpLine(c, output);
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "acp" && argc == 2) {
        std::printf("%u\n", GetACP());
        return 0;
    }
    if (mode == "conversions" && argc > 2) {
        std::vector<unsigned> codePages;
        for (int i = 2; i < argc; ++i) codePages.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
        return WriteConversions(codePages);
    }
    std::fprintf(stderr, "usage: winapi_reference.exe acp | conversions <code page>...\n");
    return 2;
}
