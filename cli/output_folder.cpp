#include "cli/output_folder.h"

#include <filesystem>
#include <system_error>

#include "common/quoting.h"

namespace corvane::cli {
namespace {

std::filesystem::file_type TypeOf(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::status(path, error).type();
}

}  // namespace

std::optional<std::string> OutputFolderProblem(const std::string& output) {
    // As UTF-8, which the arguments are on every system this builds for.
    const std::filesystem::path path(std::u8string(output.begin(), output.end()));
    const std::filesystem::file_type type = TypeOf(path);
    // "Z:" on Windows is the drive's current folder, which "Z:." names.
    if (type == std::filesystem::file_type::directory || TypeOf(path / ".") == std::filesystem::file_type::directory) {
        return std::nullopt;
    }
    if (type == std::filesystem::file_type::not_found) return "Output folder " + Quoted(output) + " does not exist.";
    // Anything that is there but cannot be told (a permission refused on the
    // way) is left for the run to report in its own words.
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::unknown) return std::nullopt;
    return "Output folder " + Quoted(output) + " is not a folder.";
}

}  // namespace corvane::cli
