// Random weights for the Instant network at a trained network's scale, so that activations
// neither vanish nor grow through its stack.
#pragma once

#include "velmora/core/engines/instant/realsr_network.h"

#include <cmath>
#include <random>

namespace velmora::testing {

// The shipped shape at the given width: 3 -> features, body x (features -> features),
// features -> 48, each convolution but the last followed by PReLU. The same seed gives the same
// weights.
inline RealSRWeights randomRealSRWeights(int features, int body, unsigned seed) {
    std::mt19937 rng(seed);
    RealSRWeights w;
    w.features = features;
    for (int i = 0; i < body + 2; ++i) {
        RealSRWeights::Convolution c;
        c.in = i == 0 ? w.channels : features;
        c.out = i == body + 1 ? w.channels * w.scale * w.scale : features;
        std::normal_distribution<float> value(0.0f, 1.2f / std::sqrt(9.0f * float(c.in)));
        for (std::size_t k = 0; k < std::size_t(c.out) * c.in * 9; ++k)
            c.weight.push_back(value(rng));
        for (int k = 0; k < c.out; ++k) c.bias.push_back(0.1f * value(rng));
        if (i <= body)
            for (int k = 0; k < c.out; ++k) c.slope.push_back(0.25f + 0.1f * value(rng));
        w.convolutions.push_back(std::move(c));
    }
    return w;
}

}  // namespace velmora::testing
