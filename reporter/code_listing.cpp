#include "reporter/code_listing.h"

#include <capstone/capstone.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

namespace corvane::reporter {
namespace {

constexpr int kChunk = 16;
constexpr int kMaxBytesBefore = 64;
constexpr int kMaxBytesAfter = 32;
constexpr int kInstructionsBefore = 3;

// The handle and one instruction's storage are made once, so that listing
// later allocates nothing; `busy` keeps two listings (a report and a signal
// arriving meanwhile) from sharing them.
csh handle = 0;
cs_insn* instruction = nullptr;
std::atomic<bool> ready{false};
std::atomic<bool> busy{false};

struct Decoded {
    std::uint64_t address = 0;
    char mnemonic[CS_MNEMONIC_SIZE] = {};
    char operands[160] = {};
};

// The code bytes around `address`, read in chunks so that an unmapped
// neighbouring page only shortens the window.
struct CodeWindow {
    unsigned char bytes[kMaxBytesBefore + kMaxBytesAfter] = {};
    int before = 0;  // bytes read before the address
    int after = 0;   // bytes read from the address on

    std::uintptr_t First(std::uintptr_t address) const { return address - static_cast<std::uintptr_t>(before); }
    const unsigned char* At(int offsetBefore) const { return bytes + kMaxBytesBefore - offsetBefore; }
};

bool ReadChunk(int memory, std::uintptr_t from, unsigned char* into) noexcept {
    return pread(memory, into, kChunk, static_cast<off_t>(from)) == kChunk;
}

CodeWindow ReadWindow(std::uintptr_t address) noexcept {
    CodeWindow window;
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) return window;
    while (window.before < kMaxBytesBefore &&
           ReadChunk(memory, address - static_cast<std::uintptr_t>(window.before + kChunk),
                     window.bytes + kMaxBytesBefore - window.before - kChunk)) {
        window.before += kChunk;
    }
    while (window.after < kMaxBytesAfter && ReadChunk(memory, address + static_cast<std::uintptr_t>(window.after),
                                                      window.bytes + kMaxBytesBefore + window.after)) {
        window.after += kChunk;
    }
    close(memory);
    return window;
}

void Keep(Decoded& into, const cs_insn& from) noexcept {
    into.address = from.address;
    std::memcpy(into.mnemonic, from.mnemonic, sizeof into.mnemonic);
    const std::size_t length = strnlen(from.op_str, sizeof into.operands - 1);
    std::memcpy(into.operands, from.op_str, length);
    into.operands[length] = '\0';
}

// Decodes the `length` bytes before the address; true when whole
// instructions fill them exactly. The last `keep` instructions are kept.
bool DecodeUpTo(const CodeWindow& window, std::uintptr_t address, int length, Decoded* kept, int keep,
                int& keptCount) noexcept {
    const std::uint8_t* code = window.At(length);
    std::size_t size = static_cast<std::size_t>(length);
    std::uint64_t at = address - static_cast<std::uintptr_t>(length);
    int decoded = 0;
    while (size > 0 && cs_disasm_iter(handle, &code, &size, &at, instruction)) {
        Keep(kept[decoded % keep], *instruction);
        ++decoded;
    }
    if (size != 0 || decoded == 0) return false;
    keptCount = decoded < keep ? decoded : keep;
    // Put the kept instructions in order, oldest first.
    if (decoded > keep) {
        Decoded ordered[kInstructionsBefore + 1];
        for (int i = 0; i < keep; ++i) ordered[i] = kept[(decoded + i) % keep];
        for (int i = 0; i < keep; ++i) kept[i] = ordered[i];
    }
    return true;
}

void AddLine(SafeText& out, const Decoded& line, bool marked) noexcept {
    out.Add(marked ? "> " : "  ").AddAddress(reinterpret_cast<const void*>(line.address)).Add("  ");
    if (line.operands[0] == '\0') {
        out.Add(line.mnemonic).Add('\n');
        return;
    }
    out.AddPadded(line.mnemonic, 8).Add(' ').Add(line.operands).Add('\n');
}

bool List(SafeText& out, std::uintptr_t address, MarkedInstruction marked) noexcept {
    const CodeWindow window = ReadWindow(address);
    const int keepBefore = kInstructionsBefore + (marked == MarkedInstruction::EndsAt ? 1 : 0);
    Decoded before[kInstructionsBefore + 1];
    int beforeCount = 0;
    // x86 instructions vary in length: start as far back as was read and
    // step closer until whole instructions end exactly at the address.
    // The decoding falls into step with the real instructions within a few.
    bool aligned = false;
    for (int length = window.before; length > 0 && !aligned; --length) {
        aligned = DecodeUpTo(window, address, length, before, keepBefore, beforeCount);
    }
    if (!aligned && marked == MarkedInstruction::EndsAt) return false;

    Decoded after[2];
    int afterCount = 0;
    const std::uint8_t* code = window.At(0);
    std::size_t size = static_cast<std::size_t>(window.after);
    std::uint64_t at = address;
    const int wanted = marked == MarkedInstruction::StartsAt ? 2 : 1;
    while (afterCount < wanted && cs_disasm_iter(handle, &code, &size, &at, instruction)) {
        Keep(after[afterCount++], *instruction);
    }
    if (marked == MarkedInstruction::StartsAt && afterCount == 0) return false;

    for (int i = 0; i < beforeCount; ++i) {
        AddLine(out, before[i], marked == MarkedInstruction::EndsAt && i == beforeCount - 1);
    }
    for (int i = 0; i < afterCount; ++i) {
        AddLine(out, after[i], marked == MarkedInstruction::StartsAt && i == 0);
    }
    return true;
}

}  // namespace

void PrepareCodeListing() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__x86_64__)
        const cs_err opened = cs_open(CS_ARCH_X86, CS_MODE_64, &handle);
#elif defined(__aarch64__)
        const cs_err opened = cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &handle);
#else
        const cs_err opened = CS_ERR_ARCH;
#endif
        if (opened != CS_ERR_OK) return;
        instruction = cs_malloc(handle);
        if (instruction == nullptr) {
            cs_close(&handle);
            return;
        }
        ready = true;
    });
}

bool AddCodeListing(SafeText& out, const void* address, MarkedInstruction marked) noexcept {
    if (address == nullptr || !ready || busy.exchange(true)) return false;
    const bool listed = List(out, reinterpret_cast<std::uintptr_t>(address), marked);
    busy = false;
    return listed;
}

}  // namespace corvane::reporter
