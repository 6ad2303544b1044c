#include "cli/output_folder.h"

#include <filesystem>
#include <system_error>

namespace corvane::cli {

std::optional<std::string> OutputFolderProblem(const std::string& output) {
    // As UTF-8, which the arguments are on every system this builds for.
    const std::filesystem::path path(std::u8string(output.begin(), output.end()));
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return "Output folder \"" + output + "\" does not exist.";
    }
    if (!error && status.type() != std::filesystem::file_type::directory) {
        return "Output folder \"" + output + "\" is not a folder.";
    }
    return std::nullopt;
}

}  // namespace corvane::cli
