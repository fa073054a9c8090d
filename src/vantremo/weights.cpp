#include "vantremo/weights.h"

#include <mlx/mlx.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vantremo/hub.h"
#include "vantremo/nn/linear.h"

namespace mx = mlx::core;

namespace vantremo {

namespace {

using nlohmann::json;

// Upper bounds for values that size the transformer: well above both presets, low enough that a
// hostile config.json cannot ask for an allocation that brings the machine down.
constexpr std::int64_t maxWidth = 16384;
constexpr std::int64_t maxHeads = 512;
constexpr std::int64_t maxLayers = 256;

std::string readWholeFile(const std::filesystem::path& path) {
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

// An integer as the JSON reader sees one: no fraction, no Boolean, within 64 bits.
std::optional<std::int64_t> integerValue(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::map<std::string, std::int64_t>> integerObject(const json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> out;
    for (const auto& [key, member] : value.items()) {
        const auto number = integerValue(member);
        if (!number) return std::nullopt;
        out[key] = *number;
    }
    return out;
}

void requireRange(const char* key, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
        throw WeightError::invalid("config.json: " + std::string(key) + " is " +
                                   std::to_string(value) + ", expected " + std::to_string(low) +
                                   " to " + std::to_string(high));
}

// config.json comes from the network: its values must describe a model that can be built before
// anything is sized by them.
void checkFolderConfig(const SeedVR2Config& c, const std::optional<SeedVR2Quantization>& q) {
    requireRange("vid_dim", c.vidDim, 1, maxWidth);
    requireRange("heads", c.heads, 1, maxHeads);
    if (c.vidDim % c.heads != 0)
        throw WeightError::invalid("config.json: heads " + std::to_string(c.heads) +
                                   " does not divide vid_dim " + std::to_string(c.vidDim));
    requireRange("num_layers", c.numLayers, 1, maxLayers);
    requireRange("mm_layers", c.mmLayers, 0, maxLayers);
    // The rotary embedding turns 2 * floor(rope_dim / 6) channels on each of three axes of a head.
    requireRange("rope_dim", c.ropeDim, 1, c.headDim);
    if (!q) return;
    if (q->bits < 2 || q->bits > 8 || q->bits == 7)
        throw WeightError::invalid("config.json: quantization bits is " + std::to_string(q->bits) +
                                   ", expected 2, 3, 4, 5, 6 or 8");
    if (q->groupSize != 32 && q->groupSize != 64 && q->groupSize != 128)
        throw WeightError::invalid("config.json: quantization group_size is " +
                                   std::to_string(q->groupSize) + ", expected 32, 64 or 128");
}

nn::WeightMap loadTensorFile(const std::filesystem::path& path) {
    return mx::load_safetensors(path.string(), mx::Device(mx::Device::cpu)).first;
}

}  // namespace

SeedVR2Weights::SeedVR2Weights(const std::filesystem::path& directory) : posEmb(0.0f) {
    json root = json::parse(readWholeFile(directory / "config.json"));
    if (!root.is_object()) root = json::object();

    config = SeedVR2Config::r3B;
    if (const auto it = root.find("variant");
        it != root.end() && it->is_string() &&
        it->get<std::string>().find("7b") != std::string::npos)
        config = SeedVR2Config::r7B;

    if (const auto it = root.find("transformer_overrides"); it != root.end())
        if (const auto overrides = integerObject(*it)) config.apply(*overrides);

    if (const auto it = root.find("quantization"); it != root.end() && it->is_object()) {
        const auto bits = it->contains("bits") ? integerValue(it->at("bits")) : std::nullopt;
        const auto group =
            it->contains("group_size") ? integerValue(it->at("group_size")) : std::nullopt;
        if (bits && group) quantization = SeedVR2Quantization{*bits, *group};
    }
    checkFolderConfig(config, quantization);

    transformer = loadTensorFile(directory / "transformer.safetensors");
    vae = loadTensorFile(directory / "vae.safetensors");
    const nn::WeightMap positional = loadTensorFile(directory / "pos_emb.safetensors");

    const auto embedding = positional.find("embedding");
    if (embedding == positional.end()) throw WeightError::missing("pos_emb.embedding");
    posEmb =
        embedding->second.ndim() == 2 ? mx::expand_dims(embedding->second, 0) : embedding->second;
}

SeedVR2Weights SeedVR2Weights::from(const std::string& repoId, const std::string& revision) {
    return SeedVR2Weights(HFHub::snapshot(repoId, HFHub::seedvr2Files, revision));
}

namespace SeedVR2Quant {

void quantizeTransformer(nn::Module& transformer, int groupSize, int bits) {
    if (groupSize < 1) return;
    nn::quantizeLayers(transformer, groupSize, bits,
                       [&](const std::string&, const nn::Dense& dense) {
                           return dense.weight.shape().back() % groupSize == 0;
                       });
}

}  // namespace SeedVR2Quant

}  // namespace vantremo
