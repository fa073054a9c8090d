// The sampler's arithmetic: the flow-matching Euler schedule, the noise and conditioning latents,
// and the sampling loop around a velocity model.
#pragma once

#include <mlx/array.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vantremo {

// Timesteps T, T - T/n, ..., 0 in float32 and the Euler step between two of them.
struct SeedVR2EulerScheduler {
    // Throws std::invalid_argument for a negative step count or a non-positive T.
    explicit SeedVR2EulerScheduler(int numInferenceSteps, int numTrainTimesteps = 1000);

    mlx::core::array timesteps;  // [n + 1] float32
    std::vector<float> ts;       // the same table on the host
    float T;

    int numSteps() const { return int(ts.size()) - 1; }

    // noise: the model's velocity v; latents: x; both of one shape -> the latent at step i + 1.
    // Throws std::out_of_range when i is not a step of the table.
    mlx::core::array step(const mlx::core::array& noise, int timestepIdx,
                          const mlx::core::array& latents) const;
};

namespace SeedVR2LatentCreator {

// Standard normal float32 noise [batch, latentChannels, 1, height, width] from the seed's key.
mlx::core::array noiseLatents(std::uint64_t seed, int height, int width, int batch = 1,
                              int latentChannels = 16);

// [1, 16, h, w] or [1, 16, 1, h, w] -> [1, 17, 1, h, w]: the latent with a channel of ones.
mlx::core::array condition(const mlx::core::array& latent);

}  // namespace SeedVR2LatentCreator

// The model's velocity for (input [1, 33, 1, h, w], 0-d float32 timestep) -> [1, 16, 1, h, w].
using VelocityModel = std::function<mlx::core::array(const mlx::core::array& input,
                                                     const mlx::core::array& timestep)>;

// Runs numSteps Euler steps from noise [1, 16, 1, h, w] with the conditioning latent
// [1, 17, 1, h, w], evaluating the latent after every step. Zero steps return the noise.
mlx::core::array sampleEuler(const mlx::core::array& noise, const mlx::core::array& condition,
                             int numSteps, const VelocityModel& velocity);

}  // namespace vantremo
