// The restoration model's configuration: the two presets and the overrides a weights folder may
// carry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vantremo {

struct SeedVR2Config {
    std::int64_t vidInChannels = 33;  // 16 noise + 17 condition
    std::int64_t vidOutChannels = 16;
    std::int64_t vidDim = 2560;
    std::int64_t txtInDim = 5120;
    std::int64_t heads = 20;
    std::int64_t headDim = 128;
    std::int64_t expandRatio = 4;
    bool ropeOnText = true;
    float normEps = 1e-5f;
    std::array<std::int64_t, 3> patchSize = {1, 2, 2};  // t, h, w
    std::int64_t numLayers = 32;
    std::int64_t mmLayers = 10;  // leading blocks with separate video and text weights
    std::int64_t ropeDim = 128;
    std::array<std::int64_t, 3> window = {4, 3, 3};  // t, h, w

    static const SeedVR2Config r3B;
    static const SeedVR2Config r7B;

    // Applies "vid_dim", "heads", "num_layers", "mm_layers", "rope_dim" and "rope_on_text"
    // (non-zero is true); other keys are ignored.
    void apply(const std::map<std::string, std::int64_t>& overrides);

    bool operator==(const SeedVR2Config&) const = default;
};

struct SeedVR2Quantization {
    std::int64_t bits = 8;
    std::int64_t groupSize = 64;
    bool operator==(const SeedVR2Quantization&) const = default;
};

// What a weights folder's config.json says: the configuration (a preset, with the overrides
// applied) and the quantisation of the transformer's dense layers, if any.
struct SeedVR2FolderConfig {
    SeedVR2Config config;
    std::optional<SeedVR2Quantization> quantization;
};

// Reads the text of config.json. Members of the wrong type are ignored, as is a top level that
// is no object. Throws nlohmann::json::parse_error for text that is not JSON, and
// std::invalid_argument ("config.json: heads is 0, expected 1 to 512") for values no model can be
// built with, a number beyond the double range among them: config.json comes from the network,
// and sizes allocations.
SeedVR2FolderConfig parseFolderConfig(std::string_view text);

// Keyed coding under the field names ("vidInChannels" ... "window"). Decoding needs all 14 keys
// with values of the field's type and throws std::invalid_argument naming the first bad key.
void to_json(nlohmann::json& json, const SeedVR2Config& config);
void from_json(const nlohmann::json& json, SeedVR2Config& config);

}  // namespace vantremo
