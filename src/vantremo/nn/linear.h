// Dense layers: the float one and its group-wise quantised form.
#pragma once

#include "vantremo/nn/module.h"

namespace vantremo::nn {

// A dense layer as its callers see it: [..., in] -> [..., out].
class Linear : public UnaryLayer {
public:
    virtual int inputDims() const = 0;
    virtual int outputDims() const = 0;
};

// "weight" [out, in] and, when present, "bias" [out]. Initial values are lazy zeros, so a tree
// of any size can be built and listed without allocating its weights.
class Dense : public Linear {
public:
    Dense(int inputDims, int outputDims, bool bias = true);
    mlx::core::array operator()(const mlx::core::array& x) const override;
    int inputDims() const override { return int(weight.shape(1)); }
    int outputDims() const override { return int(weight.shape(0)); }

    mlx::core::array weight;
    std::optional<mlx::core::array> bias;
};

// "weight" (packed unsigned 32-bit, [out, in x bits / 32]), "scales" and "biases"
// ([out, in / groupSize]) in MLX's affine mode, and an optional float "bias" [out].
class QuantizedDense : public Linear {
public:
    QuantizedDense(int inputDims, int outputDims, bool bias, int groupSize, int bits);
    // Quantises a dense layer's current weight (lazily).
    static std::unique_ptr<QuantizedDense> fromDense(const Dense& dense, int groupSize, int bits);

    // On the CPU the weight is dequantised just before a float matmul and dropped after (MLX's
    // CPU quantized_matmul is scalar); elsewhere, and in forwardPlain, quantized_matmul runs.
    mlx::core::array operator()(const mlx::core::array& x) const override;
    mlx::core::array forwardPlain(const mlx::core::array& x) const;
    mlx::core::array dequantizedWeight() const;  // [out, in] float32

    int inputDims() const override { return inputDims_; }
    int outputDims() const override { return int(weight.shape(0)); }
    int groupSize() const { return groupSize_; }
    int bits() const { return bits_; }

    mlx::core::array weight;
    mlx::core::array scales;
    mlx::core::array biases;
    std::optional<mlx::core::array> bias;

private:
    int inputDims_;
    int groupSize_;
    int bits_;
};

// MLX's affine dequantisation into float32 (scales and biases widened first, so no rounding
// through their type), threaded on the CPU for 2-, 4- and 8-bit weights; other bit widths take
// mlx::core::dequantize.
mlx::core::array dequantizeAffine(const mlx::core::array& weight, const mlx::core::array& scales,
                                  const mlx::core::array& biases, int groupSize, int bits);

// Replaces every Dense layer below root for which pick(path, layer) is true by its quantised form.
// Returns the number of layers quantised.
int quantizeLayers(Module& root, int groupSize, int bits,
                   const std::function<bool(const std::string& path, const Dense& layer)>& pick);

}  // namespace vantremo::nn
