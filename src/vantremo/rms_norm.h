// The restoration model's RMS normalisation with a learned per-channel weight.
#pragma once

#include "vantremo/nn/module.h"

namespace vantremo {

// "weight" [dim], initially all 1; the forward is the fused RMS norm over the last axis with the
// weight in whatever element type was loaded.
class SeedVR2RMSNorm : public nn::UnaryLayer {
public:
    SeedVR2RMSNorm(int dim, float eps);
    mlx::core::array operator()(
        const mlx::core::array& x) const override;  // [..., dim] -> [..., dim]
    float eps() const { return eps_; }

    mlx::core::array weight;

private:
    float eps_;
};

}  // namespace vantremo
