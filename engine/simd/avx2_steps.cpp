#include "engine/simd/avx2_blocks.h"
#include "engine/simd/steps.h"

// The AVX2 kernel (AVX2 and BMI2): 32-byte blocks. A code page's byte for a
// character is looked up in rows of 16 with byte shuffles, one row after the
// other for the rows a block uses (real text uses few: a script and some
// punctuation); a code page's UTF-8 forms of its 128 upper bytes with eight
// shuffles. What a block cannot take goes to the SSE blocks and then to the
// plain loops. The steps are in avx2_decode.cpp, avx2_encode.cpp and
// avx2_narrow.cpp, their helpers in avx2_blocks.h.
namespace corvane::engine::simd {

#if defined(CORVANE_SSE_BLOCKS)

namespace {

bool Avx2Supported() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("popcnt");
}

}  // namespace

const KernelSteps& Avx2Kernel() {
    static constexpr KernelSteps kSteps{
        "avx2",
        Avx2Supported,
        avx2::CopyAscii,
        Chain<avx2::DecodeSingleByte, sse::DecodeSingleByteStep>,
        Chain<avx2::DecodeDoubleByte, avx2::CopyAscii>,
        Chain<avx2::EncodeSingleByte, sse::EncodeLatin1Step, avx2::CopyAscii>,
        Chain<avx2::EncodeDoubleByte, avx2::CopyAscii>,
        avx2::NarrowAscii,
        Chain<avx2::NarrowSingleByte, avx2::NarrowAscii>,
        avx2::NarrowDoubleByte,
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
