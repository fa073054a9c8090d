// Attention without a mask on the CPU: single-head attention over query blocks, and joint
// attention of video and text tokens inside windows, each behind an MLX-shaped function with
// MLX's fused op beside it.
#pragma once

#include <mlx/mlx.h>

#include <vector>

namespace vantremo::nn {

namespace mx = mlx::core;

// q, k, v: [N, L, C] -> [N, L, C] = softmax(scale * q k^T) v. On the CPU in float32 (the result
// takes the inputs' promoted type); elsewhere attentionPlain.
mx::array attention(const mx::array& q, const mx::array& k, const mx::array& v, float scale);

// The same through mx::fast::scaled_dot_product_attention with one head.
mx::array attentionPlain(const mx::array& q, const mx::array& k, const mx::array& v, float scale);

// Multi-head attention inside windows. Window w attends over its video rows [o_w, o_w + P_w) of
// vq, vk, vv (o_w the sum of the earlier sizes) followed by its own text rows [w L, w L + L) of
// tq, tk, tv; every token sees every token of its window.
// vq, vk, vv: [Nv, H, Dh] in window order; tq, tk, tv: [nW * L, H, Dh]; windowSizes: P_w, summing
// to Nv -> [Nv + L, H * Dh]: the video outputs in window order, then the text outputs averaged
// over the windows. On the CPU all windows and heads run at once in float32 (the result takes
// the inputs' promoted type); elsewhere windowAttentionPlain.
mx::array windowAttention(const mx::array& vq, const mx::array& vk, const mx::array& vv,
                          const mx::array& tq, const mx::array& tk, const mx::array& tv,
                          const std::vector<int>& windowSizes, float scale);

// The same with one mx::fast::scaled_dot_product_attention per window.
mx::array windowAttentionPlain(const mx::array& vq, const mx::array& vk, const mx::array& vv,
                               const mx::array& tq, const mx::array& tk, const mx::array& tv,
                               const std::vector<int>& windowSizes, float scale);

}  // namespace vantremo::nn
