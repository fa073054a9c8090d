// The weights folder's config.json on arbitrary text: a configuration the model can be built
// with, or one of the two documented errors.
#include "vantremo/config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto folder =
            vantremo::parseFolderConfig({reinterpret_cast<const char*>(data), size});
        const auto& c = folder.config;
        if (c.vidDim < 1 || c.heads < 1 || c.vidDim % c.heads != 0 || c.numLayers < 1 ||
            c.mmLayers < 0 || c.ropeDim < 1 || c.ropeDim > c.headDim)
            std::abort();
    } catch (const nlohmann::json::parse_error&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
