#pragma once

#include "cli/options.h"

namespace corvane::cli {

// --dry-run: one line per file the run would take, on standard output:
// `convert "<path>"`, or with --strict `skip "<path>": <reason>` for a file
// it would leave alone. Writes nothing, creates no folder, takes no lock.
// Returns the exit status the run would give.
int DryRun(const Options& options, unsigned codePage);

}  // namespace corvane::cli
