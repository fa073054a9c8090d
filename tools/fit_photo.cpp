// Writes a copy of an image scaled so that its longer side has the given number of pixels, as a
// PNG file: small inputs for the verification walk in CI.
//
//     fit_photo <input image> <output.png> <longer side>

#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"

#include <cstdio>
#include <cstdlib>

using namespace velmora;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fit_photo <input image> <output.png> <longer side>\n");
        return 2;
    }
    const int side = std::atoi(argv[3]);
    const auto original = loadOriented(argv[1]);
    const auto flattened = original ? flattenOnWhite(*original) : std::nullopt;
    const auto fitted = flattened && side > 0 ? lanczosFit(*flattened, side) : std::nullopt;
    if (!fitted) {
        std::fprintf(stderr, "fit_photo: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!writeImage(*fitted, argv[2], OutputFormat::png)) {
        std::fprintf(stderr, "fit_photo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
