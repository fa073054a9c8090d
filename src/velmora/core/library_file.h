// The library file "photos.json": a compact JSON array of photo records.
#pragma once

#include "velmora/core/records.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The array in compact form; absent when a record cannot be encoded.
std::optional<std::string> encodeLibrary(const std::vector<Photo>& photos);

// The records of a JSON array; absent when the text is not an array or any record fails.
std::optional<std::vector<Photo>> decodeLibrary(std::string_view text);

// The records of the library file; absent when there is none to read. A file that exists but
// cannot be read or decoded is moved aside to "photos.json.bad" (replacing an older one), so that
// the rewrite that follows never destroys it.
std::optional<std::vector<Photo>> readLibraryFile(const std::filesystem::path& file);

// Encodes and writes the file atomically; false when nothing was written.
bool writeLibraryFile(const std::filesystem::path& file, const std::vector<Photo>& photos);

// Removes the files of the photo folder named as photo files are ("<ID>.png" and "<ID>.4x.png",
// the id in its canonical upper-case text) that no record names, by its id or by a path to the
// same file: what a process ended between writing a photo's files and saving its record, or
// between removing a record and its files, left behind. A record names "<ID>.4x.png" only while
// it has a result: a result written whole just before a quit or a crash that kept its record
// from naming it goes too. Files of other names stay. Returns how many went.
std::size_t removeUnnamedPhotoFiles(const std::filesystem::path& folder,
                                    const std::vector<Photo>& records);

// The start-up check of one record: dropped when its original file is gone; its result cleared
// (time and failure kept) when the result file is gone.
std::optional<Photo> validatedPhoto(Photo photo);

}  // namespace velmora
