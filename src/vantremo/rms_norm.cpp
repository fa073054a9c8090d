/*
 * Divides the last axis by its root mean square in MLX's fused kernel, then scales it by the
 * registered weight.
 */
#include "vantremo/rms_norm.h"

#include <mlx/mlx.h>

namespace mx = mlx::core;

namespace vantremo {

SeedVR2RMSNorm::SeedVR2RMSNorm(int dim, float eps) : weight(mx::ones({dim})), eps_(eps) {
    registerParameter("weight", weight);
}

mx::array SeedVR2RMSNorm::operator()(const mx::array& x) const {
    // x: [..., dim] -> [..., dim]
    return mx::fast::rms_norm(x, weight, eps_);
}

}  // namespace vantremo
