// Channels-last convolution: a oneDNN path for the CPU behind an MLX-shaped function, with
// MLX's own conv_general (whole or in row strips) beside it.
#pragma once

#include <mlx/array.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace vantremo::nn {

// input [N, spatial..., Cin], weight [Cout, kernel..., Cin] with two or three spatial axes,
// dilation 1, one group, no flip -> [N, out spatial..., Cout]: the contract of
// mlx::core::conv_general. Runs through oneDNN when the default device is the CPU, the types are
// floats and the convolution is not tiny; otherwise through convGeneralPlain. Half-precision types
// are computed in float32 and rounded back.
mlx::core::array convGeneral(const mlx::core::array& input, const mlx::core::array& weight,
                             std::vector<int> stride, std::vector<int> paddingLo,
                             std::vector<int> paddingHi);

// mlx::core::conv_general, run in strips of output rows (the first spatial axis after time for 3-D,
// the height for 2-D) whenever its unfolded input would exceed stripBudgetBytes. The strips
// overlap by the kernel's reach, so the result equals the whole convolution.
mlx::core::array convGeneralPlain(const mlx::core::array& input, const mlx::core::array& weight,
                                  std::vector<int> stride, std::vector<int> paddingLo,
                                  std::vector<int> paddingHi,
                                  std::size_t stripBudgetBytes = std::size_t(1) << 30);

// The MLX convolution over explicit output-row strips of at most rowsPerStrip rows each.
mlx::core::array convGeneralStrips(const mlx::core::array& input, const mlx::core::array& weight,
                                   std::vector<int> stride, std::vector<int> paddingLo,
                                   std::vector<int> paddingHi, int rowsPerStrip);

// The oneDNN path alone (CPU only, float32 input and weight). A 2-D convolution runs in strips
// of output rows whose blocked copies take about stripBytes each.
mlx::core::array convGeneralDnnl(const mlx::core::array& input, const mlx::core::array& weight,
                                 std::vector<int> stride, std::vector<int> paddingLo,
                                 std::vector<int> paddingHi,
                                 std::size_t stripBytes = std::size_t(64) << 20);

// A convolution with its bias and an optional residual, each step rounded to `type` (float32 or
// bfloat16) as MLX's ops in that type round: r(r(r(conv(r(input), weight)) + bias) + residual),
// with r the cast to `type` and the convolution itself in float32. bias and residual have `type`.
// On the CPU one oneDNN pass reads bfloat16 input and writes the result in `type` directly;
// otherwise, or for other types, convBiasPlain. A 2-D convolution runs in strips of output rows
// whose float32 copies take about stripBytes each.
mlx::core::array convBias(const mlx::core::array& input, const mlx::core::array& weight,
                          const mlx::core::array& bias,
                          const std::optional<mlx::core::array>& residual, std::vector<int> stride,
                          std::vector<int> paddingLo, std::vector<int> paddingHi,
                          mlx::core::Dtype type, std::size_t stripBytes = std::size_t(64) << 20);

// The same from MLX ops: astype, convGeneral, astype, add, add.
mlx::core::array convBiasPlain(const mlx::core::array& input, const mlx::core::array& weight,
                               const mlx::core::array& bias,
                               const std::optional<mlx::core::array>& residual,
                               std::vector<int> stride, std::vector<int> paddingLo,
                               std::vector<int> paddingHi, mlx::core::Dtype type);

}  // namespace vantremo::nn
