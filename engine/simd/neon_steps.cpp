#include <cstdint>

#include "engine/simd/steps.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

// The NEON kernel (ARM64): 16-byte blocks of ASCII, and UTF-8 blocks of
// two-byte sequences of any script through the pair table.
namespace corvane::engine::simd {

#if defined(__aarch64__)

namespace {

// Four bits for each byte of a comparison result, byte k at bits 4k-4k+3.
inline std::uint64_t NibbleMask(uint8x16_t bytes) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
}

Progress CopyAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&) {
    std::size_t i = 0;
    while (size - i >= 16) {
        const uint8x16_t block = vld1q_u8(in + i);
        vst1q_u8(out, block);
        if (vmaxvq_u8(block) < 0x80) {
            i += 16;
            out += 16;
            continue;
        }
        const std::uint64_t high = NibbleMask(vcgeq_u8(block, vdupq_n_u8(0x80)));
        const auto ascii = static_cast<std::size_t>(__builtin_ctzll(high) / 4);
        i += ascii;
        out += ascii;
        break;
    }
    return {i, out};
}

Progress NarrowAscii(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables&) {
    std::size_t i = 0;
    for (; size - i >= 32; i += 32) {
        const uint16x8_t low = vreinterpretq_u16_u8(vld1q_u8(in + i));
        const uint16x8_t high = vreinterpretq_u16_u8(vld1q_u8(in + i + 16));
        if (vmaxvq_u16(vorrq_u16(low, high)) >= 0x80) break;
        vst1q_u8(out, vcombine_u8(vmovn_u16(low), vmovn_u16(high)));
        out += 16;
    }
    return {i, out};
}

// Blocks of ASCII and two-byte sequences (leads C2-DF, a lead in the last
// byte left for the next block), one pair-table lookup a byte without
// branches: a lead byte writes a byte that the next one overwrites.
Progress DecodeTwoByte(const unsigned char* in, std::size_t size, unsigned char* out, const PageTables& tables) {
    const std::uint8_t* pairTable = tables.pairTable;
    std::size_t i = 0;
    while (size - i >= 16) {
        const uint8x16_t block = vld1q_u8(in + i);
        const std::uint64_t high = NibbleMask(vcgeq_u8(block, vdupq_n_u8(0x80)));
        const std::uint64_t continuations = NibbleMask(vcleq_u8(vsubq_u8(block, vdupq_n_u8(0x80)), vdupq_n_u8(0x3F)));
        const std::uint64_t leads = NibbleMask(vcleq_u8(vsubq_u8(block, vdupq_n_u8(0xC2)), vdupq_n_u8(0xDF - 0xC2)));
        if ((continuations | leads) != high || continuations != leads << 4) break;
        const unsigned length = (leads >> 60) != 0 ? 15 : 16;
        unsigned previous = 0;
        for (unsigned k = 0; k < length; ++k) {
            const unsigned current = in[i + k];
            *out = pairTable[previous << 8 | current];
            out += 1 - ((leads >> (4 * k)) & 1);
            previous = current;
        }
        i += length;
    }
    return {i, out};
}

}  // namespace

const KernelSteps& NeonKernel() {
    static constexpr KernelSteps kSteps{
        "neon",      [] { return true; },  // every ARM64 processor has it
        CopyAscii,   Chain<DecodeTwoByte, CopyAscii>,
        CopyAscii,   CopyAscii,
        CopyAscii,   NarrowAscii,
        NarrowAscii, NarrowAscii,
    };
    return kSteps;
}

#else

const KernelSteps& NeonKernel() {
    static constexpr KernelSteps kSteps{
        "neon", [] { return false; }, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep, NoStep};
    return kSteps;
}

#endif

}  // namespace corvane::engine::simd
