// Group normalisation followed by SiLU in bfloat16, as one pass over channels-last data on the
// CPU, with the same computation in plain MLX ops beside it.
#pragma once

#include "vantremo/nn/layers.h"

namespace vantremo::nn {

// x: [B, ..., C] -> [B, ..., C] of `type` (float32 or bfloat16): silu(bf16(norm(float32(x))))
// computed in bfloat16 (each step rounded to it), handed on in `type`. Runs as one multi-threaded
// kernel on the CPU, which reads bfloat16 input as it stands, and falls back to
// groupNormSiluPlain elsewhere.
mlx::core::array groupNormSilu(const GroupNorm& norm, const mlx::core::array& x,
                               mlx::core::Dtype type = mlx::core::float32);

// The same from MLX ops: astype, the layer's own forward, silu in bfloat16, astype.
mlx::core::array groupNormSiluPlain(const GroupNorm& norm, const mlx::core::array& x,
                                    mlx::core::Dtype type = mlx::core::float32);

}  // namespace vantremo::nn
