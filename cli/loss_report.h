#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/batch_run.h"

// The report of what a run lost, on standard error after the count.
namespace corvane::cli {

// One or two lines, each ending in "\n" and naming --strict; none when
// nothing was lost. codePage: the run's page, none when each file had its
// own (--code-page=auto). standardInput: the run read standard input.
std::vector<std::string> LossReportLines(const engine::RunLosses& losses, engine::Operation operation,
                                         std::optional<unsigned> codePage, bool standardInput = false);

// What one file lost, with the offset of the first loss of each kind, for
// --verbose: "2 characters with no exact equivalent in code page 1252 (the
// first at byte 10)".
std::string FileLossText(const engine::FileLosses& losses, engine::Operation operation, unsigned codePage);

}  // namespace corvane::cli
