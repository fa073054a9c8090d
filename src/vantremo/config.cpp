/*
 * Turns JSON into a SeedVR2Config along two separate paths. parseFolderConfig reads a weights
 * folder's config.json leniently: it picks a preset, lays the overrides over it and only then has
 * checkFolderConfig judge the result, so an unusable member falls back to the preset while a
 * readable but impossible value throws. to_json and from_json store and restore a whole
 * configuration strictly, without range checks. The paths use different key names, such as vid_dim
 * against vidDim.
 */
#include "vantremo/config.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantremo {

const SeedVR2Config SeedVR2Config::r3B = {};

// Starts from the member defaults, which are also the r3B preset, and changes six fields. headDim
// stays at 128, which still equals vidDim / heads: 3072 / 24 here, 2560 / 20 in r3B.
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

// Copies values without checking them; parseFolderConfig runs checkFolderConfig afterwards. A key
// that is absent leaves its field as it was.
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

namespace {

using nlohmann::json;

// Upper bounds for values that size the transformer: well above both presets, low enough that a
// hostile config.json cannot ask for an allocation that brings the machine down.
constexpr std::int64_t maxWidth = 16384;
constexpr std::int64_t maxHeads = 512;
constexpr std::int64_t maxLayers = 256;

// An integer as the JSON reader sees one: no fraction, no Boolean, within 64 bits.
std::optional<std::int64_t> integerValue(const json& value) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values.
    // Without the limit, 9223372036854775808 would wrap to a negative number. A literal such as
    // 3.0 is stored as floating point and gives nullopt.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// All or nothing: one member that is not an integer rejects the whole object. With {"heads": 16,
// "rope_on_text": true} the Boolean makes the result nullopt, and heads keeps its preset value
// too.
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

// Both bounds are inclusive.
void requireRange(const char* key, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
        throw std::invalid_argument("config.json: " + std::string(key) + " is " +
                                    std::to_string(value) + ", expected " + std::to_string(low) +
                                    " to " + std::to_string(high));
}

// config.json comes from the network: its values must describe a model that can be built before
// anything is sized by them.
void checkFolderConfig(const SeedVR2Config& c, const std::optional<SeedVR2Quantization>& q) {
    requireRange("vid_dim", c.vidDim, 1, maxWidth);
    requireRange("heads", c.heads, 1, maxHeads);
    // The range check on heads has to come first, since a zero would make this remainder
    // undefined.
    if (c.vidDim % c.heads != 0)
        throw std::invalid_argument("config.json: heads " + std::to_string(c.heads) +
                                    " does not divide vid_dim " + std::to_string(c.vidDim));
    requireRange("num_layers", c.numLayers, 1, maxLayers);
    // Zero is allowed here, unlike for num_layers: it means no leading blocks with separate
    // weights.
    requireRange("mm_layers", c.mmLayers, 0, maxLayers);
    // The rotary embedding turns 2 * floor(rope_dim / 6) channels on each of three axes of a head.
    requireRange("rope_dim", c.ropeDim, 1, c.headDim);
    if (!q) return;
    // The range test lets 7 through, so it is excluded by name.
    if (q->bits < 2 || q->bits > 8 || q->bits == 7)
        throw std::invalid_argument("config.json: quantization bits is " + std::to_string(q->bits) +
                                    ", expected 2, 3, 4, 5, 6 or 8");
    if (q->groupSize != 32 && q->groupSize != 64 && q->groupSize != 128)
        throw std::invalid_argument("config.json: quantization group_size is " +
                                    std::to_string(q->groupSize) + ", expected 32, 64 or 128");
}

}  // namespace

SeedVR2FolderConfig parseFolderConfig(std::string_view text) {
    json root;
    // Only out_of_range is translated; a parse_error for malformed text passes through to the
    // caller.
    try {
        root = json::parse(text);
    } catch (const json::out_of_range&) {
        // Well-formed JSON whose number has no double (1e999): a value no model can be built with.
        throw std::invalid_argument("config.json: a number is out of range");
    }
    // An empty object makes each lookup below miss, which leaves the r3B preset without
    // quantization.
    if (!root.is_object()) root = json::object();

    SeedVR2FolderConfig folder;
    SeedVR2Config& config = folder.config;
    config = SeedVR2Config::r3B;
    // A case-sensitive substring test: any variant text containing "7b" selects r7B, and
    // everything else keeps r3B. This must precede the overrides, because assigning the preset
    // replaces the whole configuration.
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
        // Both numbers must be readable integers. If either is missing or of another type,
        // quantization stays empty and the defaults of SeedVR2Quantization are not used to fill
        // the gap.
        if (bits && group) folder.quantization = SeedVR2Quantization{*bits, *group};
    }
    // Runs last so that it sees the preset and overrides combined. Overriding heads alone to 24 on
    // r3B fails here, as 2560 is not divisible by 24.
    checkFolderConfig(config, folder.quantization);
    return folder;
}

// The keys must stay in step with from_json, which requires each of them; a field added on one
// side only is lost or makes decoding throw.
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

// Returns a reference into json, so json must outlive its use. badKey does not return, which keeps
// the end iterator from being dereferenced.
const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) throw std::invalid_argument("[SeedVR2Config] expected a JSON object");
    const auto it = json.find(key);
    if (it == json.end()) badKey(key, "a value, found none");
    return *it;
}

// Applies the same 64-bit limit as integerValue, so the get<std::int64_t>() calls in the decoders
// cannot wrap.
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

// The type of the field picks the overload. Numbers are refused here, whereas the rope_on_text
// override in config.json has to be an integer.
void decode(const nlohmann::json& json, const char* key, bool& field) {
    const auto& value = member(json, key);
    if (!value.is_boolean()) badKey(key, "a Boolean");
    field = value.get<bool>();
}

// Accepts integers as well as fractions and narrows the value to float.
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
        // Elements are stored as they are checked, so a bad third element leaves the first two
        // already written; from_json keeps that from its caller by decoding into a local.
        field[i] = value[i].get<std::int64_t>();
    }
}

}  // namespace

void from_json(const nlohmann::json& json, SeedVR2Config& config) {
    // Decoding fills a local copy that is assigned only after the last key succeeds, so a throw
    // leaves the caller's config unchanged. The order of the calls decides which bad key is
    // reported.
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
