#include "engine/file_conversion.h"

#include <vector>

namespace corvane::engine {
namespace {

// The buffers of one thread, reused for all its files: a fresh megabyte per
// file would cost more than a small file's conversion.
struct Buffers {
    std::vector<char> input = std::vector<char>(kPieceSize);
    std::vector<char> output = std::vector<char>(StreamConverter::MaxOutputSize(kPieceSize));
};

}  // namespace

bool WrittenFiles::Contains(const platform::FileIdentity& file) const {
    const std::lock_guard lock(mutex_);
    return files_.count(file) != 0;
}

void WrittenFiles::Add(const platform::FileIdentity& file) {
    const std::lock_guard lock(mutex_);
    files_.insert(file);
}

FileOutcome ConvertFile(Operation operation, unsigned codePage, const std::string& inputPath,
                        const std::string& outputPath, const std::function<void()>& betweenPieces,
                        WrittenFiles* written) {
    thread_local Buffers buffers;
    platform::InputFile input(inputPath);
    if (!input.IsRegularFile()) {
        return FileOutcome::NotARegularFile;
    }
    if (written != nullptr && written->Contains(input.Identity())) {
        return FileOutcome::WrittenByThisRun;
    }
    platform::OutputFile output(outputPath, input.PermissionBits());
    if (written != nullptr) {
        // Known before the file takes its name, so no other thread of the run
        // can open it under that name and miss it here.
        written->Add(output.Identity());
    }
    StreamConverter converter(operation, codePage);
    char* const start = buffers.output.data();
    std::size_t got = input.Read(buffers.input.data(), buffers.input.size());
    while (got != 0) {
        const char* end = converter.Convert(std::string_view(buffers.input.data(), got), start);
        output.Write(std::string_view(start, static_cast<std::size_t>(end - start)));
        got = input.Read(buffers.input.data(), buffers.input.size());
        if (got != 0 && betweenPieces) betweenPieces();
    }
    const char* end = converter.Finish(start);
    output.Write(std::string_view(start, static_cast<std::size_t>(end - start)));
    output.Commit();
    return FileOutcome::Converted;
}

}  // namespace corvane::engine
