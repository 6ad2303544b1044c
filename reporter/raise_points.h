#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

namespace corvane::reporter {

// The machine state where an exception was raised: the instruction after the
// call that raised it, and the registers that call leaves as they were (the
// stack pointer, the callee-saved registers) or that carry its arguments.
// The scratch registers a call may change are not kept.
struct RaisePoint {
    struct Register {
        std::string_view name;
        std::uint64_t value = 0;
    };

    const void* returnAddress = nullptr;
    std::array<Register, 16> registers{};
    std::size_t registerCount = 0;
};

// Every throw in the program records its raise point, per thread, for the
// last few throws. Returns the one of `error` when this thread raised it
// recently.
std::optional<RaisePoint> FindRaisePoint(const std::exception_ptr& error);

}  // namespace corvane::reporter
