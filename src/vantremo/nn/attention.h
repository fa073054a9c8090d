// Single-head attention without a mask: a CPU kernel over query blocks (OpenBLAS products and a
// multi-threaded softmax) behind an MLX-shaped function, with MLX's fused op beside it.
#pragma once

#include <mlx/array.h>

namespace vantremo::nn {

// q, k, v: [N, L, C] -> [N, L, C] = softmax(scale * q k^T) v. On the CPU in float32 (the result
// takes the inputs' promoted type); elsewhere attentionPlain.
mlx::core::array attention(const mlx::core::array& q, const mlx::core::array& k,
                           const mlx::core::array& v, float scale);

// The same through mlx::core::fast::scaled_dot_product_attention with one head.
mlx::core::array attentionPlain(const mlx::core::array& q, const mlx::core::array& k,
                                const mlx::core::array& v, float scale);

}  // namespace vantremo::nn
