/*
 * Streams an open input into an output that takes its name only at Commit, and compares identities
 * to tell whether a name already is the input.
 */
#include "engine/file_copy.h"

#include <vector>

namespace corvane::engine {

void CopyFile(platform::InputFile& input, const platform::Folder& folder, const std::string& name,
              WrittenFiles* written, const OutputKeeping& keeping) {
    platform::OutputFile output(folder, name, input.PermissionBits());
    Keep(output, input, keeping);
    if (written != nullptr) written->Add(output.Identity());
    std::vector<char> buffer(kPieceSize);
    // An empty input skips the loop and still commits an empty file.
    while (const std::size_t got = input.Read(buffer.data(), buffer.size())) {
        output.Write(std::string_view(buffer.data(), got));
    }
    // Must precede Commit, so a changed input throws while the old file still stands.
    input.ConfirmUnchanged();
    output.Commit();
}

bool IsSameFile(const platform::InputFile& input, const platform::Folder& folder, const std::string& name) {
    if (!folder.HoldsRegularFile(name)) return false;
    const platform::InputFile there(folder, name);
    // Asked again of the opened file, since the name may have been replaced after the first test.
    return there.IsRegularFile() && there.Identity() == input.Identity();
}

}  // namespace corvane::engine
