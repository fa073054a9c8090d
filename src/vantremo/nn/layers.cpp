/*
 * Provides the SiLU activation and a group normalisation over channels-last arrays with learnable
 * scale and shift.
 */
#include "vantremo/nn/layers.h"

#include <mlx/mlx.h>
#include <stdexcept>

namespace mx = mlx::core;

namespace vantremo::nn {

mx::array silu(const mx::array& x) {
    return mx::multiply(x, mx::sigmoid(x));
}

// Starts as pure normalisation, with scale 1 and shift 0. A group count of zero is caught before
// the remainder is taken.
GroupNorm::GroupNorm(int channels, int groups, float eps)
    : weight(mx::ones({channels})), bias(mx::zeros({channels})), groups_(groups), eps_(eps) {
    if (groups <= 0 || channels % groups != 0)
        throw std::invalid_argument("GroupNorm: " + std::to_string(channels) +
                                    " channels do not split into " + std::to_string(groups) +
                                    " groups");
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

mx::array GroupNorm::operator()(const mx::array& x) const {
    // x: [B, ..., C] -> [B, ..., C]
    const mx::Shape shape = x.shape();
    const int batch = shape.front();
    const int channels = shape.back();
    // [2, 8, 8, 64] with 32 groups becomes [2, 64, 32, 2]. Averaging over axes 1 and 3 gives one
    // mean per sample and group, and the kept axes let it broadcast.
    mx::array g = mx::reshape(x, {batch, -1, groups_, channels / groups_});  // [B, P, G, C/G]
    const mx::array mean = mx::mean(g, std::vector<int>{1, 3}, true);
    const mx::array centered = mx::subtract(g, mean);
    const mx::array variance = mx::mean(mx::square(centered), std::vector<int>{1, 3}, true);
    // eps keeps a constant group, whose variance is 0, from dividing by zero.
    g = mx::multiply(centered, mx::rsqrt(mx::add(variance, mx::array(eps_))));
    return mx::add(mx::multiply(mx::reshape(g, shape), weight), bias);
}

}  // namespace vantremo::nn
