#include "cli/input_hint.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/quoting.h"

namespace corvane::cli {
namespace {

std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsFolder(std::string_view utf8) {
    std::error_code error;
    return std::filesystem::is_directory(PathOf(utf8), error);
}

#ifndef _WIN32
bool Exists(std::string_view utf8) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(PathOf(utf8), error));
}
#endif

// The folder with "*" after it: its files.
std::string WithPattern(const std::string& folder) {
#ifdef _WIN32
    // "Z:" is the current folder of drive Z, whose files are "Z:*".
    const bool ended = folder.ends_with('\\') || folder.ends_with('/') || folder.ends_with(':');
    return folder + (ended ? "*" : "\\*");
#else
    return folder + (folder.ends_with('/') ? "*" : "/*");
#endif
}

}  // namespace

std::optional<std::string> InputMistake(const std::string& input) {
    if (input == "-") return std::nullopt;
    if (IsFolder(input)) {
        return Quoted(input) + " is a folder; to convert the files in it, add a pattern: " + Quoted(WithPattern(input));
    }
#ifndef _WIN32
    // A name may hold a backslash on Linux, so only a name that is not there
    // and whose backslashes, read as "/", lead to a folder is taken for a
    // Windows path.
    const std::size_t lastBackslash = input.rfind('\\');
    if (lastBackslash != std::string::npos && !Exists(input)) {
        const std::size_t lastSlash = input.rfind('/');
        const bool backslashAfterSlash = lastSlash == std::string::npos || lastBackslash > lastSlash;
        std::string slashed = input;
        for (char& c : slashed) c = c == '\\' ? '/' : c;
        if (backslashAfterSlash && IsFolder(slashed.substr(0, lastBackslash))) {
            return Quoted(input, Backslashes::Separators) + ": \"/\" separates folders, not \"\\\": " + Quoted(slashed);
        }
    }
#endif
    return std::nullopt;
}

}  // namespace corvane::cli
