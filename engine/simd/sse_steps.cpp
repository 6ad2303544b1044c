#include "engine/simd/sse_blocks.h"
#include "engine/simd/steps.h"

// The SSE kernel (SSE2 and SSSE3): 16-byte blocks of ASCII and of Latin-1-range
// text; two-byte UTF-8 of any script through the pair table; UTF-16 to a
// double-byte page eight units at a time, and a double-byte page to UTF-8
// through a table of every character's form.
namespace corvane::engine::simd {

#if defined(CORVANE_SSE_BLOCKS)

const KernelSteps& SseKernel() {
    static constexpr KernelSteps kSteps{
        "sse",
        [] { return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3"); },
        sse::CopyAsciiStep,
        sse::DecodeSingleByteStep,
        sse::CopyAsciiStep,
        Chain<sse::EncodeLatin1Step, sse::CopyAsciiStep>,
        Chain<sse::EncodeDoubleByte, sse::CopyAsciiStep>,
        sse::NarrowAsciiStep,
        sse::NarrowAsciiStep,
        sse::NarrowDoubleByteStep,
    };
    return kSteps;
}

#else

const KernelSteps& SseKernel() {
    static constexpr KernelSteps kSteps{
        "sse", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

#endif

}  // namespace corvane::engine::simd
