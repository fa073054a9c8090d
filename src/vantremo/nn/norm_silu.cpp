/*
 * Normalises channel groups and applies SiLU in one pass, avoiding intermediate arrays between the
 * two. groupNormSilu validates its arguments, then either builds a lazy GroupNormSilu node or,
 * away from the CPU, calls groupNormSiluPlain. When the node is evaluated, eval_cpu reduces the
 * input to a NormShape and raw pointers and picks the runNormSilu instantiation for the element
 * types. That function takes a mean pass, a variance pass and an output pass over one batch entry
 * after another.
 */
#include "vantremo/nn/norm_silu.h"

#include "vantremo/nn/bfloat16.h"
#include "vantremo/nn/cpu_kernel.h"
#include "vantremo/parallel.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// An input of [2, 64, 64, 128] becomes batch 2, positions 64 * 64 = 4096 and channels 128; a [B,
// C] input has one position.
struct NormShape {
    std::size_t batch, positions, channels, groups;
    float eps;
};

// Elements are float32 or bfloat16 (the upper half of a float32).
inline float load(const float* p, std::size_t i) {
    return p[i];
}
inline float load(const std::uint16_t* p, std::size_t i) {
    return bf16ToFloat(p[i]);
}
inline void store(float* p, std::size_t i, float v) {
    p[i] = v;
}
inline void store(std::uint16_t* p, std::size_t i, float v) {  // v is already a bfloat16 value
    p[i] = bf16Bits(v);
}

// The groups must divide the channels. With 4096 positions, 128 channels and 32 groups, a group
// has 4 channels and its statistics cover count = 16384 values.
template <class In, class Out>
void runNormSilu(const NormShape& s, const In* x, const float* weight, const float* bias,
                 Out* out) {
    const std::size_t c = s.channels, perGroup = c / s.groups;
    const double count = double(s.positions) * double(perGroup);
    std::vector<float> mean(c), scale(c);
    for (std::size_t b = 0; b < s.batch; ++b) {
        const In* xb = x + b * s.positions * c;
        Out* ob = out + b * s.positions * c;
        // Per-channel sums over the positions, then per group: the mean, then the centred variance.
        auto channelSums = [&](const std::vector<float>* centre) {
            // A fixed split, one range per pool thread, keeps the sum order the same every run.
            const std::size_t threads = std::size_t(parallelThreads());
            // A range adds into its own partial vector, so the threads share no sums and need no
            // lock.
            std::vector<std::vector<double>> partial(threads, std::vector<double>(c, 0.0));
            // The division rounds up so that no position is left over. For 5 positions on 4
            // threads the chunk is 2: the ranges take 2, 2 and 1, and the last begins at 6, past
            // its end of 5, and does nothing.
            const std::size_t chunk = (s.positions + threads - 1) / threads;
            parallelFor(threads, 1, [&](std::size_t first, std::size_t last) {
                for (std::size_t t = first; t < last; ++t) {
                    std::vector<float> acc(c, 0.0f);  // float partials over short runs keep SIMD
                    std::vector<double>& sum = partial[t];
                    const std::size_t begin = t * chunk, end = std::min(s.positions, begin + chunk);
                    for (std::size_t p = begin; p < end; ++p) {
                        const In* row = xb + p * c;
                        if (centre)
                            for (std::size_t k = 0; k < c; ++k) {
                                // Squaring the distance to a known mean costs a second pass, but
                                // avoids subtracting two large, nearly equal sums, which would
                                // lose precision.
                                const float d = load(row, k) - (*centre)[k];
                                acc[k] += d * d;
                            }
                        else
                            for (std::size_t k = 0; k < c; ++k) acc[k] += load(row, k);
                        // Float partials move into the double sums after 64 rows, before they grow
                        // large enough to swallow small terms. The second condition flushes the
                        // rest: 100 rows are flushed after 64 and again after the last 36.
                        if ((p - begin) % 64 == 63 || p + 1 == end)
                            for (std::size_t k = 0; k < c; ++k) sum[k] += acc[k], acc[k] = 0.0f;
                    }
                }
            });
            std::vector<float> perChannel(c);
            // Adds up the partials in thread order and over the group's channels, then writes the
            // one result to each channel of the group. Later loops can so index by channel alone:
            // with 4 channels per group, entries 4 to 7 hold the value of group 1.
            for (std::size_t g = 0; g < s.groups; ++g) {
                double total = 0.0;
                for (const auto& part : partial)
                    for (std::size_t k = g * perGroup; k < (g + 1) * perGroup; ++k)
                        total += part[k];
                for (std::size_t k = g * perGroup; k < (g + 1) * perGroup; ++k)
                    perChannel[k] = float(total / count);
            }
            return perChannel;
        };
        mean = channelSums(nullptr);
        // The mean must be complete before this call, which reads it through the pointer.
        const std::vector<float> variance = channelSums(&mean);
        // eps keeps the root away from zero when a group is constant and its variance is 0.
        for (std::size_t k = 0; k < c; ++k) scale[k] = 1.0f / std::sqrt(variance[k] + s.eps);
        parallelFor(s.positions, 4096, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                const In* row = xb + p * c;
                Out* o = ob + p * c;
                for (std::size_t k = 0; k < c; ++k) {
                    // Rounding after each step follows the plain version, where the sigmoid and
                    // the product are bfloat16 operations. For n = 1 the sigmoid 0.73106 becomes
                    // 0.73046875, which is then also the output. Dropping a rounding would make
                    // the two versions drift apart.
                    const float n =
                        roundToBf16((load(row, k) - mean[k]) * scale[k] * weight[k] + bias[k]);
                    const float sig = roundToBf16(1.0f / (1.0f + std::exp(-n)));
                    store(o, k, roundToBf16(n * sig));
                }
            }
        });
    }
}

class GroupNormSilu : public CpuKernel {
public:
    GroupNormSilu(mx::Stream stream, int groups, float eps)
        : CpuKernel(stream, "groupNormSilu"), groups_(groups), eps_(eps) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        const mx::array &x = inputs[0], &w = inputs[1], &b = inputs[2];
        const std::size_t batch = std::size_t(x.shape(0)), channels = std::size_t(x.shape(-1));
        // Positions are whatever remains after batch and channels, so the rank of the input does
        // not matter. An empty batch would divide by zero here; groupNormSilu refuses it earlier.
        const NormShape shape{batch, x.size() / (batch * channels), channels, std::size_t(groups_),
                              eps_};
        const bool halfIn = x.dtype() == mx::bfloat16, halfOut = out.dtype() == mx::bfloat16;
        encoder.dispatch([shape, halfIn, halfOut, xp = x.data<void>(), wp = w.data<float>(),
                          bp = b.data<float>(), op = out.data<void>(),
                          keep = dataOwners(inputs)]() {
            // The generic lambda fixes the input type while its body picks the output type, which
            // covers the four combinations. Whatever is not bfloat16 is read as float32, so other
            // types must be converted before the node is built.
            auto run = [&](auto* in) {
                if (halfOut)
                    runNormSilu(shape, in, wp, bp, static_cast<std::uint16_t*>(op));
                else
                    runNormSilu(shape, in, wp, bp, static_cast<float*>(op));
            };
            if (halfIn)
                run(static_cast<const std::uint16_t*>(xp));
            else
                run(static_cast<const float*>(xp));
        });
    }
    const char* name() const override { return "GroupNormSilu"; }

private:
    int groups_;
    float eps_;
};

}  // namespace

// The norm runs in float32 and its result is rounded once before SiLU, so the input type does not
// limit the precision of the statistics.
mx::array groupNormSiluPlain(const GroupNorm& norm, const mx::array& x, mx::Dtype type) {
    const mx::array n = mx::astype(norm(mx::astype(x, mx::float32)), mx::bfloat16);
    return mx::astype(silu(n), type);
}

mx::array groupNormSilu(const GroupNorm& norm, const mx::array& x, mx::Dtype type) {
    // x: [B, ..., C] -> [B, ..., C] float32
    if (x.ndim() < 2 || x.shape(-1) != norm.weight.shape(0) || x.shape(0) == 0)
        throw std::invalid_argument("[groupNormSilu] expects [B, ..., " +
                                    std::to_string(norm.weight.shape(0)) + "], got " +
                                    shapeText(x.shape()));
    // Checked before the device is looked at, so an unsupported output type is refused on the GPU
    // path too.
    if (type != mx::float32 && type != mx::bfloat16)
        throw std::invalid_argument("[groupNormSilu] hands on float32 or bfloat16 only");
    if (mx::default_device() != mx::Device::cpu) return groupNormSiluPlain(norm, x, type);
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    // The kernel computes offsets without strides and reads float weights, hence the cast and the
    // row-contiguous copy.
    auto f32 = [&](const mx::array& a) {
        return mx::contiguous(mx::astype(a, mx::float32, stream), false, stream);
    };
    // bfloat16 input is read as it is; any other type is widened first.
    const mx::array input = x.dtype() == mx::bfloat16 ? mx::contiguous(x, false, stream) : f32(x);
    // The inputs must stay in the order x, weight, bias, which eval_cpu relies on.
    return mx::array(x.shape(), type,
                     std::make_shared<GroupNormSilu>(stream, norm.groups(), norm.eps()),
                     {input, f32(norm.weight), f32(norm.bias)});
}

}  // namespace vantremo::nn
