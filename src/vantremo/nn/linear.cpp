/*
 * Applies a linear map with either a float weight or a packed quantised one, and turns the first
 * kind into the second. quantizeLayers walks a module tree and puts the result of
 * QuantizedDense::fromDense in the place of the chosen Dense layers. On the CPU a QuantizedDense
 * call goes through dequantizeAffine, which builds a lazy ThreadedDequantize node or falls back to
 * MLX; the node's eval_cpu later hands raw pointers to dequantizeRows. Constructors register
 * members by address, so a weight may be reassigned later and is still found by loading and
 * listing.
 */
#include "vantremo/nn/linear.h"

#include "vantremo/nn/cpu_kernel.h"
#include "vantremo/parallel.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// Affine dequantisation of packed 2-, 4- or 8-bit weights into float32 rows, split over the
// cores: w[o, i] = scale[o, i / g] * q[o, i] + bias[o, i / g].
void dequantizeRows(const std::uint32_t* packed, const float* scales, const float* biases,
                    float* out, int rows, int columns, int groupSize, int bits) {
    // Values are packed from the low bits up. With 4 bits a word holds 8 values and the mask is
    // 15, so column 10 sits in word 1, shifted down by 8.
    const int perWord = 32 / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    const int groups = columns / groupSize;
    auto work = [&](int from, int to) {
        for (int o = from; o < to; ++o) {
            // A row starts on a word boundary, so columns must be a multiple of perWord. The
            // size_t casts keep the offsets from overflowing int on large weights.
            const std::uint32_t* q = packed + std::size_t(o) * (columns / perWord);
            const float* s = scales + std::size_t(o) * groups;
            const float* b = biases + std::size_t(o) * groups;
            float* dst = out + std::size_t(o) * columns;
            for (int g = 0; g < groups; ++g) {
                const float scale = s[g], bias = b[g];
                const int first = g * groupSize;
                for (int i = first; i < first + groupSize; ++i)
                    dst[i] =
                        scale * float((q[i / perWord] >> ((i % perWord) * bits)) & mask) + bias;
            }
        }
    };
    // Below 262144 elements the work stays on the calling thread; a 512 x 512 weight is exactly at
    // the limit and is split. Rows write to disjoint parts of out, so the ranges need no locking.
    if (std::size_t(rows) * columns < (1u << 18)) return work(0, rows);
    parallelFor(std::size_t(rows), 1,
                [&](std::size_t begin, std::size_t end) { work(int(begin), int(end)); });
}

// A lazy MLX op whose CPU evaluation runs dequantizeRows on the stream's thread: MLX's own CPU
// dequantisation is a scalar loop on one core.
class ThreadedDequantize : public CpuKernel {
public:
    ThreadedDequantize(mx::Stream stream, int groupSize, int bits)
        : CpuKernel(stream, "dequantizeAffine"), groupSize_(groupSize), bits_(bits) {}

    // Inputs arrive in the order dequantizeAffine lists them: packed weight, scales, biases. The
    // pointers are plain offsets into row-major data, which holds because that function wraps the
    // three in mx::contiguous.
    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        const mx::array& w = inputs[0];
        const mx::array& s = inputs[1];
        const mx::array& b = inputs[2];
        // The task captures raw pointers and copies of the sizes rather than the arrays or this
        // object; keep travels with them so that the owners of the input data last as long as the
        // task.
        encoder.dispatch([packed = w.data<std::uint32_t>(), scales = s.data<float>(),
                          biases = b.data<float>(), dst = out.data<float>(),
                          rows = int(out.shape(0)), columns = int(out.shape(1)), g = groupSize_,
                          bits = bits_, keep = dataOwners(inputs)]() {
            dequantizeRows(packed, scales, biases, dst, rows, columns, g, bits);
        });
    }

    const char* name() const override { return "ThreadedDequantize"; }

    // The cast is unchecked, so other must be a ThreadedDequantize too. Group size and bits are
    // the whole state that shapes the result, hence both have to match; a new field that affects
    // the output must be compared here as well.
    bool is_equivalent(const mx::Primitive& other) const override {
        const auto& o = static_cast<const ThreadedDequantize&>(other);
        return groupSize_ == o.groupSize_ && bits_ == o.bits_;
    }

private:
    int groupSize_, bits_;
};

}  // namespace

// The tests run left to right: bits is checked before 32 / bits is evaluated, and the ranks before
// shape(1) is read. The last one makes both inputs agree on the width: 192 words of 4-bit values
// give 192 * 8 = 1536 columns, matching 24 groups of 64.
mx::array dequantizeAffine(const mx::array& weight, const mx::array& scales,
                           const mx::array& biases, int groupSize, int bits) {
    // weight: [out, in * bits / 32] uint32, scales and biases: [out, in / g] -> [out, in] float32
    const bool fast =
        (bits == 2 || bits == 4 || bits == 8) && weight.dtype() == mx::uint32 &&
        weight.ndim() == 2 && scales.ndim() == 2 && scales.shape() == biases.shape() &&
        scales.shape(0) == weight.shape(0) &&
        std::int64_t(scales.shape(1)) * groupSize == std::int64_t(weight.shape(1)) * (32 / bits);
    if (!fast)
        return mx::dequantize(weight, mx::astype(scales, mx::float32),
                              mx::astype(biases, mx::float32), groupSize, bits, "affine");
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    const int columns = weight.shape(1) * (32 / bits);
    // Nothing is computed here; the node runs when the result is evaluated. The kernel reads
    // float32 scales and biases without strides, so they are cast first and then made
    // row-contiguous.
    return mx::array({weight.shape(0), columns}, mx::float32,
                     std::make_shared<ThreadedDequantize>(stream, groupSize, bits),
                     {mx::contiguous(weight, false, stream),
                      mx::contiguous(mx::astype(scales, mx::float32, stream), false, stream),
                      mx::contiguous(mx::astype(biases, mx::float32, stream), false, stream)});
}

Dense::Dense(int inputDims, int outputDims, bool hasBias)
    : weight(mx::zeros({outputDims, inputDims})) {
    // The optional is registered even when it is empty. Walks over the tree skip it while it has
    // no value, so a layer without bias lists just its weight.
    if (hasBias) bias = mx::zeros({outputDims});
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

mx::array Dense::operator()(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    if (bias) return mx::addmm(*bias, x, mx::transpose(weight));
    return mx::matmul(x, mx::transpose(weight));
}

// The weight's second dimension counts words, not inputs, which is why the input width is kept
// separately. For 96 inputs in groups of 32 at 4 bits, a row takes 96 * 4 / 32 = 12 words and 3
// scales.
QuantizedDense::QuantizedDense(int inputDims, int outputDims, bool hasBias, int groupSize, int bits)
    : weight(mx::zeros({outputDims, inputDims * bits / 32}, mx::uint32)),
      scales(mx::zeros({outputDims, inputDims / groupSize})),
      biases(mx::zeros({outputDims, inputDims / groupSize})),
      inputDims_(inputDims),
      groupSize_(groupSize),
      bits_(bits) {
    // Both conditions are needed: 100 inputs split into groups of 50, but at 2 bits they fill 200
    // bits, which is not a whole number of 32-bit words.
    if (inputDims % groupSize != 0 || (inputDims * bits) % 32 != 0)
        throw std::invalid_argument("QuantizedDense: input width " + std::to_string(inputDims) +
                                    " does not split into groups of " + std::to_string(groupSize));
    if (hasBias) bias = mx::zeros({outputDims});
    registerParameter("weight", weight);
    registerParameter("scales", scales);
    registerParameter("biases", biases);
    registerParameter("bias", bias);
}

std::unique_ptr<QuantizedDense> QuantizedDense::fromDense(const Dense& dense, int groupSize,
                                                          int bits) {
    auto layer = std::make_unique<QuantizedDense>(dense.inputDims(), dense.outputDims(),
                                                  dense.bias.has_value(), groupSize, bits);
    // mx::quantize returns the packed weight, the scales and the biases in this order. Assigning
    // them replaces the constructor's zeros while the registered addresses stay valid.
    auto parts = mx::quantize(dense.weight, groupSize, bits, "affine");
    layer->weight = parts.at(0);
    layer->scales = parts.at(1);
    layer->biases = parts.at(2);
    if (dense.bias) layer->bias = *dense.bias;
    return layer;
}

mx::array QuantizedDense::dequantizedWeight() const {
    return mx::dequantize(weight, scales, biases, groupSize_, bits_, "affine");
}

// The true argument asks for the product with the transposed weight, since it is stored as [out,
// in].
mx::array QuantizedDense::forwardPlain(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    mx::array y =
        mx::quantized_matmul(x, weight, scales, biases, true, groupSize_, bits_, "affine");
    return bias ? mx::add(y, *bias) : y;
}

mx::array QuantizedDense::operator()(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    if (mx::default_device() != mx::Device::cpu) return forwardPlain(x);
    // The cast back to the type of x keeps a bfloat16 input from being promoted to float32 by the
    // matmul.
    const mx::array w =
        mx::astype(dequantizeAffine(weight, scales, biases, groupSize_, bits_), x.dtype());
    if (bias) return mx::addmm(*bias, x, mx::transpose(w));
    return mx::matmul(x, mx::transpose(w));
}

int quantizeLayers(Module& root, int groupSize, int bits,
                   const std::function<bool(const std::string&, const Dense&)>& pick) {
    // Returning null keeps a layer and lets the walk go on below it. The cast matches Dense but
    // not QuantizedDense, so a second call leaves quantised layers alone. A slot typed as Dense
    // refuses the replacement and is not counted. fromDense throws on a width that does not
    // divide, and layers replaced before that stay replaced, so pick should filter such widths
    // out.
    return root.replaceLayers(
        [&](const std::string& path, Module& layer) -> std::unique_ptr<Module> {
            const auto* dense = dynamic_cast<const Dense*>(&layer);
            if (!dense || !pick(path, *dense)) return nullptr;
            return QuantizedDense::fromDense(*dense, groupSize, bits);
        });
}

}  // namespace vantremo::nn
