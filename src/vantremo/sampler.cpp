/*
 * Integrates a velocity model from noise to a latent with Euler steps. The scheduler builds a
 * descending timestep table once; sampleEuler then joins the current latent with the condition,
 * asks the model for a velocity at the table's timestep, and lets step move the latent to the next
 * entry. The latent is the only state carried from one step to the next.
 */
#include "vantremo/sampler.h"

#include <mlx/mlx.h>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo {

// mx::array has no default constructor, so timesteps holds a scalar until the table is ready.
SeedVR2EulerScheduler::SeedVR2EulerScheduler(int numInferenceSteps, int numTrainTimesteps)
    : timesteps(mx::array(0.0f)), T(float(numTrainTimesteps)) {
    if (numInferenceSteps < 0)
        throw std::invalid_argument("[SeedVR2EulerScheduler] the step count " +
                                    std::to_string(numInferenceSteps) + " is negative");
    if (numTrainTimesteps <= 0)
        throw std::invalid_argument("[SeedVR2EulerScheduler] the number of training timesteps " +
                                    std::to_string(numTrainTimesteps) + " is not positive");
    const int n = numInferenceSteps;
    const float delta = n > 0 ? T / float(n) : 0.0f;  // with no steps the table is just [T]
    for (int i = 0; i <= n; ++i) {
        const float v = T - delta * float(i);
        // Rounding may leave the last entry just off zero; negative results become exactly 0. Four
        // steps from 1000 give 1000, 750, 500, 250, 0.
        ts.push_back(v <= 0.0f ? 0.0f : v);
    }
    timesteps = mx::array(ts.data(), {int(ts.size())}, mx::float32);
}

mx::array SeedVR2EulerScheduler::step(const mx::array& v, int i, const mx::array& x) const {
    if (i < 0 || i >= numSteps())
        throw std::out_of_range("[SeedVR2EulerScheduler.step] step " + std::to_string(i) +
                                " is outside 0..." + std::to_string(numSteps() - 1));
    const float t = ts[i] / T, s = ts[i + 1] / T;
    // Taking the operand's type keeps a half-precision latent from being promoted to float32.
    auto scalar = [](float value, const mx::array& like) { return mx::array(value, like.dtype()); };
    // With x = (1 - t) * x0 + t * eps and v = eps - x0, both ends follow from x and v. For t = 1
    // and s = 0.75 the result is x - 0.25 * v.
    const mx::array x0 = mx::subtract(x, mx::multiply(scalar(t, v), v));
    if (!(ts[i + 1] > 0.0f)) return x0;
    const mx::array eps = mx::add(x, mx::multiply(scalar(1.0f - t, v), v));
    return mx::add(mx::multiply(scalar(1.0f - s, x0), x0), mx::multiply(scalar(s, eps), eps));
}

namespace SeedVR2LatentCreator {

mx::array noiseLatents(std::uint64_t seed, int height, int width, int batch, int latentChannels) {
    // The explicit key leaves MLX's global random state alone, so equal arguments repeat the same
    // noise.
    return mx::random::normal({batch, latentChannels, 1, height, width}, mx::float32, 0.0f, 1.0f,
                              mx::random::key(seed));
}

mx::array condition(const mx::array& latent) {
    // latent: [1, 16, h, w] or [1, 16, 1, h, w] -> [1, 17, 1, h, w]
    if (latent.ndim() != 4 && latent.ndim() != 5)
        throw std::invalid_argument("[SeedVR2LatentCreator.condition] expects four or five axes");
    const mx::array z = latent.ndim() == 4 ? mx::expand_dims(latent, 2) : latent;
    const mx::array ones = mx::ones({1, 1, 1, z.shape(3), z.shape(4)}, z.dtype());
    return mx::concatenate({z, ones}, 1);
}

}  // namespace SeedVR2LatentCreator

mx::array sampleEuler(const mx::array& noise, const mx::array& condition, int numSteps,
                      const VelocityModel& velocity) {
    const SeedVR2EulerScheduler scheduler(numSteps, 1000);
    mx::array latent = noise;
    for (int i = 0; i < scheduler.numSteps(); ++i) {
        const mx::array input = mx::concatenate({latent, condition}, 1);  // [1, 33, 1, h, w]
        // The model receives the timestep on the 0 to 1000 scale, not the fraction that step
        // computes.
        const mx::array v = velocity(input, mx::array(scheduler.ts[i]));
        latent = scheduler.step(v, i, latent);
        // MLX is lazy; without this the graph would grow across all steps.
        mx::eval(latent);
    }
    return latent;
}

}  // namespace vantremo
