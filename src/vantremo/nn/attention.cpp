#include "vantremo/nn/attention.h"

#include "vantremo/nn/module.h"
#include "vantremo/parallel.h"

#include <mlx/backend/cpu/encoder.h>
#include <mlx/mlx.h>
#include <mlx/primitives.h>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// Rows of queries per block: bounds the score matrix at block x keys floats (512 MiB for the
// 16384 positions of a 1024-pixel tile) while keeping both products large enough for OpenBLAS
// to spread over every core.
constexpr int kQueryBlock = 8192;

void softmaxRows(float* scores, int rows, int columns) {
    parallelFor(std::size_t(rows), 1, [=](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            float* row = scores + r * columns;
            const float top = *std::max_element(row, row + columns);
            float sum = 0.0f;
            for (int j = 0; j < columns; ++j) sum += (row[j] = std::exp(row[j] - top));
            const float inv = 1.0f / sum;
            for (int j = 0; j < columns; ++j) row[j] *= inv;
        }
    });
}

void runAttention(int batch, int length, int channels, float scale, const float* q, const float* k,
                  const float* v, float* out) {
    std::vector<float> scores(std::size_t(std::min(kQueryBlock, length)) * length);
    const std::size_t plane = std::size_t(length) * channels;
    for (int n = 0; n < batch; ++n) {
        const float *qn = q + n * plane, *kn = k + n * plane, *vn = v + n * plane;
        float* on = out + n * plane;
        for (int r0 = 0; r0 < length; r0 += kQueryBlock) {
            const int rows = std::min(kQueryBlock, length - r0);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, length, channels, scale,
                        qn + std::size_t(r0) * channels, channels, kn, channels, 0.0f,
                        scores.data(), length);
            softmaxRows(scores.data(), rows, length);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, channels, length, 1.0f,
                        scores.data(), length, vn, channels, 0.0f, on + std::size_t(r0) * channels,
                        channels);
        }
    }
}

class CpuAttention : public mx::UnaryPrimitive {
public:
    CpuAttention(mx::Stream stream, float scale) : mx::UnaryPrimitive(stream), scale_(scale) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        for (const auto& a : inputs)
            if (!a.flags().row_contiguous)
                throw std::logic_error("[attention] inputs must be row-contiguous");
        out.set_data(mx::allocator::malloc(out.nbytes()));
        const mx::array &q = inputs[0], &k = inputs[1], &v = inputs[2];
        auto& encoder = mx::cpu::get_command_encoder(stream());
        for (const auto& a : inputs) encoder.set_input_array(a);
        encoder.set_output_array(out);
        encoder.dispatch(
            [batch = q.shape(0), length = q.shape(1), channels = q.shape(2), scale = scale_,
             qp = q.data<float>(), kp = k.data<float>(), vp = v.data<float>(),
             op = out.data<float>(),
             keep = std::vector{q.data_shared_ptr(), k.data_shared_ptr(), v.data_shared_ptr()}]() {
                runAttention(batch, length, channels, scale, qp, kp, vp, op);
            });
    }
    void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
        throw std::runtime_error("[attention] runs on the CPU only");
    }
    const char* name() const override { return "CpuAttention"; }

private:
    float scale_;
};

}  // namespace

mx::array attentionPlain(const mx::array& q, const mx::array& k, const mx::array& v, float scale) {
    auto head = [](const mx::array& a) { return mx::expand_dims(a, 1); };  // [N, 1, L, C]
    return mx::squeeze(mx::fast::scaled_dot_product_attention(head(q), head(k), head(v), scale), 1);
}

mx::array attention(const mx::array& q, const mx::array& k, const mx::array& v, float scale) {
    // q, k, v: [N, L, C] -> [N, L, C]
    if (q.ndim() != 3 || q.shape() != k.shape() || q.shape() != v.shape())
        throw std::invalid_argument("[attention] expects q, k and v of one shape [N, L, C], got " +
                                    shapeText(q.shape()) + ", " + shapeText(k.shape()) + ", " +
                                    shapeText(v.shape()));
    const mx::Dtype type = mx::promote_types(mx::promote_types(q.dtype(), k.dtype()), v.dtype());
    if (mx::default_device() != mx::Device::cpu || !mx::issubdtype(type, mx::floating))
        return attentionPlain(q, k, v, scale);
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    auto f32 = [&](const mx::array& a) {
        return mx::contiguous(mx::astype(a, mx::float32, stream), false, stream);
    };
    const mx::array out =
        mx::array(q.shape(), mx::float32, std::make_shared<CpuAttention>(stream, scale),
                  {f32(q), f32(k), f32(v)});
    return type == mx::float32 ? out : mx::astype(out, type);
}

}  // namespace vantremo::nn
