// Shared helpers for the model tests: random arrays, host copies and random weights that go
// through a real safetensors file and the real loader.
#pragma once

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "support/temp_dir.h"
#include "vantremo/nn/module.h"

#include <string>
#include <vector>

namespace vantremo::fixtures {

namespace mx = mlx::core;

inline mx::array randomNormal(const mx::Shape& shape, std::uint64_t seed, float scale = 1.0f) {
    mx::array a =
        mx::multiply(mx::random::normal(shape, mx::float32, 0.0f, 1.0f, mx::random::key(seed)),
                     mx::array(scale));
    mx::eval(a);
    return a;
}

// The largest absolute difference of two arrays, compared in float32.
inline float maxAbsDiff(const mx::array& a, const mx::array& b) {
    mx::array d =
        mx::max(mx::abs(mx::subtract(mx::astype(a, mx::float32), mx::astype(b, mx::float32))));
    mx::eval(d);
    return d.item<float>();
}

inline std::vector<float> host(const mx::array& a) {
    mx::array c = mx::contiguous(mx::astype(a, mx::float32));
    mx::eval(c);
    return std::vector<float>(c.data<float>(), c.data<float>() + c.size());
}

// Gives every parameter of the tree a random value (weights of norms and scales near 1, the rest
// small), saves them as a safetensors file, loads that file back and loads it into the tree.
inline void loadRandomWeights(nn::Module& tree, std::uint64_t seed) {
    std::unordered_map<std::string, mx::array> weights;
    std::uint64_t n = seed;
    for (const auto& [key, value] : tree.parameters()) {
        const bool nearOne =
            key.find("norm") != std::string::npos || key.find("scale") != std::string::npos;
        mx::array a = randomNormal(value.shape(), ++n, nearOne ? 0.1f : 0.3f);
        if (nearOne) a = mx::add(a, mx::array(1.0f));
        if (key.ends_with("freqs")) a = mx::abs(a);  // rotary frequencies are positive
        weights.insert({key, a});
    }
    velmora::testing::TempDir dir;
    const std::string file = (dir / "weights.safetensors").string();
    mx::save_safetensors(file, weights);
    auto [loaded, meta] = mx::load_safetensors(file);
    const nn::WeightCheck check = tree.checkWeights(loaded);
    ASSERT_TRUE(check.ok()) << check.describe();
    tree.loadWeights(loaded);
    tree.evalParameters();
}

}  // namespace vantremo::fixtures
