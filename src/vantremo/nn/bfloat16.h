// Bfloat16 elements as the CPU kernels read and write them: a bfloat16 is the upper half of a
// float32, and rounding to it is what a cast in MLX does.
#pragma once

#include <cstdint>
#include <cstring>

namespace vantremo::nn {

// Round to the nearest bfloat16 (ties to even), kept as a float.
inline float roundToBf16(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu)) {
        bits |= 0x00400000u;  // quiet NaN
    } else {
        bits += 0x7fffu + ((bits >> 16) & 1u);
    }
    bits &= 0xffff0000u;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline float bf16ToFloat(std::uint16_t half) {
    const std::uint32_t bits = std::uint32_t(half) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The bfloat16 of a float that already holds a bfloat16 value (its lower half is dropped).
inline std::uint16_t bf16Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return std::uint16_t(bits >> 16);
}

}  // namespace vantremo::nn
