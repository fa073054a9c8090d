/*
 * Computes scaled dot-product attention, either over whole sequences or over windows of video rows
 * that each see their own text rows as well. The public functions check shapes first. With the CPU
 * as default device and floating inputs, they convert to contiguous float32 and build an MLX array
 * backed by a CpuKernel subclass, whose eval_cpu dispatches loops around OpenBLAS products; the
 * result is cast back to the promoted input type. In other cases the Plain variants express the
 * same calculation in MLX operations.
 */
#include "vantremo/nn/attention.h"

#include "vantremo/nn/cpu_kernel.h"
#include "vantremo/nn/module.h"
#include "vantremo/parallel.h"

#include <mlx/mlx.h>

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// Rows of queries per block: bounds the score matrix at block x keys floats (512 MiB for the
// 16384 positions of a 1024-pixel tile) while keeping both products large enough for OpenBLAS
// to spread over every core.
constexpr int kQueryBlock = 8192;

// Subtracting the maximum leaves the weights unchanged but keeps every exponential at or below 1,
// so large scores cannot overflow: {1000, 1000} gives 1 and 1, sum 2, weights 0.5 each. The
// maximum itself contributes 1, so for finite scores the sum is never zero. There must be at least
// one column, because the result of max_element is dereferenced.
void softmaxRow(float* row, int columns) {
    const float top = *std::max_element(row, row + columns);
    float sum = 0.0f;
    for (int j = 0; j < columns; ++j) sum += (row[j] = std::exp(row[j] - top));
    const float inv = 1.0f / sum;
    for (int j = 0; j < columns; ++j) row[j] *= inv;
}

// Each row is normalised by itself and belongs to one range only, so the tasks need no locking.
void softmaxRows(float* scores, int rows, int columns) {
    parallelFor(std::size_t(rows), 1, [=](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) softmaxRow(scores + r * columns, columns);
    });
}

// All arrays are dense and row-major, [batch, length, channels]. Only the queries are cut into
// blocks; each block is scored against all keys, so a softmax row is complete and the cut does not
// change the mathematics. A length of 20000 gives blocks at 0, 8192 and 16384 with 8192, 8192 and
// 3616 rows.
void runAttention(int batch, int length, int channels, float scale, const float* q, const float* k,
                  const float* v, float* out) {
    // Sized for the largest block and reused for all of them. The cast comes before the
    // multiplication, so that the product is not formed in int.
    std::vector<float> scores(std::size_t(std::min(kQueryBlock, length)) * length);
    const std::size_t plane = std::size_t(length) * channels;
    for (int n = 0; n < batch; ++n) {
        const float *qn = q + n * plane, *kn = k + n * plane, *vn = v + n * plane;
        float* on = out + n * plane;
        for (int r0 = 0; r0 < length; r0 += kQueryBlock) {
            const int rows = std::min(kQueryBlock, length - r0);
            // Scores are scale * q * k^T. The zero before the output means overwrite, so nothing
            // from the previous block remains in the reused buffer.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, length, channels, scale,
                        qn + std::size_t(r0) * channels, channels, kn, channels, 0.0f,
                        scores.data(), length);
            softmaxRows(scores.data(), rows, length);
            // Each output row is the sum of the value rows weighted by that query's scores,
            // written straight to the block's place in the result.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, channels, length, 1.0f,
                        scores.data(), length, vn, channels, 0.0f, on + std::size_t(r0) * channels,
                        channels);
        }
    }
}

class CpuAttention : public CpuKernel {
public:
    CpuAttention(mx::Stream stream, float scale) : CpuKernel(stream, "attention"), scale_(scale) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        const mx::array &q = inputs[0], &k = inputs[1], &v = inputs[2];
        // The task captures raw pointers, so it also carries the owners of the input data to keep
        // those buffers alive until it has run. Sizes and scale are copied and do not depend on
        // this object.
        encoder.dispatch([batch = q.shape(0), length = q.shape(1), channels = q.shape(2),
                          scale = scale_, qp = q.data<float>(), kp = k.data<float>(),
                          vp = v.data<float>(), op = out.data<float>(),
                          keep = dataOwners(inputs)]() {
            runAttention(batch, length, channels, scale, qp, kp, vp, op);
        });
    }
    const char* name() const override { return "CpuAttention"; }

private:
    // Multiplies the dot products before the softmax.
    float scale_;
};

// Describes how the joint video array is divided. Windows are consecutive, and offsets are the
// running sums of sizes: sizes {3, 2} have offsets {0, 3}.
struct WindowGeometry {
    std::vector<int> sizes, offsets;  // video rows of each window and where they start
    // text is the number of text rows per window, not the total. A full row holds heads * headDim
    // floats, with the heads side by side.
    int text, heads, headDim;
    float scale;
};

// Row i of a window's joint sequence: video rows first, then its text rows.
inline const float* windowRow(const WindowGeometry& g, int w, int i, int h, const float* video,
                              const float* text) {
    const std::size_t width = std::size_t(g.heads) * g.headDim;
    // Head h starts h * headDim floats into the row.
    if (i < g.sizes[w]) return video + std::size_t(g.offsets[w] + i) * width + h * g.headDim;
    // With sizes {3, 2} and two text rows per window, row 3 of window 1 is text row 1 * 2 + 3 - 2
    // = 3, the second of that window's own two.
    return text + std::size_t(w * g.text + i - g.sizes[w]) * width + h * g.headDim;
}

// One task per (window, head): gather the window's rows into contiguous blocks, then scores,
// softmax and weighted values with single-threaded products, the tasks spread over the pool.
// Text outputs go to per-window rows of textParts and are averaged after, in window order.
void runWindowAttention(const WindowGeometry& g, const float* const* in, float* out) {
    const int windows = int(g.sizes.size()), H = g.heads, Dh = g.headDim, L = g.text;
    const std::size_t width = std::size_t(H) * Dh;
    // The last window ends where the video rows end. back() needs at least one window, which
    // checkWindowShapes guarantees.
    const int nv = g.offsets.back() + g.sizes.back();
    // Every window produces its own version of the text rows. Keeping them apart lets the tasks
    // write without sharing any floats.
    std::vector<float> textParts(std::size_t(windows) * L * width);
    // The setting is shared by the whole process, so the old value is saved here and put back
    // after the loop; runAttention relies on products that use several threads.
    const int blasThreads = openblas_get_num_threads();
    openblas_set_num_threads(1);  // one product per pool thread
    parallelFor(std::size_t(windows) * H, 1, [&](std::size_t begin, std::size_t end) {
        // Declared outside the task loop so that resize can reuse the memory from one task to the
        // next.
        std::vector<float> q, k, v, scores, o;
        for (std::size_t task = begin; task < end; ++task) {
            // Heads vary fastest: with 4 heads, task 6 is window 1, head 2.
            const int w = int(task / H), h = int(task % H);
            const int n = g.sizes[w] + L;
            q.resize(std::size_t(n) * Dh);
            k.resize(q.size());
            v.resize(q.size());
            o.resize(q.size());
            scores.resize(std::size_t(n) * n);
            // In the inputs, one head's rows lie a full width apart, and video and text are
            // separate arrays. Copying them together gives the products dense blocks with a stride
            // of Dh.
            for (int i = 0; i < n; ++i) {
                std::copy_n(windowRow(g, w, i, h, in[0], in[3]), Dh, q.data() + i * Dh);
                std::copy_n(windowRow(g, w, i, h, in[1], in[4]), Dh, k.data() + i * Dh);
                std::copy_n(windowRow(g, w, i, h, in[2], in[5]), Dh, v.data() + i * Dh);
            }
            // The n x n scores cover only this window's video and text rows, so nothing is
            // exchanged between windows here.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, Dh, g.scale, q.data(), Dh,
                        k.data(), Dh, 0.0f, scores.data(), n);
            for (int r = 0; r < n; ++r) softmaxRow(scores.data() + std::size_t(r) * n, n);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, Dh, n, 1.0f, scores.data(), n,
                        v.data(), Dh, 0.0f, o.data(), Dh);
            for (int i = 0; i < n; ++i) {
                // Video rows go directly to the output. Windows do not overlap and each head has
                // its own span of a row, so no two tasks write to the same place.
                float* dst = i < g.sizes[w]
                                 ? out + std::size_t(g.offsets[w] + i) * width
                                 : textParts.data() + std::size_t(w * L + i - g.sizes[w]) * width;
                std::copy_n(o.data() + std::size_t(i) * Dh, Dh, dst + h * Dh);
            }
        }
    });
    openblas_set_num_threads(blasThreads);
    float* text = out + std::size_t(nv) * width;
    const float inv = 1.0f / float(windows);
    // Adding in window order for each element makes the rounding independent of how the threads
    // were scheduled. The averaged text rows follow the nv video rows in the output.
    parallelFor(std::size_t(L) * width, 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            float sum = 0.0f;
            for (int w = 0; w < windows; ++w) sum += textParts[std::size_t(w) * L * width + j];
            text[j] = sum * inv;
        }
    });
}

class CpuWindowAttention : public CpuKernel {
public:
    CpuWindowAttention(mx::Stream stream, WindowGeometry geometry)
        : CpuKernel(stream, "windowAttention"), g_(std::move(geometry)) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        // The order is video q, k, v and then text q, k, v, as runWindowAttention indexes them.
        // The array has exactly the six places that windowAttention fills.
        std::array<const float*, 6> pointers{};
        for (std::size_t i = 0; i < inputs.size(); ++i) pointers[i] = inputs[i].data<float>();
        // Geometry and pointer array are captured by value, because the local array ends with this
        // call while the task may run later.
        encoder.dispatch([g = g_, pointers, keep = dataOwners(inputs), op = out.data<float>()]() {
            runWindowAttention(g, pointers.data(), op);
        });
    }
    const char* name() const override { return "CpuWindowAttention"; }

private:
    WindowGeometry g_;
};

// Throws invalid_argument unless the later index arithmetic is sure to stay within the arrays.
// Five video rows accept sizes {3, 2} but not {3, 3}. A size of 0 is allowed; such a window holds
// text rows only.
void checkWindowShapes(const mx::array& vq, const mx::array& vk, const mx::array& vv,
                       const mx::array& tq, const mx::array& tk, const mx::array& tv,
                       const std::vector<int>& windowSizes) {
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument("[windowAttention] " + what + "; video " +
                                    shapeText(vq.shape()) + ", text " + shapeText(tq.shape()));
    };
    if (vq.ndim() != 3 || vk.shape() != vq.shape() || vv.shape() != vq.shape())
        fail("video queries, keys and values must share one shape [Nv, H, Dh]");
    if (tq.ndim() != 3 || tk.shape() != tq.shape() || tv.shape() != tq.shape() ||
        tq.shape(1) != vq.shape(1) || tq.shape(2) != vq.shape(2))
        fail("text queries, keys and values must share one shape [nW * L, H, Dh]");
    if (windowSizes.empty()) fail("no windows");
    // Wider than int where long has 64 bits, so that the sum of many sizes does not wrap there.
    long total = 0;
    for (int s : windowSizes) {
        if (s < 0) fail("negative window size");
        total += s;
    }
    if (total != vq.shape(0)) fail("window sizes do not add up to the video tokens");
    // Empty windowSizes was rejected above, so the divisor is not zero. An exact division gives
    // the text rows per window.
    if (tq.shape(0) % int(windowSizes.size()) != 0)
        fail("text rows are not a whole number per window");
}

}  // namespace

// Makes one attention call per window and returns the same layout as the CPU kernel: all video
// rows in window order, then L text rows averaged over the windows.
mx::array windowAttentionPlain(const mx::array& vq, const mx::array& vk, const mx::array& vv,
                               const mx::array& tq, const mx::array& tk, const mx::array& tv,
                               const std::vector<int>& windowSizes, float scale) {
    checkWindowShapes(vq, vk, vv, tq, tk, tv, windowSizes);
    const int nW = int(windowSizes.size());
    const int L = tq.shape(0) / nW, width = vq.shape(1) * vq.shape(2);
    // [n, H, Dh] rows [begin, end) of a video array followed by a text array -> [1, H, n, Dh]
    auto joined = [](const mx::array& v, int v0, int v1, const mx::array& t, int t0, int t1) {
        const mx::array vs = mx::slice(v, {v0, 0, 0}, {v1, v.shape(1), v.shape(2)});
        const mx::array ts = mx::slice(t, {t0, 0, 0}, {t1, t.shape(1), t.shape(2)});
        return mx::transpose(mx::expand_dims(mx::concatenate({vs, ts}, 0), 0), {0, 2, 1, 3});
    };
    std::vector<mx::array> vidOut, txtOut;
    int offset = 0;
    for (int w = 0; w < nW; ++w) {
        const int Pw = windowSizes[std::size_t(w)];
        const mx::array q = joined(vq, offset, offset + Pw, tq, w * L, w * L + L);
        const mx::array k = joined(vk, offset, offset + Pw, tk, w * L, w * L + L);
        const mx::array v = joined(vv, offset, offset + Pw, tv, w * L, w * L + L);
        mx::array a = mx::fast::scaled_dot_product_attention(q, k, v, scale);  // [1, H, Pw+L, Dh]
        // Brings the rows back in front of the heads, [1, Pw+L, H, Dh], so that the reshape joins
        // the heads of one row and does not mix rows.
        a = mx::reshape(mx::transpose(a, {0, 2, 1, 3}), {Pw + L, width});
        vidOut.push_back(mx::slice(a, {0, 0}, {Pw, width}));
        txtOut.push_back(mx::slice(a, {Pw, 0}, {Pw + L, width}));
        offset += Pw;
    }
    // Stacking gives [nW, L, width], and the mean over the first axis leaves [L, width].
    return mx::concatenate({mx::concatenate(vidOut, 0), mx::mean(mx::stack(txtOut, 0), 0)}, 0);
}

mx::array windowAttention(const mx::array& vq, const mx::array& vk, const mx::array& vv,
                          const mx::array& tq, const mx::array& tk, const mx::array& tv,
                          const std::vector<int>& windowSizes, float scale) {
    // vq, vk, vv: [Nv, H, Dh]; tq, tk, tv: [nW * L, H, Dh] -> [Nv + L, H * Dh]
    checkWindowShapes(vq, vk, vv, tq, tk, tv, windowSizes);
    // The common type of all six inputs decides which route is taken and which type is returned.
    mx::Dtype type = vq.dtype();
    for (const auto* a : {&vk, &vv, &tq, &tk, &tv}) type = mx::promote_types(type, a->dtype());
    // The kernel runs on the CPU in float32 only, so other devices and non-floating types use
    // MLX's own operations.
    if (mx::default_device() != mx::Device::cpu || !mx::issubdtype(type, mx::floating))
        return windowAttentionPlain(vq, vk, vv, tq, tk, tv, windowSizes, scale);
    const int nW = int(windowSizes.size());
    WindowGeometry g{windowSizes, {}, tq.shape(0) / nW, vq.shape(1), vq.shape(2), scale};
    int offset = 0;
    // exchange returns the old offset while storing the new one: sizes {3, 2} push 0 and 3 and
    // leave offset at 5.
    for (int s : windowSizes) g.offsets.push_back(std::exchange(offset, offset + s));
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    auto f32 = [&](const mx::array& a) {
        // The kernel indexes raw pointers, so strided or broadcast views must become dense first;
        // false rules out column-major layout.
        return mx::contiguous(mx::astype(a, mx::float32, stream), false, stream);
    };
    // Has to be computed before g is moved into the kernel below.
    const mx::Shape shape{vq.shape(0) + g.text, g.heads * g.headDim};
    const mx::array out =
        mx::array(shape, mx::float32, std::make_shared<CpuWindowAttention>(stream, std::move(g)),
                  {f32(vq), f32(vk), f32(vv), f32(tq), f32(tk), f32(tv)});
    return type == mx::float32 ? out : mx::astype(out, type);
}

// Inserts a head axis of size 1, which MLX's attention function expects, and removes it from the
// result.
mx::array attentionPlain(const mx::array& q, const mx::array& k, const mx::array& v, float scale) {
    auto head = [](const mx::array& a) { return mx::expand_dims(a, 1); };  // [N, 1, L, C]
    return mx::squeeze(mx::fast::scaled_dot_product_attention(head(q), head(k), head(v), scale), 1);
}

// Single-head attention within each of the N sequences. All three inputs must have the same shape,
// so there are as many keys as queries.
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
        // As in windowAttention, runAttention needs dense row-major data behind its raw pointers.
        return mx::contiguous(mx::astype(a, mx::float32, stream), false, stream);
    };
    const mx::array out =
        mx::array(q.shape(), mx::float32, std::make_shared<CpuAttention>(stream, scale),
                  {f32(q), f32(k), f32(v)});
    // Half-precision inputs are thus calculated in float32 and rounded back once, at the end.
    return type == mx::float32 ? out : mx::astype(out, type);
}

}  // namespace vantremo::nn
