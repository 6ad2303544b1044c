#pragma once

#include <QString>

#include <filesystem>

namespace corvane::reporter {

enum class FileCheckResult { Intact, Corrupt, NotRecorded };

// Verifies the program file against the checksum the build recorded in it.
// NotRecorded: the build recorded none (a program built without the step).
FileCheckResult CheckProgramFile(const std::filesystem::path& programFile);

// "The file "<name>" seems to be corrupt!" with the file's name.
QString CorruptFileMessage(const std::filesystem::path& programFile);

}  // namespace corvane::reporter
