// Feeds arbitrary bytes through every conversion in arbitrary pieces, on every
// kernel. The first bytes choose the operation, the code page and the split
// points; every kernel must give what the plain one gives for the whole
// buffer, whole and in pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "codepage/code_page.h"

using corvane::engine::AvailableKernels;
using corvane::engine::ConvertBytes;
using corvane::engine::Kernel;
using corvane::engine::Operation;
using corvane::engine::StreamConverter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const auto& codePages = corvane::codepage::SupportedCodePages();
    const auto operation = static_cast<Operation>(data[0] % 3);
    const unsigned codePage = codePages[data[1] % codePages.size()];
    const unsigned pieces = data[2] % 8;
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::string whole = ConvertBytes(operation, input, codePage, Kernel::Plain);
    for (const Kernel kernel : AvailableKernels()) {
        if (ConvertBytes(operation, input, codePage, kernel) != whole) std::abort();
        StreamConverter converter(operation, codePage, kernel);
        std::string output;
        std::size_t start = 0;
        std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u;
        for (unsigned i = 0; i < pieces && start < input.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t length = (seed >> 8) % (input.size() - start + 1);
            converter.Convert(input.substr(start, length), output);
            start += length;
        }
        converter.Convert(input.substr(start), output);
        converter.Finish(output);
        if (output != whole) std::abort();
    }
    return 0;
}
