/*
 * Fuses three small elementwise formulas over rows into single threaded CPU passes. The public
 * functions ask fusable whether the arrays fit; if so rowOp builds a lazy RowPrimitive, otherwise
 * the matching Plain function composes the result from MLX ops. On evaluation, RowPrimitive turns
 * its inputs into float pointers and runRowOp carries out the formula. The order of the inputs is
 * the contract between the public functions and runRowOp, as nothing in between names them.
 */
#include "vantremo/nn/rowwise.h"

#include "vantremo/nn/cpu_kernel.h"
#include "vantremo/nn/layers.h"
#include "vantremo/parallel.h"

#include <mlx/mlx.h>

#include <cmath>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// In order: x / rms(x) * scale + shift, x + v * gate, and silu(gate) * up.
enum class RowOp { normScaleShift, gatedAdd, swiglu };

// rows x width float32 elements; inputs by op: (x, scale, shift), (x, v, gate), (gate, up).
void runRowOp(RowOp op, std::size_t rows, std::size_t width, float eps,
              const std::vector<const float*>& in, float* out) {
    // The second argument falls as rows get wider: a width of 1024 gives 16, and widths above
    // 16384 give 1 instead of 0. The inner max guards the division against a zero width.
    parallelFor(rows, std::max<std::size_t>(1, 16384 / std::max<std::size_t>(width, 1)),
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t r = begin; r < end; ++r) {
                        const std::size_t at = r * width;
                        float* o = out + at;
                        if (op == RowOp::normScaleShift) {
                            const float* x = in[0] + at;
                            float sum = 0.0f;
                            for (std::size_t d = 0; d < width; ++d) sum += x[d] * x[d];
                            // For the row [3, 4] the mean square is 12.5 and inv about 0.283, so
                            // the row becomes roughly [0.849, 1.131] before scale and shift. With
                            // a positive eps a row of zeros stays finite and comes out as the
                            // shift.
                            const float inv = 1.0f / std::sqrt(sum / float(width) + eps);
                            for (std::size_t d = 0; d < width; ++d)
                                o[d] = (x[d] * inv) * in[1][d] + in[2][d];
                        } else if (op == RowOp::gatedAdd) {
                            const float *x = in[0] + at, *v = in[1] + at;
                            // x and v advance with the row, while in[2] is indexed by d alone: one
                            // gate vector serves all rows. Scale and shift above work the same
                            // way.
                            for (std::size_t d = 0; d < width; ++d) o[d] = x[d] + v[d] * in[2][d];
                        } else {
                            const float *g = in[0] + at, *u = in[1] + at;
                            // This is g * sigmoid(g) written as one division. For a strongly
                            // negative g the exponential overflows to infinity and the quotient
                            // goes to zero, as it should.
                            for (std::size_t d = 0; d < width; ++d)
                                o[d] = g[d] / (1.0f + std::exp(-g[d])) * u[d];
                        }
                    }
                });
}

class RowPrimitive : public CpuKernel {
public:
    RowPrimitive(mx::Stream stream, RowOp op, float eps)
        : CpuKernel(stream, "rowwise"), op_(op), eps_(eps) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        std::vector<const float*> pointers;
        for (const auto& a : inputs) pointers.push_back(a.data<float>());
        // Leading dimensions collapse into rows: [2, 77, 1024] gives 154 rows of 1024. A scalar
        // counts as one row of width 1.
        const std::size_t width = out.ndim() ? std::size_t(out.shape(-1)) : 1;
        encoder.dispatch([op = op_, eps = eps_, rows = out.size() / std::max<std::size_t>(width, 1),
                          width, pointers, keep = dataOwners(inputs), o = out.data<float>()]() {
            runRowOp(op, rows, width, eps, pointers, o);
        });
    }
    const char* name() const override { return "RowPrimitive"; }

private:
    RowOp op_;
    float eps_;
};

// Whether the fused pass applies: the CPU, float32 throughout, rows of D with D-value vectors.
bool fusable(const mx::array& x, std::initializer_list<const mx::array*> rows,
             std::initializer_list<const mx::array*> vectors) {
    // x has to be float32 already because the kernel's output is float32; fusing another type
    // would change the result type compared with the plain version.
    if (mx::default_device() != mx::Device::cpu || x.dtype() != mx::float32 || x.ndim() < 1 ||
        x.size() == 0)
        return false;
    for (const auto* a : rows)
        if (a->shape() != x.shape() || a->dtype() != mx::float32) return false;
    // Vectors may have a narrower type, since rowOp widens them, but not one that promotes beyond
    // float32, such as complex64. Checking the last dimension as well as the size admits [1, 1, D]
    // and refuses [D, 1], which would broadcast differently.
    for (const auto* a : vectors)
        if (a->size() != std::size_t(x.shape(-1)) || a->shape(-1) != x.shape(-1) ||
            mx::promote_types(a->dtype(), mx::float32) != mx::float32)
            return false;
    return true;
}

// x becomes input 0 and rest follows in the order given. An array with as many values as one row
// is flattened to [D]; the others keep their shape. Input 0 needs no cast because fusable has
// required float32.
mx::array rowOp(RowOp op, float eps, const mx::array& x, std::vector<mx::array> rest) {
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    std::vector<mx::array> inputs{mx::contiguous(x, false, stream)};
    for (auto& a : rest)
        inputs.push_back(
            mx::contiguous(a.size() == std::size_t(x.shape(-1)) ? mx::reshape(a, {-1}, stream) : a,
                           false, stream));
    for (std::size_t i = 1; i < inputs.size(); ++i)
        inputs[i] = mx::astype(inputs[i], mx::float32, stream);
    return mx::array(x.shape(), mx::float32, std::make_shared<RowPrimitive>(stream, op, eps),
                     std::move(inputs));
}

}  // namespace

mx::array normScaleShiftPlain(const mx::array& x, const mx::array& scale, const mx::array& shift,
                              float eps) {
    // A weight of ones leaves the normalised values unscaled; giving it the type of x avoids a
    // promotion.
    const mx::array n = mx::fast::rms_norm(x, mx::ones({x.shape(-1)}, x.dtype()), eps);
    return mx::add(mx::multiply(n, scale), shift);
}

mx::array normScaleShift(const mx::array& x, const mx::array& scale, const mx::array& shift,
                         float eps) {
    // x: [..., D] -> [..., D]
    if (!fusable(x, {}, {&scale, &shift})) return normScaleShiftPlain(x, scale, shift, eps);
    return rowOp(RowOp::normScaleShift, eps, x, {scale, shift});
}

mx::array gatedAddPlain(const mx::array& x, const mx::array& v, const mx::array& gate) {
    return mx::add(x, mx::multiply(v, gate));
}

mx::array gatedAdd(const mx::array& x, const mx::array& v, const mx::array& gate) {
    // x, v: [..., D] -> [..., D]
    if (!fusable(x, {&v}, {&gate})) return gatedAddPlain(x, v, gate);
    // The zero is a placeholder: the gatedAdd branch does not read eps, and neither does swiglu.
    return rowOp(RowOp::gatedAdd, 0.0f, x, {v, gate});
}

mx::array swigluPlain(const mx::array& gate, const mx::array& up) {
    return mx::multiply(silu(gate), up);
}

mx::array swiglu(const mx::array& gate, const mx::array& up) {
    // gate, up: [..., F] -> [..., F]
    if (!fusable(gate, {&up}, {})) return swigluPlain(gate, up);
    return rowOp(RowOp::swiglu, 0.0f, gate, {up});
}

}  // namespace vantremo::nn
