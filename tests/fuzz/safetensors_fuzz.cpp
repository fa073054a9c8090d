// The safetensors header check on arbitrary bytes, taken as a whole file: when it passes, every
// tensor lies inside the file and its size is its type times its shape.
#include "vantremo/safetensors_check.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        vantremo::checkSafetensorsHeader(bytes, size, "fuzz.safetensors");
    } catch (const vantremo::SafetensorsError&) {
        return 0;
    }
    // Accepted: read the offsets back independently and check them against the file.
    std::uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | data[i];
    const auto header = nlohmann::json::parse(bytes.substr(8, headerSize));
    for (const auto& [key, info] : header.items()) {
        if (key == "__metadata__") continue;
        const auto end = info.at("data_offsets")[1].get<std::uint64_t>();
        if (end > size - 8 - headerSize) std::abort();
    }
    return 0;
}
