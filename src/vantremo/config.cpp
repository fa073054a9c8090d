#include "vantremo/config.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantremo {

const SeedVR2Config SeedVR2Config::r3B = {};

const SeedVR2Config SeedVR2Config::r7B = [] {
    SeedVR2Config c;
    c.vidDim = 3072;
    c.heads = 24;
    c.ropeOnText = false;
    c.numLayers = 36;
    c.mmLayers = 36;
    c.ropeDim = 64;
    return c;
}();

void SeedVR2Config::apply(const std::map<std::string, std::int64_t>& overrides) {
    auto take = [&](const char* key, std::int64_t& field) {
        if (const auto it = overrides.find(key); it != overrides.end()) field = it->second;
    };
    take("vid_dim", vidDim);
    take("heads", heads);
    take("num_layers", numLayers);
    take("mm_layers", mmLayers);
    take("rope_dim", ropeDim);
    if (const auto it = overrides.find("rope_on_text"); it != overrides.end())
        ropeOnText = it->second != 0;
}

void to_json(nlohmann::json& json, const SeedVR2Config& c) {
    json = nlohmann::json{{"vidInChannels", c.vidInChannels},
                          {"vidOutChannels", c.vidOutChannels},
                          {"vidDim", c.vidDim},
                          {"txtInDim", c.txtInDim},
                          {"heads", c.heads},
                          {"headDim", c.headDim},
                          {"expandRatio", c.expandRatio},
                          {"ropeOnText", c.ropeOnText},
                          {"normEps", c.normEps},
                          {"patchSize", c.patchSize},
                          {"numLayers", c.numLayers},
                          {"mmLayers", c.mmLayers},
                          {"ropeDim", c.ropeDim},
                          {"window", c.window}};
}

namespace {

[[noreturn]] void badKey(const char* key, const char* expected) {
    throw std::invalid_argument(std::string("[SeedVR2Config] key \"") + key + "\": expected " +
                                expected);
}

const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) throw std::invalid_argument("[SeedVR2Config] expected a JSON object");
    const auto it = json.find(key);
    if (it == json.end()) badKey(key, "a value, found none");
    return *it;
}

bool isInteger(const nlohmann::json& value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

void decode(const nlohmann::json& json, const char* key, std::int64_t& field) {
    const auto& value = member(json, key);
    if (!isInteger(value)) badKey(key, "an integer");
    field = value.get<std::int64_t>();
}

void decode(const nlohmann::json& json, const char* key, bool& field) {
    const auto& value = member(json, key);
    if (!value.is_boolean()) badKey(key, "a Boolean");
    field = value.get<bool>();
}

void decode(const nlohmann::json& json, const char* key, float& field) {
    const auto& value = member(json, key);
    if (!value.is_number()) badKey(key, "a number");
    field = value.get<float>();
}

void decode(const nlohmann::json& json, const char* key, std::array<std::int64_t, 3>& field) {
    const auto& value = member(json, key);
    if (!value.is_array() || value.size() != 3) badKey(key, "an array of three integers");
    for (std::size_t i = 0; i < 3; ++i) {
        if (!isInteger(value[i])) badKey(key, "an array of three integers");
        field[i] = value[i].get<std::int64_t>();
    }
}

}  // namespace

void from_json(const nlohmann::json& json, SeedVR2Config& config) {
    SeedVR2Config c;
    decode(json, "vidInChannels", c.vidInChannels);
    decode(json, "vidOutChannels", c.vidOutChannels);
    decode(json, "vidDim", c.vidDim);
    decode(json, "txtInDim", c.txtInDim);
    decode(json, "heads", c.heads);
    decode(json, "headDim", c.headDim);
    decode(json, "expandRatio", c.expandRatio);
    decode(json, "ropeOnText", c.ropeOnText);
    decode(json, "normEps", c.normEps);
    decode(json, "patchSize", c.patchSize);
    decode(json, "numLayers", c.numLayers);
    decode(json, "mmLayers", c.mmLayers);
    decode(json, "ropeDim", c.ropeDim);
    decode(json, "window", c.window);
    config = c;
}

}  // namespace vantremo
