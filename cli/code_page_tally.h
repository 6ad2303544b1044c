#pragma once

#include <cstdint>
#include <map>
#include <string>

// What --code-page=auto found, for the lines of the run.
namespace corvane::cli {

// " from 1251", or " (already UTF-8 or ASCII)" for codepage::kUtf8CodePage.
std::string DetectedPageText(unsigned codePage);

// The files per code page found, counted for the end of the run.
class CodePageTally {
public:
    void Add(unsigned codePage) { ++files_[codePage]; }
    bool Empty() const { return files_.empty(); }
    // "Code pages found: 1251: 2 files, 1252: 1 file, UTF-8 or ASCII: 1 file.\n"
    std::string Line() const;

private:
    std::map<unsigned, std::int32_t> files_;
};

}  // namespace corvane::cli
