// The image loader on arbitrary bytes: no crash, and the same answer for the same bytes.
#include "velmora/core/image.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Damaged inputs make libvips warn on every run; printing them would be most of the work.
    g_log_set_writer_func(
        [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
        nullptr, nullptr);
    // libvips starts once per process; do it before the first input so that its one-time
    // allocations are not taken for a leak of that input.
    const std::uint8_t nothing[1] = {0};
    velmora::decodeImage(nothing, sizeof nothing);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto first = velmora::decodeImage(data, size);
    const auto second = velmora::decodeImage(data, size);
    if (first.has_value() != second.has_value()) std::abort();
    if (first && !(*first == *second)) std::abort();
    if (first && (first->empty() || first->pixels.size() != first->bytesPerRow() * first->height))
        std::abort();
    return 0;
}
