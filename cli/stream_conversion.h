#pragma once

#include "cli/options.h"

namespace corvane::cli {

// The run for INPUT "-" and OUTPUT "-": standard input converted to standard
// output piece by piece, the same bytes as converting a file. With --strict
// the whole input is checked first, held meanwhile in a private temporary
// file; input that would lose anything is reported and nothing is written.
// Returns the exit status.
int ConvertStandardStreams(const Options& options, unsigned codePage);

}  // namespace corvane::cli
