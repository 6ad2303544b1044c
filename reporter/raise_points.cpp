#include "reporter/raise_points.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>

#include "reporter/report_texts.h"

namespace corvane::reporter {
namespace {

struct ThrowRecord {
    const void* object = nullptr;
    RaisePoint point;
};

// Plain data only: the records are written inside every throw.
thread_local std::array<ThrowRecord, kKeptRaisePoints> records;
thread_local std::size_t nextRecord = 0;

struct DwarfRegister {
    std::string_view name;
    int number;
};

// The registers that unwinding restores for the raising function, by their
// DWARF numbers; then the names of the call's first three arguments.
#if defined(__x86_64__)
constexpr DwarfRegister kKeptRegisters[] = {{"rbx", 3}, {"rbp", 6}, {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15}};
constexpr std::string_view kStackPointer = "rsp";
constexpr std::string_view kInstructionPointer = "rip";
constexpr std::string_view kArguments[] = {"rdi", "rsi", "rdx"};
#elif defined(__aarch64__)
constexpr DwarfRegister kKeptRegisters[] = {{"x19", 19}, {"x20", 20}, {"x21", 21}, {"x22", 22},
                                            {"x23", 23}, {"x24", 24}, {"x25", 25}, {"x26", 26},
                                            {"x27", 27}, {"x28", 28}, {"x29", 29}};
constexpr std::string_view kStackPointer = "sp";
constexpr std::string_view kInstructionPointer = "pc";
constexpr std::string_view kArguments[] = {"x0", "x1", "x2"};
#else
constexpr DwarfRegister kKeptRegisters[] = {{"", -1}};
constexpr std::string_view kStackPointer = "";
constexpr std::string_view kInstructionPointer = "";
constexpr std::string_view kArguments[] = {"", "", ""};
#endif

struct Search {
    std::uintptr_t returnAddress;
    std::uintptr_t stackPointer = 0;  // the frame before's CFA: the raiser's stack pointer at the call
    RaisePoint* point;
    bool found = false;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument) {
    auto* search = static_cast<Search*>(argument);
    if (_Unwind_GetIP(context) != search->returnAddress) {
        search->stackPointer = _Unwind_GetCFA(context);
        return _URC_NO_REASON;
    }
    RaisePoint& point = *search->point;
    auto add = [&point](std::string_view name, std::uint64_t value) {
        if (!name.empty() && point.registerCount < point.registers.size()) {
            point.registers[point.registerCount++] = {name, value};
        }
    };
    add(kInstructionPointer, search->returnAddress);
    add(kStackPointer, search->stackPointer);
    for (const DwarfRegister& reg : kKeptRegisters) {
        if (reg.number >= 0) add(reg.name, _Unwind_GetGR(context, reg.number));
    }
    search->found = true;
    return _URC_END_OF_STACK;
}

[[gnu::noinline]] void RecordThrow(void* object, void* type, void* destructor, const void* returnAddress) noexcept {
    ThrowRecord& record = records[nextRecord++ % kKeptRaisePoints];
    record = ThrowRecord{};
    record.object = object;
    record.point.returnAddress = returnAddress;
    Search search{reinterpret_cast<std::uintptr_t>(returnAddress), 0, &record.point};
    _Unwind_Backtrace(VisitFrame, &search);
    if (!search.found) {
        record.point.registerCount = 0;
        return;
    }
    const void* arguments[] = {object, type, destructor};
    for (std::size_t i = 0; i < 3 && record.point.registerCount < record.point.registers.size(); ++i) {
        if (kArguments[i].empty()) continue;
        record.point.registers[record.point.registerCount++] = {kArguments[i],
                                                                reinterpret_cast<std::uintptr_t>(arguments[i])};
    }
}

// The object an exception_ptr holds: in libstdc++ its one member points at
// the thrown object, the pointer that the throw was given.
const void* ThrownObject(const std::exception_ptr& error) {
#if defined(__GLIBCXX__)
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, static_cast<const void*>(&error), sizeof object);
    return object;
#else
    (void)error;
    return nullptr;
#endif
}

// The compiler knows the runtime's throw as taking the type as a plain pointer.
using ThrowFunction = void (*)(void*, void*, void (*)(void*));

ThrowFunction LanguageRuntimeThrow() {
    static const auto next = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return next;
}

}  // namespace

std::optional<RaisePoint> FindRaisePoint(const std::exception_ptr& error) {
    const void* object = ThrownObject(error);
    if (object == nullptr) return std::nullopt;
    for (std::size_t back = 1; back <= kKeptRaisePoints; ++back) {
        const ThrowRecord& record = records[(nextRecord - back) % kKeptRaisePoints];
        if (record.object == object && record.point.returnAddress != nullptr) return record.point;
    }
    return std::nullopt;
}

}  // namespace corvane::reporter

// Every throw in the program passes here first (the program exports this
// symbol, so it also stands before the language runtime's own), records its
// raise point and goes on to the runtime's throw.
extern "C" [[noreturn]] void __cxa_throw(  // NOLINT(readability-identifier-naming)
    void* object, void* type, void (*destructor)(void*)) {
    corvane::reporter::RecordThrow(object, type, reinterpret_cast<void*>(destructor), __builtin_return_address(0));
    const auto next = corvane::reporter::LanguageRuntimeThrow();
    if (next == nullptr) std::abort();
    next(object, type, destructor);
    __builtin_unreachable();
}
