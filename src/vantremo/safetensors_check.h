// The header of a safetensors file checked against the file's length before any tensor is read:
// every tensor must lie inside the file and be exactly as large as its type and shape say.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantremo {

// A tensor file whose header does not describe its own bytes; what() names the file and the
// fault, e.g. "transformer.safetensors: tensor \"blocks.0.weight\" ends at byte 4096 of the
// data, but the file holds 40 bytes of data".
class SafetensorsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header text may not be longer than this (real files stay far below).
inline constexpr std::uint64_t maxSafetensorsHeader = 100'000'000;

// Checks `bytes`, the first bytes of a safetensors file of `fileSize` bytes in all (at least the
// 8-byte header length and the header itself; more is ignored): the header is a JSON object of
// tensors with a known element type, a shape of dimensions from 0 to 2^31 - 1, and data offsets
// [begin, end] inside the data, end - begin being the shape's element count times the element
// size. `name` goes into the messages. Throws SafetensorsError.
void checkSafetensorsHeader(std::string_view bytes, std::uint64_t fileSize,
                            const std::string& name);

// Reads the header of the file and checks it as above; a file that cannot be read is refused too.
void checkSafetensorsFile(const std::filesystem::path& file);

}  // namespace vantremo
