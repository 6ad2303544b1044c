#pragma once

#include <optional>
#include <string>

namespace corvane::cli {

// The usual mistakes in INPUT, found before a run would say "Processed 0
// files.": a bare folder (no pattern), and on Linux a Windows path whose
// backslashes name a folder that does not exist. The message shows the fix.
std::optional<std::string> InputMistake(const std::string& input);

}  // namespace corvane::cli
