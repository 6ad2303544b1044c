#include "engine/simd/sse_blocks.h"
#include "engine/simd/steps.h"

// The AVX2 kernel (AVX2 and BMI2): 32-byte blocks.
namespace corvane::engine::simd {

#if defined(CORVANE_SSE_BLOCKS)

namespace {

bool Avx2Supported() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("ssse3");
}

}  // namespace

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2",
        Avx2Supported,
        sse::CopyAsciiStep,
        sse::DecodeSingleByteStep,
        sse::CopyAsciiStep,
        Chain<sse::EncodeLatin1Step, sse::CopyAsciiStep>,
        sse::CopyAsciiStep,
        sse::NarrowAsciiStep,
        sse::NarrowAsciiStep,
        sse::NarrowAsciiStep,
    };
    return kSteps;
}

#else

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

#endif

}  // namespace corvane::engine::simd
