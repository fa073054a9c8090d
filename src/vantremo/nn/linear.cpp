#include "vantremo/nn/linear.h"

#include <stdexcept>

namespace vantremo::nn {

Dense::Dense(int inputDims, int outputDims, bool hasBias)
    : weight(mx::zeros({outputDims, inputDims})) {
    if (hasBias) bias = mx::zeros({outputDims});
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

mx::array Dense::operator()(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    if (bias) return mx::addmm(*bias, x, mx::transpose(weight));
    return mx::matmul(x, mx::transpose(weight));
}

QuantizedDense::QuantizedDense(int inputDims, int outputDims, bool hasBias, int groupSize, int bits)
    : weight(mx::zeros({outputDims, inputDims * bits / 32}, mx::uint32)),
      scales(mx::zeros({outputDims, inputDims / groupSize})),
      biases(mx::zeros({outputDims, inputDims / groupSize})),
      inputDims_(inputDims),
      groupSize_(groupSize),
      bits_(bits) {
    if (inputDims % groupSize != 0 || (inputDims * bits) % 32 != 0)
        throw std::invalid_argument("QuantizedDense: input width " + std::to_string(inputDims) +
                                    " does not split into groups of " + std::to_string(groupSize));
    if (hasBias) bias = mx::zeros({outputDims});
    registerParameter("weight", weight);
    registerParameter("scales", scales);
    registerParameter("biases", biases);
    registerParameter("bias", bias);
}

std::unique_ptr<QuantizedDense> QuantizedDense::fromDense(const Dense& dense, int groupSize, int bits) {
    auto layer = std::make_unique<QuantizedDense>(dense.inputDims(), dense.outputDims(),
                                                  dense.bias.has_value(), groupSize, bits);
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

mx::array QuantizedDense::forwardPlain(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    mx::array y = mx::quantized_matmul(x, weight, scales, biases, true, groupSize_, bits_, "affine");
    return bias ? mx::add(y, *bias) : y;
}

mx::array QuantizedDense::operator()(const mx::array& x) const {
    // x: [..., in] -> [..., out]
    if (mx::default_device() != mx::Device::cpu) return forwardPlain(x);
    const mx::array w = mx::astype(dequantizedWeight(), x.dtype());
    if (bias) return mx::addmm(*bias, x, mx::transpose(w));
    return mx::matmul(x, mx::transpose(w));
}

int quantizeLayers(Module& root, int groupSize, int bits,
                   const std::function<bool(const std::string&, const Dense&)>& pick) {
    return root.replaceLayers([&](const std::string& path, Module& layer) -> std::unique_ptr<Module> {
        const auto* dense = dynamic_cast<const Dense*>(&layer);
        if (!dense || !pick(path, *dense)) return nullptr;
        return QuantizedDense::fromDense(*dense, groupSize, bits);
    });
}

}  // namespace vantremo::nn
