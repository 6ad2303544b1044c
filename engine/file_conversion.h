#pragma once

#include <functional>
#include <string>

#include "engine/conversions.h"

namespace corvane::engine {

// Files stream through in pieces of this size, so memory use does not grow
// with the file.
inline constexpr std::size_t kPieceSize = 256 * 1024;

// Converts one file into outputPath. The output replaces its final name only
// when complete; on any error (platform::FileError) nothing is left behind
// and an existing file of that name is untouched. betweenPieces, when set,
// is called after each piece but the last.
void ConvertFile(Operation operation, unsigned codePage, const std::string& inputPath,
                 const std::string& outputPath, const std::function<void()>& betweenPieces = {});

}  // namespace corvane::engine
