#include "velmora/core/photo_images.h"

#include <fstream>
#include <vector>

namespace velmora {

bool sameImage(const ImageRef& a, const ImageRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

std::optional<Image> decodeImageFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size <= 0) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return decodeImage(bytes.data(), bytes.size());
}

ImageRef decodeImageRef(const std::filesystem::path& file) {
    auto image = decodeImageFile(file);
    if (!image) return nullptr;
    return std::make_shared<const Image>(std::move(*image));
}

}  // namespace velmora
