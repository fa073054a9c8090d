// Single-head attention without a mask: a CPU kernel over query blocks (OpenBLAS products and a
// multi-threaded softmax) behind an MLX-shaped function, with MLX's fused op beside it.
#pragma once

#include <mlx/mlx.h>

namespace vantremo::nn {

namespace mx = mlx::core;

// q, k, v: [N, L, C] -> [N, L, C] = softmax(scale * q k^T) v. On the CPU in float32 (the result
// takes the inputs' promoted type); elsewhere attentionPlain.
mx::array attention(const mx::array& q, const mx::array& k, const mx::array& v, float scale);

// The same through mx::fast::scaled_dot_product_attention with one head.
mx::array attentionPlain(const mx::array& q, const mx::array& k, const mx::array& v, float scale);

}  // namespace vantremo::nn
