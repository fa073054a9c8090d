// Converts the Instant network from its ncnn files into the resource bundle's weight file and
// architecture JSON.
//
//   convert_instant_network <model.param> <model.bin> <bundle folder>
#include "instant_network/ncnn_model.h"
#include "instant_network/realsr_writer.h"
#include "velmora/core/engines/instant/realsr_network.h"

#include <cstdio>
#include <exception>
#include <filesystem>

// Reads the whole network before touching the bundle folder, so a model that cannot be read leaves
// no new folder behind. Exit status 2 means wrong arguments and 1 a failed conversion, with the
// reason on stderr.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <model.param> <model.bin> <bundle folder>\n", argv[0]);
        return 2;
    }
    try {
        const velmora::RealSRWeights weights = velmora::readNcnnRealSR(argv[1], argv[2]);
        const fs::path folder = argv[3];
        // Creates missing parent folders too and accepts a folder that already exists, so the tool
        // can be run again on the same bundle.
        fs::create_directories(folder);
        velmora::writeRealSRWeights(weights, folder / velmora::realSRWeightsFile,
                                    folder / velmora::realSRArchitectureFile);
        std::printf("convert_instant_network: %d convolutions, %d features, %dx\n",
                    int(weights.convolutions.size()), weights.features, weights.scale);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convert_instant_network: %s\n", e.what());
        return 1;
    }
}
