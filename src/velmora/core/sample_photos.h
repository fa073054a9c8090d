// The two sample photos of the resource bundle, installed into the photo folder as finished photos.
#pragma once

#include "velmora/core/records.h"

#include <array>
#include <filesystem>
#include <vector>

namespace velmora {

struct SamplePhoto {
    const char* title;
    const char* baseName;  // the resources are baseName + "_1x.jpg" and baseName + "_4x.jpg"
};

inline constexpr std::array<SamplePhoto, 2> samplePhotos = {
    SamplePhoto{"Golden Gate Bridge", "sample_bridge"},
    SamplePhoto{"Studio Pendant", "sample_lamp"},
};

// Writes each sample's 1x image as <UUID>.png and its 4x image as <UUID>.4x.png into the folder
// (flattened onto white) and returns their records in table order. A sample whose resources are
// missing or undecodable, or whose files cannot be written, is skipped silently. The folder is not
// created and no library file is touched.
std::vector<Photo> installSamplePhotos(const std::filesystem::path& folder,
                                       const std::filesystem::path& bundle);
std::vector<Photo> installSamplePhotos(const std::filesystem::path& folder);  // resourceBundle()

}  // namespace velmora
