#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::reporter::win32 {

// The sections of the Windows report, in the order and the layout of the
// Linux report's.

// The frames of a stack, from the registers of its innermost frame on.
std::vector<void*> WalkStack(CONTEXT context);

// "stack where raised:" with each frame as "#3 0x... module+0xoff (function+0xoff)";
// the program's own functions are named from the symbol table installed beside it.
std::string StackSection(const std::vector<void*>& frames);

// The frame of a thrown exception's stack that the throw returns to, or null.
void* ThrowingCall(const std::vector<void*>& frames);

// Where the code is marked: a call, given its return address, or a fault.
enum class CodeMark { CallReturnsTo, FaultAt };

// "registers where raised:" and "code where raised, at ...:" for the given
// registers and code address.
std::string RaisePointSections(const CONTEXT* context, const char* registersNote, const void* code, CodeMark mark);

// threads, modules, processes and hardware.
std::string SystemSections();

}  // namespace corvane::reporter::win32
