// The ncnn reader on arbitrary input: the .param text, a NUL byte, then the .bin bytes.
#include "instant_network/ncnn_model.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view param = input.substr(0, split);
    const std::string bin(split == std::string_view::npos ? std::string_view{}
                                                          : input.substr(split + 1));
    try {
        const auto weights = velmora::readNcnnRealSR(param, bin, "fuzz.param", "fuzz.bin");
        // Every weight came from the file: four bytes a value at most, two at least.
        std::size_t values = 0;
        for (const auto& c : weights.convolutions)
            values += c.weight.size() + c.bias.size() + c.slope.size();
        if (values * 2 > bin.size()) std::abort();
    } catch (const velmora::NcnnModelError&) {
    }
    return 0;
}
