#pragma once

#include <cstddef>
#include <string_view>

// Standard input and output as streams of bytes, and a private scratch file,
// for converting a pipe. One source file per system implements it
// (byte_streams_posix.cpp here). Failures throw corvane::Error with a message
// that names the stream.
namespace corvane::cli::streams {

// Up to size bytes of standard input; 0 at its end. Waits for the writer.
std::size_t ReadStandardInput(char* buffer, std::size_t size);

// True when standard input and standard output are one regular file (the
// same device and inode, on Windows the same file ID): converting it would
// read what it writes.
bool StandardInputIsStandardOutput();

// All of bytes to standard output.
void WriteStandardOutput(std::string_view bytes);

// A temporary file nobody else can open: it has no name (or, where the system
// needs one, is readable by its owner only and removed when closed), and it is
// gone when the object is.
class PrivateTemporaryFile {
public:
    PrivateTemporaryFile();
    ~PrivateTemporaryFile();
    PrivateTemporaryFile(const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator=(const PrivateTemporaryFile&) = delete;

    void Write(std::string_view bytes);
    void Rewind();  // to read from the start
    std::size_t Read(char* buffer, std::size_t size);

private:
    void* handle_;  // a file descriptor (as intptr_t) or a system handle
};

}  // namespace corvane::cli::streams
