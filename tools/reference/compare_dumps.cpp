// Compares the Windows dump of the code-page reference check with ours and
// reports the differences; exit status 0 when they agree, 1 when they differ,
// 2 when the dumps cannot be compared.
//
//   corvane_compare_dumps <windows dump> <our dump>

#include <exception>
#include <fstream>
#include <iostream>

#include "tools/reference/dump_compare.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: corvane_compare_dumps <windows dump> <our dump>\n";
        return 2;
    }
    std::ifstream windows(argv[1], std::ios::binary);
    std::ifstream ours(argv[2], std::ios::binary);
    if (!windows || !ours) {
        std::cerr << "cannot open " << (windows ? argv[2] : argv[1]) << '\n';
        return 2;
    }
    try {
        const auto result = corvane::reference::CompareDumps(windows, ours, std::cout);
        return result.differences == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "cannot compare the dumps: " << error.what() << '\n';
        return 2;
    }
}
