// Loading the selected photo's images and histogram, and the film strip's thumbnails.
#include "velmora/core/studio.h"

#include "velmora/core/lanczos.h"

namespace velmora {

void Studio::loadSelection() {
    const Photo* photo = selectedPhoto();
    ImageRef original = photo ? decodeImageRef(photo->original) : nullptr;
    ImageRef enhanced = photo && photo->enhanced ? decodeImageRef(*photo->enhanced) : nullptr;
    std::optional<Histogram> histogram;
    if (const ImageRef& source = enhanced ? enhanced : original)
        histogram = levelHistogram(*source, histogramBins);
    setOriginal(std::move(original));
    setEnhanced(std::move(enhanced));
    setHistogram(std::move(histogram));
}

void Studio::makeThumbnail(const Photo& photo) {
    const auto decoded = decodeImageFile(photo.enhanced ? *photo.enhanced : photo.original);
    if (!decoded) return;  // an existing thumbnail stays
    if (auto thumbnail = lanczosFit(*decoded, thumbnailSide))
        setThumbnail(photo.id, std::make_shared<const Image>(std::move(*thumbnail)));
    else
        removeThumbnail(photo.id);
}

}  // namespace velmora
