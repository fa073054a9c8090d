#include "vantremo/config.h"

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

}  // namespace vantremo
