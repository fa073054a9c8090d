// "--upscale-cli <input> <output> [--engine instant|studio]": enlarges one image file 4x, writes
// it as PNG and prints one JSON line with the sizes and the engine's time.
// GLib first: it names a struct member "signals", which Qt defines as a keyword.
#include <glib.h>

#include "velmora/app/modes.h"

#include "velmora/core/engines/instant/coreml_upscaler.h"
#include "velmora/core/engines/studio/seedvr2_studio_upscaler.h"
#include "velmora/core/image.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

namespace velmora {

namespace {

// Standard error holds only the failure text: warnings through GLib's log are dropped (the image
// library's own, which it handles itself, with them); criticals and errors still print.
void quietLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        g_log_default_handler(domain, level, message, data);
}

// The result line: members in a fixed order, no white space, locale-free numbers.
std::string resultLine(const char* engine, const Image& input, const EngineResult& result) {
    char ms[64];
    const auto end =
        std::to_chars(ms, ms + sizeof ms, result.milliseconds, std::chars_format::fixed, 1).ptr;
    return std::string("{\"ok\":true,\"engine\":\"") + engine +
           "\",\"in_w\":" + std::to_string(input.width) +
           ",\"in_h\":" + std::to_string(input.height) +
           ",\"out_w\":" + std::to_string(result.image.width) +
           ",\"out_h\":" + std::to_string(result.image.height) +
           ",\"elapsed_ms\":" + std::string(ms, end) + "}\n";
}

}  // namespace

int runUpscaleCLI(const std::filesystem::path& input, const std::filesystem::path& output,
                  bool studio) {
    g_log_set_default_handler(quietLog, nullptr);
    silenceImageLibraryWarnings();
    std::error_code error;
    std::filesystem::path shown = std::filesystem::absolute(input, error);
    if (error) shown = input;
    const auto readFailure = [&] {
        std::fprintf(stderr, "upscale-cli: failed to read %s\n", shown.c_str());
        return 1;
    };

    std::optional<Image> flattened;
    {
        // The file's own pixels go as soon as the flattened copy exists: large photos need the
        // memory for the result.
        const std::optional<Image> original = loadOriented(input);
        if (!original) return readFailure();
        flattened = flattenOnWhite(*original);
        if (!flattened) return readFailure();
    }

    EngineResult result;
    try {
        // No callbacks: nothing is printed while a first run downloads and loads the weights.
        result = studio ? SeedVR2StudioUpscaler::shared().upscale(*flattened, 42)
                        : CoreMLUpscaler::shared().upscale(*flattened);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upscale-cli error: %s\n", e.what());
        return 1;
    }

    // PNG whatever the output's extension; an existing file is replaced.
    if (!writeImage(result.image, output, OutputFormat::png)) return 1;

    const std::string line = resultLine(studio ? "studio" : "instant", *flattened, result);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace velmora
