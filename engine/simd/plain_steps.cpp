#include "engine/simd/steps.h"

// The plain kernel: no vector steps, every byte goes through the plain loops.
namespace corvane::engine::simd {

const KernelSteps& PlainKernel() {
    static constexpr KernelSteps kSteps{
        "plain", [] { return true; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

}  // namespace corvane::engine::simd
