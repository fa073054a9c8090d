// Writes a full-size r3B weights folder with random values in the real formats (transformer
// stored 8-bit group-quantised, VAE and text embedding in bfloat16; about 4 GB), for measuring
// the Studio engine where the real weights cannot be downloaded. Run by hand, never by tests.
//
//   write_studio_weights <folder> [--group-size 64] [--text-tokens 58]
#include "vantremo/transformer.h"
#include "vantremo/vae.h"
#include "vantremo/weights.h"

#include <mlx/mlx.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace mx = mlx::core;
namespace nn = vantremo::nn;
namespace fs = std::filesystem;

namespace {

// A slice of one shared pool of normal values, shaped and scaled for the parameter: norm
// weights near 1, matrices scaled by their fan-in, other vectors small.
mx::array randomLike(const std::string& key, const mx::array& like, const mx::array& pool,
                     std::uint64_t& state, mx::Dtype type) {
    const int poolSize = int(pool.size());
    const int size = int(like.size());
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int offset = int((state >> 33) % std::uint64_t(poolSize - size + 1));
    const mx::array noise = mx::reshape(mx::slice(pool, {offset}, {offset + size}), like.shape());
    mx::array a = noise;
    if (key.find("norm") != std::string::npos || key.find("scale") != std::string::npos)
        a = mx::add(mx::multiply(noise, mx::array(0.1f)), mx::array(1.0f));
    else if (key.ends_with("freqs"))
        a = mx::abs(noise);
    else if (like.ndim() >= 2)
        a = mx::multiply(noise, mx::array(1.0f / std::sqrt(float(like.size() / like.shape(0)))));
    else
        a = mx::multiply(noise, mx::array(0.05f));
    return mx::astype(a, type);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--group-size 64] [--text-tokens 58]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    int groupSize = 64, textTokens = 58;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--group-size")) groupSize = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--text-tokens")) textTokens = std::atoi(argv[i + 1]);
    }
    fs::create_directories(folder);
    const auto t0 = std::chrono::steady_clock::now();

    const mx::array pool =
        mx::random::normal({1 << 26}, mx::float32, 0.0f, 1.0f, mx::random::key(1));
    mx::eval(pool);
    std::uint64_t state = 7;

    // The transformer: the quantised tree (lazy, never evaluated) gives every key and shape.
    // Packed words are random bits (uniform 8-bit values); scales and biases centre them at 0.
    {
        vantremo::SeedVR2Transformer tree(vantremo::SeedVR2Config::r3B);
        vantremo::SeedVR2Quant::quantizeTransformer(tree, groupSize, 8);
        std::unordered_map<std::string, mx::array> out;
        std::uint64_t seed = 100;
        for (const auto& [key, value] : tree.parameters()) {
            mx::array a = mx::array(0.0f);
            if (value.dtype() == mx::uint32) {
                a = mx::random::bits(value.shape(), 4, mx::random::key(++seed));
            } else if (key.ends_with(".scales")) {
                // Dequantised weights of about +-sqrt(3 / fan-in): 255 steps over that span.
                const float fanIn = float(value.shape(1)) * float(groupSize);
                a = mx::full(value.shape(), 2.0f * std::sqrt(3.0f / fanIn) / 255.0f, mx::bfloat16);
            } else if (key.ends_with(".biases")) {
                const float fanIn = float(value.shape(1)) * float(groupSize);
                a = mx::full(value.shape(), -std::sqrt(3.0f / fanIn), mx::bfloat16);
            } else {
                a = randomLike(key, value, pool, state, mx::bfloat16);
            }
            mx::eval(a);
            out.insert({key, a});
        }
        mx::save_safetensors((folder / "transformer.safetensors").string(), out);
        std::printf("transformer.safetensors: %zu tensors, %.1f s\n", out.size(), seconds(t0));
    }
    mx::clear_cache();
    {
        vantremo::SeedVR2VAE tree;
        std::unordered_map<std::string, mx::array> out;
        for (const auto& [key, value] : tree.parameters()) {
            mx::array a = randomLike(key, value, pool, state, mx::bfloat16);
            mx::eval(a);
            out.insert({key, a});
        }
        mx::save_safetensors((folder / "vae.safetensors").string(), out);
        std::printf("vae.safetensors: %zu tensors, %.1f s\n", out.size(), seconds(t0));
    }
    mx::save_safetensors(
        (folder / "pos_emb.safetensors").string(),
        {{"embedding", mx::astype(mx::random::normal({textTokens, 5120}, mx::float32, 0.0f, 1.0f,
                                                     mx::random::key(3)),
                                  mx::bfloat16)}});
    std::ofstream(folder / "config.json")
        << "{\"variant\": \"seedvr2-3b\", \"quantization\": {\"bits\": 8, \"group_size\": "
        << groupSize << "}}\n";

    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    std::printf("%s: %.2f GB in %.1f s\n", folder.c_str(), double(total) / 1e9, seconds(t0));
    return 0;
}
