/*
 * Stores a network's weights as a safetensors file and its architecture as a small JSON file. Each
 * convolution contributes a weight and a bias tensor, plus a slope tensor where it has slopes,
 * under keys from realSRTensorKey. The tensors are saved first, so a failure on the JSON leaves
 * the new tensor file in place.
 */
#include "instant_network/realsr_writer.h"

#include <mlx/io.h>
#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace velmora {

namespace fs = std::filesystem;
namespace mx = mlx::core;

void writeRealSRWeights(const RealSRWeights& weights, const fs::path& safetensors,
                        const fs::path& json) {
    // Filled with insert_or_assign because mx::array has no default constructor, which operator[]
    // would need.
    std::unordered_map<std::string, mx::array> tensors;
    for (std::size_t i = 0; i < weights.convolutions.size(); ++i) {
        const auto& c = weights.convolutions[i];
        tensors.insert_or_assign(realSRTensorKey(i, "weight"),
                                 mx::array(c.weight.data(), {c.out, c.in, RealSRWeights::kernel,
                                                             RealSRWeights::kernel}));
        tensors.insert_or_assign(realSRTensorKey(i, "bias"), mx::array(c.bias.data(), {c.out}));
        // readNcnnRealSR leaves the last convolution without slopes, so its key is left out.
        if (!c.slope.empty())
            tensors.insert_or_assign(realSRTensorKey(i, "slope"),
                                     mx::array(c.slope.data(), {c.out}));
    }
    mx::save_safetensors(safetensors.string(), tensors);

    const nlohmann::json architecture = {
        {"architecture", "conv3x3-prelu-pixelshuffle"},
        {"channels", weights.channels},
        {"features", weights.features},
        {"body_convolutions", weights.bodyConvolutions()},
        {"scale", weights.scale},
        {"residual", "nearest"},
    };
    std::ofstream out(json, std::ios::binary | std::ios::trunc);
    out << architecture.dump(2) << "\n";
    // Flushing pushes buffered text out before the test, so a failed open and a failed write both
    // show up here.
    if (!out.flush())
        throw std::runtime_error("[RealSRWriter] " + json.filename().string() +
                                 ": cannot be written");
}

}  // namespace velmora
