#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "engine/conversions.h"
#include "platform/file_io.h"

namespace corvane::engine {

// Files stream through in pieces of this size, so memory use does not grow
// with the file.
inline constexpr std::size_t kPieceSize = 256 * 1024;

// The files a run has written so far, by identity. A run never reads one of
// them as input: a second name for a file it already converted (a symbolic
// link to it, in place) would convert it twice. Safe to share between threads.
class WrittenFiles {
public:
    bool Contains(const platform::FileIdentity& file) const;
    void Add(const platform::FileIdentity& file);

private:
    mutable std::mutex mutex_;
    std::set<platform::FileIdentity> files_;
};

// What ConvertFile did with its input.
enum class FileOutcome {
    Converted,
    NotARegularFile,   // a folder, pipe, socket or device: passed over as the listing passes it over
    WrittenByThisRun,  // already in `written`: passed over
};

// Converts one file into outputPath. The output replaces its final name only
// when complete; on any error (platform::FileError) nothing is left behind
// and an existing file of that name is untouched. A new output file gets the
// input's permission bits, masked by the umask. betweenPieces, when set, is
// called after each piece but the last. written, when set, is checked before
// and updated after.
FileOutcome ConvertFile(Operation operation, unsigned codePage, const std::string& inputPath,
                        const std::string& outputPath, const std::function<void()>& betweenPieces = {},
                        WrittenFiles* written = nullptr);

}  // namespace corvane::engine
