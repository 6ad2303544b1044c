#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_contents.h"

// The real-text slices of tests/data/real_text (made by make_slices.sh there):
// a few tens of KB of translated text for every code page, in UTF-8, in the
// code page and in UTF-16LE, and the same text with a line of another script
// mixed in, with the reasons --strict must give for it.
namespace corvane::testing {

struct RealTextSlice {
    std::string name;  // "ja-932"
    unsigned codePage = 0;
    std::string folder;

    std::string File(const std::string& file) const { return ReadFile(folder + "/" + file); }
};

// A file --strict must skip: "decode", "mixed.utf8.txt", its reason.
struct ExpectedSkip {
    std::string operation;
    std::string file;
    std::string reason;
};

inline std::string RealTextFolder() { return CORVANE_REAL_TEXT_DIR; }

inline std::vector<RealTextSlice> RealTextSlices() {
    std::ifstream list(RealTextFolder() + "/slices.txt");
    if (!list) throw std::runtime_error("cannot read " + RealTextFolder() + "/slices.txt");
    std::vector<RealTextSlice> slices;
    std::string language;
    unsigned codePage = 0;
    while (list >> language >> codePage) {
        const std::string name = language + "-" + std::to_string(codePage);
        slices.push_back({name, codePage, RealTextFolder() + "/" + name});
    }
    return slices;
}

// Lines "OPERATION FILE: REASON" of the slice's expected.txt.
inline std::vector<ExpectedSkip> ExpectedSkips(const RealTextSlice& slice) {
    std::istringstream in(slice.File("expected.txt"));
    std::vector<ExpectedSkip> skips;
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const std::size_t colon = line.find(": ");
        if (space == std::string::npos || colon == std::string::npos) continue;
        skips.push_back({line.substr(0, space), line.substr(space + 1, colon - space - 1), line.substr(colon + 2)});
    }
    return skips;
}

inline std::string SliceTestName(const RealTextSlice& slice) {
    std::string name = slice.name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

}  // namespace corvane::testing
