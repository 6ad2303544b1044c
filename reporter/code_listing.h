#pragma once

#include "reporter/safe_text.h"

namespace corvane::reporter {

// Which instruction a listing marks with ">": the one that starts at the
// given address (a fault), or the one that ends there (a call, given its
// return address).
enum class MarkedInstruction { StartsAt, EndsAt };

// Opens the disassembler. Call it outside any signal handler; later calls do
// nothing.
void PrepareCodeListing();

// Adds a listing of about five instructions around `address`: up to three
// before the marked one, the marked one, and one after it, each as
// "  0x... mnemonic operands", the marked one starting with "> ". Reads the code through /proc/self/mem, so an
// unmapped address gives no listing instead of a fault. Once prepared it
// allocates nothing and can run in a signal handler. Returns false, having
// added nothing, when the disassembler is not prepared or busy, or the code
// cannot be read or decoded.
bool AddCodeListing(SafeText& out, const void* address, MarkedInstruction marked) noexcept;

}  // namespace corvane::reporter
