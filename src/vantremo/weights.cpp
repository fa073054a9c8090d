/*
 * Turns a weights folder into one object holding the parsed configuration, two tensor maps and the
 * positional embedding. The constructor handles config.json first, so a bad configuration stops it
 * before a tensor file is opened. The download factory obtains a folder and hands it to that
 * constructor. Quantisation is a separate step on a module tree.
 */
#include "vantremo/weights.h"

#include <mlx/mlx.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "vantremo/hub.h"
#include "vantremo/nn/linear.h"
#include "vantremo/safetensors_check.h"

namespace mx = mlx::core;

namespace vantremo {

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    // Cleared so that a code left by an earlier call is not reported; if the failed open sets
    // none, ENOENT stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno ? errno : ENOENT;
        throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return content.str();
}

nn::WeightMap loadTensorFile(const std::filesystem::path& path) {
    // The array library trusts the header's offsets and sizes: a cut file would load and read
    // zeros past its end. Whatever we load, downloaded or found in a cache, is checked first.
    checkSafetensorsFile(path);
    return mx::load_safetensors(path.string(), mx::Device(mx::Device::cpu)).first;
}

}  // namespace

// posEmb starts as a scalar because an MLX array has no default constructor.
SeedVR2Weights::SeedVR2Weights(const std::filesystem::path& directory) : posEmb(0.0f) {
    SeedVR2FolderConfig folder;
    // Only invalid_argument is translated; the system_error for an unreadable config.json passes
    // through unchanged.
    try {
        folder = parseFolderConfig(readWholeFile(directory / "config.json"));
    } catch (const std::invalid_argument& e) {
        throw WeightError::invalid(e.what());
    }
    config = folder.config;
    quantization = folder.quantization;

    transformer = loadTensorFile(directory / "transformer.safetensors");
    vae = loadTensorFile(directory / "vae.safetensors");
    const nn::WeightMap positional = loadTensorFile(directory / "pos_emb.safetensors");

    const auto embedding = positional.find("embedding");
    if (embedding == positional.end()) throw WeightError::missing("pos_emb.embedding");
    // An embedding stored as [L, D] gains a leading batch axis: [58, 8] becomes [1, 58, 8].
    posEmb =
        embedding->second.ndim() == 2 ? mx::expand_dims(embedding->second, 0) : embedding->second;
}

SeedVR2Weights SeedVR2Weights::from(const std::string& repoId, const std::string& revision) {
    return SeedVR2Weights(HFHub::snapshot(repoId, HFHub::seedvr2Files, revision));
}

namespace SeedVR2Quant {

void quantizeTransformer(nn::Module& transformer, int groupSize, int bits) {
    // Also keeps the remainder below from dividing by zero.
    if (groupSize < 1) return;
    nn::quantizeLayers(transformer, groupSize, bits,
                       [&](const std::string&, const nn::Dense& dense) {
                           // The last axis is the input width: with groupSize 64 a width of 2560
                           // qualifies, while 100 leaves 36 over.
                           return dense.weight.shape().back() % groupSize == 0;
                       });
}

}  // namespace SeedVR2Quant

}  // namespace vantremo
