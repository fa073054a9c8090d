// Reading a compact super-resolution network from an ncnn model (.param text and .bin weights).
#pragma once

#include "velmora/core/engines/instant/realsr_network.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// Thrown for a model that is not the conv/PReLU/pixel-shuffle network we run, or is damaged;
// the message names the file, the line or layer, and what was found.
class NcnnModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts exactly: Input, an optional Split, Convolution 3x3 (stride 1, pad 1, bias) each
// followed by PReLU except the last, PixelShuffle, a nearest Interp of the input by the same
// factor, and a BinaryOp add of the two. Weights may be float32 or float16.
RealSRWeights readNcnnRealSR(const std::filesystem::path& param, const std::filesystem::path& bin);

// The same from the two files' contents; the paths only name the files in messages.
RealSRWeights readNcnnRealSR(std::string_view paramText, std::string binBytes,
                             const std::filesystem::path& param, const std::filesystem::path& bin);

}  // namespace velmora
