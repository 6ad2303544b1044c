#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "codepage/strict_check.h"
#include "engine/conversions.h"
#include "platform/backup_names.h"
#include "platform/file_io.h"
#include "platform/folder.h"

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

// Byte-order marks by choice (by default a mark is converted like any other
// character, as on Windows).
struct ByteOrderMarks {
    bool strip = false;  // a leading mark of the input's encoding is not converted
    bool add = false;    // Encode: the output starts with EF BB BF
};

// What an output keeps besides its content: the file it replaces, as a
// backup made before the replacement, and the input's access and
// modification times.
struct OutputKeeping {
    platform::BackupChoice backup;
    bool inputTimes = false;
    platform::BackupNumbers* numbers = nullptr;  // the run's, for numbered backups
};

// Applies keeping to output, which input is converted into.
void Keep(platform::OutputFile& output, const platform::InputFile& input, const OutputKeeping& keeping);

// Bytes read piece by piece, from a file or a stream: up to size bytes into
// buffer, how many (0 at the end).
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// Where converted pieces go: Buffer() has room for
// StreamConverter::MaxOutputSize(kPieceSize) bytes, Put(n) takes the first n.
class PieceSink {
public:
    virtual ~PieceSink() = default;
    virtual char* Buffer() = 0;
    virtual void Put(std::size_t size) = 0;
};

// What converting one file or stream lost, by the --strict test's verdicts;
// offsets count from the first byte read (a stripped mark included).
struct FileLosses {
    ConversionLosses conversion;
    // Encode from a code page: the input is well-formed UTF-8 with a
    // multi-byte sequence there, so it was encoded a second time.
    std::optional<std::uint64_t> alreadyUtf8;

    bool Any() const { return alreadyUtf8 || conversion.inexact != 0 || conversion.illFormed != 0; }
    // Where the first loss of any kind is (ConversionLosses::kNone for none).
    std::uint64_t FirstOffset() const {
        return std::min(
            {alreadyUtf8.value_or(ConversionLosses::kNone), conversion.firstInexact, conversion.firstIllFormed});
    }
};

// The one conversion loop, for files and streams: what source holds, read in
// pieces of kPieceSize, converted into sink (the marks as chosen); returns
// what it lost. afterPiece, when set, is called after each piece but the
// last with the number of bytes read so far.
FileLosses ConvertPieces(Operation operation, const CodePage& codePage, const ByteSource& source, PieceSink& sink,
                         ByteOrderMarks marks, const std::function<void(std::uint64_t)>& afterPiece = {});

// What the strict test checks for an operation.
codepage::StrictDirection StrictDirectionOf(Operation operation);

// The one loss check, for files and streams: the reason what source holds
// would not convert without loss, or "" when it would. Reads no further than
// the verdict needs, unless readToEnd (a source that copies what it hands
// over needs all of it). stripMark: a leading mark of the input's encoding is
// left out of the test (offsets still count it).
std::string LossReason(Operation operation, const CodePage& codePage, const ByteSource& source, bool stripMark,
                       bool readToEnd);

// How ConvertFile converts one file: everything but the file and where it
// goes. Callers name what they set; the rest keeps its default.
struct FileJob {
    Operation operation;
    CodePage codePage;  // resolved once per run
    ByteOrderMarks marks = {};
    // Called after each piece but the last, with the number of bytes read so far.
    std::function<void(std::uint64_t)> betweenPieces = {};
    // Runs right after the output took its name, within the same
    // platform::ReplacementScope (a run counts the file there, so that a
    // process ending on a stop counts every file it replaced).
    std::function<void()> afterCommit = {};
    // Learns the output's identity before it takes its name.
    WrittenFiles* written = nullptr;
    // A large file may be written by a thread behind the converter.
    bool mayWriteBehind = true;
    // What the output keeps besides its content. A backup asked for that
    // cannot be made is an error; the old file stays.
    OutputKeeping keeping = {};
};

// Converts input, opened and at its start, into name in folder, as job says.
// The output replaces its final name only when complete, and only when the
// input did not change while it was read; on any error (platform::FileError)
// nothing is left behind and an existing file of that name is untouched. A new
// output file gets the input's permission bits, masked by the umask (or shaped
// by the folder's default ACL). Returns what the conversion lost.
FileLosses ConvertFile(const FileJob& job, platform::InputFile& input, const platform::Folder& folder,
                       const std::string& name);

// What converting input would lose, found by converting it into nothing
// (a dry run's count); input is read to its end.
FileLosses CountLosses(Operation operation, const CodePage& codePage, platform::InputFile& input, ByteOrderMarks marks);

// LossReason of input, read from its start; leaves it at its start again.
std::string LossReason(Operation operation, const CodePage& codePage, platform::InputFile& input,
                       bool stripMark = false);

}  // namespace corvane::engine
