/*
 * Turns pairs of bundled JPEGs into PNG files and matching photo records. Each sample is decoded
 * in full, then written, then recorded, and a failure at any step moves on to the next sample. The
 * caller has to store the returned records, since nothing else here names the new files.
 */
#include "velmora/core/sample_photos.h"

#include "velmora/core/image.h"
#include "velmora/core/photo_images.h"
#include "velmora/core/resource_bundle.h"

#include <string>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::optional<Image> flattenedResource(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    auto decoded = decodeStoredImage(file);
    if (!decoded) return std::nullopt;
    return flattenOnWhite(*decoded);
}

}  // namespace

std::vector<Photo> installSamplePhotos(const fs::path& folder, const fs::path& bundle) {
    std::vector<Photo> installed;
    for (const SamplePhoto& sample : samplePhotos) {
        const fs::path oneX = bundle / (std::string(sample.baseName) + "_1x.jpg");
        const fs::path fourX = bundle / (std::string(sample.baseName) + "_4x.jpg");
        std::error_code error;
        if (!fs::exists(oneX, error) || !fs::exists(fourX, error)) continue;
        // Both images are decoded before either is written, so an undecodable 4x file leaves
        // nothing in the folder.
        const auto original = flattenedResource(oneX);
        if (!original) continue;
        const auto enhanced = flattenedResource(fourX);
        if (!enhanced) continue;

        const QUuid id = QUuid::createUuid();
        const std::string name = uuidText(id).toStdString();
        const fs::path originalFile = folder / (name + ".png");
        // The same "<ID>.4x.png" form that Studio::resultFile describes for upscaled results.
        const fs::path enhancedFile = folder / (name + ".4x.png");
        if (!writeImage(*original, originalFile, OutputFormat::png)) continue;
        if (!writeImage(*enhanced, enhancedFile, OutputFormat::png)) continue;

        Photo photo;
        photo.id = id;
        photo.title = QString::fromUtf8(sample.title);
        photo.original = originalFile;
        // The record carries the 1x size; `milliseconds` stays empty because no engine ran.
        photo.width = original->width;
        photo.height = original->height;
        photo.enhanced = enhancedFile;
        installed.push_back(std::move(photo));
    }
    return installed;
}

std::vector<Photo> installSamplePhotos(const fs::path& folder) {
    // A missing bundle aborts the process here, whereas a missing sample is only skipped.
    return installSamplePhotos(folder, resourceBundle());
}

}  // namespace velmora
