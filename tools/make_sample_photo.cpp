// Makes one sample photo of the resource bundle: the source photograph scaled to a modest 1x
// size, and its 4x enlargement, both as JPEG files.
//
//     make_sample_photo <source image> <1x.jpg> <4x.jpg>

#include "velmora/core/engines/instant/coreml_upscaler.h"
#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Longer side of the 1x sample; its 4x image is 1920 pixels on the longer side.
constexpr double sampleSide = 480;

// The sample's 4x image, made by the Instant engine as the application would make it.
Image enlargeSampleFourTimes(const Image& image) {
    return CoreMLUpscaler::shared().upscale(image).image;
}

bool writeJpeg(const Image& image, const fs::path& file) {
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    return writeImage(image, file, OutputFormat::jpeg);
}

int fail(const char* what, const fs::path& file) {
    std::fprintf(stderr, "make_sample_photo: %s: %s\n", what, file.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: make_sample_photo <source image> <1x.jpg> <4x.jpg>\n", stderr);
        return 2;
    }
    const fs::path source = argv[1], oneX = argv[2], fourX = argv[3];

    const std::optional<Image> photo = loadOriented(source);
    if (!photo) return fail("cannot read", source);
    std::optional<Image> small = lanczosFit(*photo, sampleSide);
    if (small) small = flattenOnWhite(*small);
    if (!small) return fail("cannot scale", source);

    Image large;
    try {
        large = enlargeSampleFourTimes(*small);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_sample_photo: %s: %s\n", source.c_str(), error.what());
        return 1;
    }
    if (large.width != 4 * small->width || large.height != 4 * small->height)
        return fail("4x image has the wrong size for", source);
    if (!writeJpeg(*small, oneX)) return fail("cannot write", oneX);
    if (!writeJpeg(large, fourX)) return fail("cannot write", fourX);
    return 0;
}
