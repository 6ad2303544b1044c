#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::reporter {

// Replaces the file at path with content, readable by the user only (0600),
// creating its folder (0700); written to a temporary file and renamed into
// place, so the file is never half-written. False on failure.
bool WritePrivateFile(const std::filesystem::path& path, std::string_view content);

}  // namespace corvane::reporter
