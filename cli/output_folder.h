#pragma once

#include <optional>
#include <string>

namespace corvane::cli {

// What is wrong with OUTPUT before anything is listed: "Output folder "<folder>"
// does not exist." or "... is not a folder."; none when it is a folder (or
// when it cannot be told, which the run itself then reports).
std::optional<std::string> OutputFolderProblem(const std::string& output);

}  // namespace corvane::cli
