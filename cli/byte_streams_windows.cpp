/*
 * Moves bytes through Win32 handles for a pipe conversion: standard input, standard output and a
 * scratch file. Reads of either source go through one helper and writes through another, so size
 * limits and error texts are handled alike. The scratch file has a single position shared by
 * writing and reading, so a caller writes everything, rewinds, then reads. Failures leave as
 * exceptions carrying the system's message.
 */
#include "cli/byte_streams.h"

#include <windows.h>

#include <string>

#include "common/error.h"
#include "platform/file_io.h"
#include "common/wide_text.h"

namespace corvane::cli::streams {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    const DWORD code = GetLastError();
    throw Error(what + ". " + platform::SystemMessage(static_cast<int>(code)));
}

// May return fewer bytes than asked, so a caller repeats until 0. ReadFile takes a 32-bit count,
// hence the cap: a 3 GiB request asks for 1 GiB.
std::size_t ReadSome(HANDLE handle, char* buffer, std::size_t size, const char* what) {
    DWORD got = 0;
    const DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (ReadFile(handle, buffer, asked, &got, nullptr)) return got;
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
    Fail(what);
}

void WriteAll(HANDLE handle, std::string_view bytes, const char* what) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD asked = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        // A write that succeeds but takes nothing counts as a failure, or this loop would never
        // end.
        if (!WriteFile(handle, bytes.data(), asked, &put, nullptr) || put == 0) Fail(what);
        bytes.remove_prefix(put);
    }
}

// In the user's temporary folder, shared with no other opener, deleted by
// the system when closed (also when the process is ended).
HANDLE OpenPrivateFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // Passing 0 makes GetTempFileNameW create an empty file to claim the name, so the open below
    // must accept an existing file; CREATE_NEW would fail.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"cvn", 0, name) == 0) {
        Fail("Cannot create a temporary file");
    }
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Delete-on-close works only through an opened handle, so the file already created has to
        // be removed here.
        DeleteFileW(name);
        Fail("Cannot create a temporary file in \"" + FromWide(folder) + "\"");
    }
    return handle;
}

}  // namespace

std::size_t ReadStandardInput(char* buffer, std::size_t size) {
    return ReadSome(GetStdHandle(STD_INPUT_HANDLE), buffer, size, "Cannot read standard input");
}

bool StandardInputIsStandardOutput() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Pipes and consoles have no file identity to compare and give false, as does a failed query
    // below.
    if (GetFileType(input) != FILE_TYPE_DISK || GetFileType(output) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION in{};
    BY_HANDLE_FILE_INFORMATION out{};
    return GetFileInformationByHandle(input, &in) && GetFileInformationByHandle(output, &out) &&
           (in.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           in.dwVolumeSerialNumber == out.dwVolumeSerialNumber && in.nFileIndexHigh == out.nFileIndexHigh &&
           in.nFileIndexLow == out.nFileIndexLow;
}

void WriteStandardOutput(std::string_view bytes) {
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, "Cannot write standard output");
}

// If opening throws, no object exists and the destructor never closes a bad handle.
PrivateTemporaryFile::PrivateTemporaryFile() : handle_(OpenPrivateFile()) {}

PrivateTemporaryFile::~PrivateTemporaryFile() { CloseHandle(handle_); }

void PrivateTemporaryFile::Write(std::string_view bytes) {
    WriteAll(handle_, bytes, "Cannot write the temporary copy of standard input");
}

void PrivateTemporaryFile::Rewind() {
    // Moving to offset 0 returns 0 on success, so the error value cannot be mistaken for a
    // position.
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        Fail("Cannot read the temporary copy of standard input");
    }
}

std::size_t PrivateTemporaryFile::Read(char* buffer, std::size_t size) {
    return ReadSome(handle_, buffer, size, "Cannot read the temporary copy of standard input");
}

}  // namespace corvane::cli::streams
