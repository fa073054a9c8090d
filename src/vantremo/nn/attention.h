// Attention without a mask on the CPU: single-head attention over query blocks, and joint
// attention of video and text tokens inside windows, each behind an MLX-shaped function with
// MLX's fused op beside it.
#pragma once

#include <mlx/array.h>

#include <vector>

namespace vantremo::nn {

// q, k, v: [N, L, C] -> [N, L, C] = softmax(scale * q k^T) v. On the CPU in float32 (the result
// takes the inputs' promoted type); elsewhere attentionPlain.
mlx::core::array attention(const mlx::core::array& q, const mlx::core::array& k,
                           const mlx::core::array& v, float scale);

// The same through mlx::core::fast::scaled_dot_product_attention with one head.
mlx::core::array attentionPlain(const mlx::core::array& q, const mlx::core::array& k,
                                const mlx::core::array& v, float scale);

// Multi-head attention inside windows. Window w attends over its video rows [o_w, o_w + P_w) of
// vq, vk, vv (o_w the sum of the earlier sizes) followed by its own text rows [w L, w L + L) of
// tq, tk, tv; every token sees every token of its window.
// vq, vk, vv: [Nv, H, Dh] in window order; tq, tk, tv: [nW * L, H, Dh]; windowSizes: P_w, summing
// to Nv -> [Nv + L, H * Dh]: the video outputs in window order, then the text outputs averaged
// over the windows. On the CPU all windows and heads run at once in float32 (the result takes
// the inputs' promoted type); elsewhere windowAttentionPlain.
mlx::core::array windowAttention(const mlx::core::array& vq, const mlx::core::array& vk,
                                 const mlx::core::array& vv, const mlx::core::array& tq,
                                 const mlx::core::array& tk, const mlx::core::array& tv,
                                 const std::vector<int>& windowSizes, float scale);

// The same with one mlx::core::fast::scaled_dot_product_attention per window.
mlx::core::array windowAttentionPlain(const mlx::core::array& vq, const mlx::core::array& vk,
                                      const mlx::core::array& vv, const mlx::core::array& tq,
                                      const mlx::core::array& tk, const mlx::core::array& tv,
                                      const std::vector<int>& windowSizes, float scale);

}  // namespace vantremo::nn
