#pragma once

#include <string>
#include <string_view>

namespace corvane::testing {

// A name as common/quoting.h prints it, read back: between double quotes
// \xNN, \" and \\ are undone and any other backslash is kept; without
// quotes the text is the name.
inline std::string Unquoted(std::string_view shown) {
    if (shown.size() < 2 || shown.front() != '"' || shown.back() != '"') return std::string(shown);
    shown = shown.substr(1, shown.size() - 2);
    std::string name;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 >= shown.size()) {
            name += shown[i];
        } else if (shown[i + 1] == 'x' && i + 3 < shown.size()) {
            name += static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else if (shown[i + 1] == '"' || shown[i + 1] == '\\') {
            name += shown[++i];
        } else {
            name += shown[i];
        }
    }
    return name;
}

}  // namespace corvane::testing
