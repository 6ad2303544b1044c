#pragma once

#include <cstddef>
#include <iosfwd>

namespace corvane::reference {

struct DumpComparison {
    std::size_t cases = 0;
    std::size_t differences = 0;
};

// Compares the Windows dump with ours line by line and writes every code
// page's first differences readably (code page, direction, input, expected,
// got) followed by counts per code page, direction and group of cases.
// Throws std::runtime_error when the dumps do not describe the same inputs
// (one ends early, a line is malformed, the inputs differ), since then no
// line-by-line verdict is possible.
DumpComparison CompareDumps(std::istream& windows, std::istream& ours, std::ostream& report,
                            std::size_t shownPerPageAndDirection = 5);

}  // namespace corvane::reference
