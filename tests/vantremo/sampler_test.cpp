/*
 * Checks the Euler sampling path from seeded noise to the finished latents. The scheduler supplies
 * a table of falling timesteps, and each step moves the latents from one entry to the next using
 * the model's velocity. The loop joins 16 noise channels with a 17-channel condition on axis 1, so
 * the model sees 33 channels and returns 16. Fixed velocities make the expected results simple
 * enough to work out by hand.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/model_fixtures.h"
#include "vantremo/sampler.h"

#include <cmath>

namespace mx = mlx::core;
using vantremo::SeedVR2EulerScheduler;
using vantremo::fixtures::maxAbsDiff;
namespace latents = vantremo::SeedVR2LatentCreator;

TEST(Sampler, SchedulerTablesAreExactInFloat32) {
    // Row n is the table for n steps: n + 1 evenly spaced values that start at 1000 and, from one
    // step on, end at 0. The thirds are written out as the exact float32 values, because the
    // comparison below allows no tolerance.
    const std::vector<std::vector<float>> tables = {
        {1000.0f},
        {1000.0f, 0.0f},
        {1000.0f, 500.0f, 0.0f},
        {1000.0f, 666.6666259765625f, 333.33331298828125f, 0.0f},
        {1000.0f, 750.0f, 500.0f, 250.0f, 0.0f},
    };
    for (int n = 0; n <= 4; ++n) {
        const SeedVR2EulerScheduler scheduler(n);
        EXPECT_EQ(scheduler.numSteps(), n);
        EXPECT_EQ(scheduler.T, 1000.0f);
        EXPECT_EQ(scheduler.ts, tables[n]) << n << " steps";
        ASSERT_EQ(scheduler.timesteps.shape(), mx::Shape{n + 1});
        EXPECT_EQ(scheduler.timesteps.dtype(), mx::float32);
        EXPECT_TRUE(mx::array_equal(scheduler.timesteps, mx::array(tables[n].data(), {n + 1}))
                        .item<bool>());
    }
    // A negative step count and a zero second argument are both refused at construction, so no
    // table is built from them.
    EXPECT_THROW(SeedVR2EulerScheduler(-1), std::invalid_argument);
    EXPECT_THROW(SeedVR2EulerScheduler(2, 0), std::invalid_argument);
}

TEST(Sampler, EulerStepBlendsPredictionAndNoiseEstimates) {
    const mx::array x = mx::array({1.0f, -2.0f, 0.5f});
    const mx::array v = mx::array({0.4f, 0.8f, -1.2f});
    // Step i goes from t = ts[i] to s = ts[i + 1]. All four steps cover 250 of 1000, which is why
    // the checks below expect the same change of 0.25 v.
    const SeedVR2EulerScheduler four(4);
    // t = 1000, s = 750: x0 = x - v, eps = x, result 0.25 x0 + 0.75 eps = x - 0.25 v.
    EXPECT_LT(maxAbsDiff(four.step(v, 0, x), mx::subtract(x, mx::multiply(mx::array(0.25f), v))),
              1e-6f);
    // t = 500, s = 250: x0 = x - 0.5 v, eps = x + 0.5 v, result 0.75 x0 + 0.25 eps = x - 0.25 v.
    EXPECT_LT(maxAbsDiff(four.step(v, 2, x), mx::subtract(x, mx::multiply(mx::array(0.25f), v))),
              1e-6f);
    // The last step (s = 0) returns x0 = x - 0.25 v.
    EXPECT_LT(maxAbsDiff(four.step(v, 3, x), mx::subtract(x, mx::multiply(mx::array(0.25f), v))),
              1e-6f);
    // A single step goes from 1000 straight to 0 and must give x - v bit for bit, so this check is
    // exact where the others allow rounding.
    EXPECT_TRUE(
        mx::array_equal(SeedVR2EulerScheduler(1).step(v, 0, x), mx::subtract(x, v)).item<bool>());
    // Four steps have five table entries, but index 4 is the final 0 and has no entry after it to
    // step to. With zero steps even index 0 is out of range.
    EXPECT_THROW(four.step(v, 4, x), std::out_of_range);
    EXPECT_THROW(four.step(v, -1, x), std::out_of_range);
    EXPECT_THROW(SeedVR2EulerScheduler(0).step(v, 0, x), std::out_of_range);
}

TEST(Sampler, NoiseFollowsTheSeed) {
    const mx::array a = latents::noiseLatents(42, 8, 6);
    EXPECT_EQ(a.shape(), (mx::Shape{1, 16, 1, 8, 6}));
    EXPECT_EQ(a.dtype(), mx::float32);
    EXPECT_TRUE(mx::array_equal(a, latents::noiseLatents(42, 8, 6)).item<bool>());
    // This is the largest difference over 768 values, so two unrelated normal draws exceed 0.5 by
    // a wide margin.
    EXPECT_GT(maxAbsDiff(a, latents::noiseLatents(43, 8, 6)), 0.5f);
    const mx::array big = latents::noiseLatents(7, 64, 64, 2, 4);
    EXPECT_EQ(big.shape(), (mx::Shape{2, 4, 1, 64, 64}));
    // With 2 x 4 x 64 x 64 = 32768 values the mean of normal noise strays by about 0.0055, so 0.02
    // leaves room for chance yet still catches a wrong scale or offset.
    EXPECT_NEAR(mx::mean(big).item<float>(), 0.0f, 0.02f);
    EXPECT_NEAR(mx::std(big).item<float>(), 1.0f, 0.02f);
}

TEST(Sampler, ConditionAppendsAChannelOfOnes) {
    const mx::array z4 = mx::random::normal({1, 16, 3, 5});
    // Inserts the frame axis that the four-dimensional form lacks. Both forms must give the same
    // result, so z5 serves as the reference for each.
    const mx::array z5 = mx::expand_dims(z4, 2);
    for (const mx::array& z : {z4, z5}) {
        const mx::array c = latents::condition(z);
        ASSERT_EQ(c.shape(), (mx::Shape{1, 17, 1, 3, 5}));
        EXPECT_TRUE(
            mx::array_equal(mx::slice(c, {0, 0, 0, 0, 0}, {1, 16, 1, 3, 5}), z5).item<bool>());
        EXPECT_TRUE(
            mx::all(mx::equal(mx::slice(c, {0, 16, 0, 0, 0}, {1, 17, 1, 3, 5}), mx::array(1.0f)))
                .item<bool>());
    }
    EXPECT_THROW(latents::condition(mx::zeros({16, 3, 5})), std::invalid_argument);
}

TEST(Sampler, LoopCallsTheModelOncePerStep) {
    const mx::array noise = latents::noiseLatents(42, 4, 6);
    const mx::array cond = latents::condition(mx::random::normal({1, 16, 1, 4, 6}));
    const mx::array v = mx::random::normal({1, 16, 1, 4, 6});
    std::vector<float> seen;
    // Stands in for the transformer: it checks its input, records the timestep and returns the
    // same velocity every time.
    const vantremo::VelocityModel model = [&](const mx::array& input, const mx::array& timestep) {
        EXPECT_EQ(input.shape(), (mx::Shape{1, 33, 1, 4, 6}));
        EXPECT_EQ(timestep.ndim(), 0u);
        EXPECT_EQ(timestep.dtype(), mx::float32);
        // Only the first input of a run is known in advance, since each step changes the latents.
        // Clearing `seen` arms this check again for the next run.
        if (seen.empty()) {
            EXPECT_TRUE(mx::array_equal(input, mx::concatenate({noise, cond}, 1)).item<bool>());
        }
        seen.push_back(timestep.item<float>());
        return v;
    };
    // Zero steps return the noise untouched and never call the model.
    EXPECT_TRUE(mx::array_equal(vantremo::sampleEuler(noise, cond, 0, model), noise).item<bool>());
    EXPECT_TRUE(seen.empty());

    EXPECT_TRUE(
        mx::array_equal(vantremo::sampleEuler(noise, cond, 1, model), mx::subtract(noise, v))
            .item<bool>());
    EXPECT_EQ(seen, std::vector<float>{1000.0f});

    seen.clear();
    vantremo::sampleEuler(noise, cond, 4, model);
    // The closing 0 of the table is a target only and is never passed to the model.
    EXPECT_EQ(seen, (std::vector<float>{1000.0f, 750.0f, 500.0f, 250.0f}));
    EXPECT_THROW(vantremo::sampleEuler(noise, cond, -1, model), std::invalid_argument);
}
