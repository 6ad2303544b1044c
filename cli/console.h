#pragma once

#include <functional>
#include <string>
#include <vector>

// What the command-line tool needs from the system it runs on: its arguments,
// stop signals, the terminal test and the processor count. One source file
// per system implements it (console_posix.cpp here).
namespace corvane::cli::console {

// The arguments after the program name, as native byte strings.
std::vector<std::string> Arguments(int argc, char** argv);

// Prepares the process: a stop request (SIGINT, SIGTERM or the system's
// equivalent) only sets a flag that StopRequested reads; a broken pipe on
// standard output is a failed write, not the end of the process; and a
// standard stream that was closed stays unusable instead of being taken over
// by the first file the run opens.
void Prepare();

// Prepares the process for converting standard input to standard output: a
// closed standard stream stays unusable, as in Prepare; stop signals and a
// broken pipe keep their usual effect (ending the process), as for cat, so a
// run waiting on an idle pipe still ends on Ctrl-C.
void PrepareForStreams();

// Thread-safe.
bool StopRequested();

// A second stop request ends the process at once: finish runs on a thread of
// its own (to let an output being put in place finish, see
// platform::HoldReplacements, and print the final line), then the process
// exits with status 130. Outputs being written are never committed and
// vanish with the process.
// Without this call a second request is like the first.
void OnSecondStop(std::function<void()> finish);

bool StandardErrorIsTerminal();

// Processors this process may run on (at least 1).
unsigned ProcessorCount();

}  // namespace corvane::cli::console
