// Group normalisation of channels-last input and the SiLU activation.
#pragma once

#include "vantremo/nn/module.h"

namespace vantremo::nn {

mlx::core::array silu(const mlx::core::array& x);  // x * sigmoid(x)

class SiLU : public UnaryLayer {
public:
    mlx::core::array operator()(const mlx::core::array& x) const override { return silu(x); }
};

// x: [B, ..., C] -> same shape. Statistics over every position and the group's consecutive
// channels; then per-channel "weight" (initially 1) and "bias" (initially 0).
class GroupNorm : public UnaryLayer {
public:
    explicit GroupNorm(int channels, int groups = 32, float eps = 1e-6f);
    mlx::core::array operator()(const mlx::core::array& x) const override;
    int groups() const { return groups_; }
    float eps() const { return eps_; }

    mlx::core::array weight;
    mlx::core::array bias;

private:
    int groups_;
    float eps_;
};

}  // namespace vantremo::nn
