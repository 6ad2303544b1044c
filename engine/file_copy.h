#pragma once

#include <string>

#include "engine/file_conversion.h"
#include "platform/file_io.h"
#include "platform/folder.h"

namespace corvane::engine {

// Copies input, opened and at its start, byte for byte into name in folder,
// with ConvertFile's guarantees: the copy takes its name only when complete
// and only when the input did not change meanwhile; on any error nothing is
// left behind. written, when set, learns the copy's identity first. keeping
// as for ConvertFile.
void CopyFile(platform::InputFile& input, const platform::Folder& folder, const std::string& name,
              WrittenFiles* written = nullptr, const OutputKeeping& keeping = {});

// True when name in folder is input itself (an output folder that is the
// input folder, or a link to it).
bool IsSameFile(const platform::InputFile& input, const platform::Folder& folder, const std::string& name);

}  // namespace corvane::engine
