#include "engine/simd/steps.h"

// The NEON kernel (ARM64): 16-byte blocks.
namespace corvane::engine::simd {

const KernelSteps& NeonKernel() {
    static constexpr KernelSteps kSteps{
        "neon", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

}  // namespace corvane::engine::simd
