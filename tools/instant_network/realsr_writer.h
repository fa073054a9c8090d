// Writing the Instant network's weights into the resource bundle's two files.
#pragma once

#include "velmora/core/engines/instant/realsr_network.h"

#include <filesystem>

namespace velmora {

// Writes the weights as realSRTensorKey tensors plus the architecture JSON that
// readRealSRWeights reads back; throws std::runtime_error when a file cannot be written.
void writeRealSRWeights(const RealSRWeights& weights, const std::filesystem::path& safetensors,
                        const std::filesystem::path& json);

}  // namespace velmora
