#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "reporter/report_texts.h"

namespace corvane::reporter {

// $XDG_STATE_HOME/corvane, or ~/.local/state/corvane when that is not set.
std::filesystem::path StateFolder();
// The report file inside StateFolder().
std::filesystem::path ReportFilePath();

// Appends report to the file at path, creating its folder (mode 0700) and the
// file (mode 0600) when missing. When the result would pass limit bytes, the
// oldest whole reports are dropped; a report longer than the limit alone is
// cut to the limit. The file is replaced atomically, so it is never left
// half-written. Only a regular file of this user at path is read and kept; a
// symbolic link, FIFO, device or another user's file there is neither read nor
// written through, but replaced by a fresh file. scratch must hold limit + 1
// bytes. Uses only async-signal-safe calls. Returns false with errno set on failure.
bool AppendReportFile(const char* path, std::string_view report, std::size_t limit, char* scratch,
                      std::size_t scratchSize) noexcept;

// The same for ordinary code; throws corvane::Error on failure.
void AppendReport(const std::filesystem::path& file, std::string_view report, std::size_t limit = kReportFileLimit);

}  // namespace corvane::reporter
