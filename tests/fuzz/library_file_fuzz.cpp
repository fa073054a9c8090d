// The library-file reader on arbitrary text, and the promise it keeps: whatever it accepts, the
// writer writes back in a form it accepts again, with the same records.
#include "velmora/core/library_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto photos = velmora::decodeLibrary(text);
    if (!photos) return 0;
    const auto written = velmora::encodeLibrary(*photos);
    if (!written) std::abort();
    const auto again = velmora::decodeLibrary(*written);
    if (!again || *again != *photos) std::abort();
    return 0;
}
