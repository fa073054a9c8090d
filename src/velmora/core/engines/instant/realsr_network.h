// The Instant engine's network: a compact 4x super-resolution stack of 3x3 convolutions with
// PReLU, a pixel shuffle and a nearest-neighbour residual; its weight files and its oneDNN run.
#pragma once

#include <mlx/array.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

// The network's architecture and weights:
//   x -> conv(in -> features) -> PReLU -> [conv(features -> features) -> PReLU] x body
//     -> conv(features -> 3 * scale^2) -> pixel shuffle(scale) -> + nearest 4x of x
// Every convolution is 3x3, stride 1, zero padding 1, with a bias.
struct RealSRWeights {
    struct Convolution {
        int out = 0;
        int in = 0;
        std::vector<float> weight;  // [out, in, 3, 3]
        std::vector<float> bias;    // [out]
        std::vector<float> slope;   // [out] PReLU slopes; empty for the last convolution
    };
    static constexpr int kernel = 3;  // every convolution is kernel x kernel
    int channels = 3;
    int features = 64;
    int scale = 4;
    std::vector<Convolution> convolutions;  // body + 2

    int bodyConvolutions() const { return int(convolutions.size()) - 2; }
    // Multiply-adds x 2 of one forward over an h x w input.
    double flops(int height, int width) const;
};

// The resource names in the bundle.
inline constexpr const char* realSRWeightsFile = "VelmoraRealSRANE.safetensors";
inline constexpr const char* realSRArchitectureFile = "VelmoraRealSRANE.json";

// The weight file's tensor names: "convolutions.<index>.weight|bias|slope".
std::string realSRTensorKey(std::size_t index, const char* name);

// Reads the weights and their architecture JSON (written by the build's converter); throws
// std::runtime_error naming the file and the fault.
RealSRWeights readRealSRWeights(const std::filesystem::path& safetensors,
                                const std::filesystem::path& json);

// The plain path: the same network on MLX ops.
// x: [1, H, W, channels] in [0, 1] -> [1, scale*H, scale*W, channels]
mlx::core::array realSRForward(const RealSRWeights& weights, const mlx::core::array& x);

// How the network runs its convolutions: oneDNN's direct convolutions with PReLU after each, or
// Winograd F(4x4, 3x3) with bias and PReLU applied as each output tile is written.
enum class RealSRConvolution { oneDnn, winograd };

// Winograd where the CPU has AVX2 and FMA (faster there than oneDNN's direct convolutions),
// oneDNN elsewhere.
RealSRConvolution fastestRealSRConvolution();

// The network for one fixed tile size, its convolutions and their weights prepared once and
// reused; the pixel shuffle and residual are plain loops.
class RealSRNetwork {
public:
    // oneThread: the network is built for and runs on its caller's thread alone, so that several
    // networks can run tiles side by side; otherwise each convolution uses every core. Either
    // gives the same values for the same convolution.
    RealSRNetwork(const RealSRWeights& weights, int tile, bool oneThread = false,
                  RealSRConvolution convolution = fastestRealSRConvolution());
    // The same network for the same tile size on its prepared weights, shared rather than made
    // again (Winograd's transformed weights are four times the size of the network's own).
    RealSRNetwork(const RealSRNetwork& sibling, bool oneThread);
    ~RealSRNetwork();
    RealSRNetwork(const RealSRNetwork&) = delete;
    RealSRNetwork& operator=(const RealSRNetwork&) = delete;

    int tile() const { return tile_; }
    int scale() const { return scale_; }
    // lr: planar [channels, tile, tile] -> hr: planar [channels, scale*tile, scale*tile].
    // Calls from several threads take turns.
    void run(const float* lr, float* hr);

private:
    void allocateWinograd();
    void buildOneDnn();
    void runWinograd(const float* lr, float* hr);
    void runOneDnn(const float* lr, float* hr);
    // conv: the last layer's output, channel k of pixel (y, x) at
    // conv[k / B * blockStride + y * rowStride + x * B + k % B].
    void shuffle(const float* lr, const float* conv, std::size_t blockStride, std::size_t rowStride,
                 int B, float* hr) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    int tile_;
    int scale_;
    bool oneThread_;
    RealSRConvolution convolution_;
};

}  // namespace velmora
