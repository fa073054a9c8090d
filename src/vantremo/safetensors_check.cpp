/*
 * Validates a safetensors header using only the header bytes and the file's length.
 * checkSafetensorsFile reads the length prefix and then a bounded part of the file, and
 * checkSafetensorsHeader decodes the prefix, parses the JSON and passes each tensor entry to
 * checkTensor. Sizes are compared before they are used for subtraction, slicing or multiplication,
 * so the order of the checks matters. The first mismatch ends the work with a SafetensorsError.
 */
#include "vantremo/safetensors_check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

namespace vantremo {

namespace {

using nlohmann::json;

// The element types the tensor loader reads, with their sizes in bytes.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 15> elementSizes = {{
    {"BOOL", 1},
    {"U8", 1},
    {"I8", 1},
    {"F8_E4M3", 1},
    {"F8_E8M0", 1},
    {"U16", 2},
    {"I16", 2},
    {"F16", 2},
    {"BF16", 2},
    {"U32", 4},
    {"I32", 4},
    {"F32", 4},
    {"U64", 8},
    {"I64", 8},
    {"C64", 8},
}};

// 2^31 - 1, the largest dimension a signed 32-bit shape element can hold.
constexpr std::uint64_t maxDimension = std::uint64_t(std::numeric_limits<std::int32_t>::max());

// Being noreturn, it lets callers use an iterator or optional right after the check that guards
// it.
[[noreturn]] void fail(const std::string& name, const std::string& what) {
    throw SafetensorsError(name + ": " + what);
}

// The header's length: the file's first eight bytes, little-endian.
std::uint64_t headerLength(std::string_view bytes) {
    std::uint64_t length = 0;
    // Going from byte 7 down leaves byte 0 lowest: 0x2C, 0x01 and six zeros give 300. The cast
    // keeps bytes above 127 from being sign-extended. The caller must have made sure of eight
    // bytes.
    for (int i = 7; i >= 0; --i) length = length << 8 | std::uint8_t(bytes[std::size_t(i)]);
    return length;
}

std::string quoted(const std::string& key) {
    return "tensor \"" + key + "\"";
}

// A non-negative JSON integer; absent for anything else (negative, fractional, not a number).
std::optional<std::uint64_t> count(const json& value) {
    // Tested first because an unsigned value may exceed the signed 64-bit range, which the next
    // branch could not represent.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::uint64_t(value.get<std::int64_t>());
    return std::nullopt;
}

void checkTensor(const std::string& name, const std::string& key, const json& info,
                 std::uint64_t dataSize) {
    if (!info.is_object()) fail(name, quoted(key) + " is not described by an object");
    const auto dtype = info.find("dtype");
    if (dtype == info.end() || !dtype->is_string())
        fail(name, quoted(key) + " has no element type");
    // No listed type has size 0, so 0 left after the search means the type is unknown.
    std::uint64_t size = 0;
    for (const auto& [type, bytes] : elementSizes)
        if (dtype->get_ref<const std::string&>() == type) size = bytes;
    if (size == 0)
        fail(name, quoted(key) + " has the unknown element type \"" +
                       dtype->get_ref<const std::string&>() + "\"");

    const auto shape = info.find("shape");
    if (shape == info.end() || !shape->is_array()) fail(name, quoted(key) + " has no shape");
    // Starting from the element size makes an empty shape one element. F32 with shape [2, 3] gives
    // 4 * 2 * 3 = 24 bytes, so offsets [0, 24] fit.
    std::uint64_t bytes = size;
    for (const json& dimension : *shape) {
        const auto n = count(dimension);
        if (!n || *n > maxDimension)
            fail(name, quoted(key) + " has the dimension " + dimension.dump() + ", expected 0 to " +
                           std::to_string(maxDimension));
        // Dividing the limit tests the product before it can wrap; a dimension of 0 skips the
        // division and makes the tensor empty.
        if (*n != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / *n)
            fail(name, quoted(key) + " is larger than any file");
        bytes *= *n;
    }

    const auto offsets = info.find("data_offsets");
    if (offsets == info.end() || !offsets->is_array() || offsets->size() != 2)
        fail(name, quoted(key) + " has no data offsets");
    const auto begin = count((*offsets)[0]);
    const auto end = count((*offsets)[1]);
    // begin <= end keeps the later subtraction from wrapping, and it means that checking end
    // against the data size covers begin too.
    if (!begin || !end || *begin > *end)
        fail(name, quoted(key) + " has the data offsets " + offsets->dump());
    if (*end > dataSize)
        fail(name, quoted(key) + " ends at byte " + std::to_string(*end) +
                       " of the data, but the file holds " + std::to_string(dataSize) +
                       " bytes of data");
    if (*end - *begin != bytes)
        fail(name, quoted(key) + " takes " + std::to_string(*end - *begin) +
                       " bytes, but its type and shape need " + std::to_string(bytes));
}

}  // namespace

void checkSafetensorsHeader(std::string_view bytes, std::uint64_t fileSize,
                            const std::string& name) {
    if (fileSize < 8 || bytes.size() < 8) fail(name, "is too short to be a tensor file");
    const std::uint64_t headerSize = headerLength(bytes);
    // The 8 is subtracted from the file size, already known to be at least 8, because adding it to
    // an arbitrary header length could overflow.
    if (headerSize > maxSafetensorsHeader || headerSize > fileSize - 8)
        fail(name, "has a header of " + std::to_string(headerSize) + " bytes in a file of " +
                       std::to_string(fileSize));
    if (bytes.size() - 8 < headerSize) fail(name, "ends inside its header");
    // Offsets count from the first byte after the header: a 1000-byte file with a 200-byte header
    // has 792 bytes of data.
    const std::uint64_t dataSize = fileSize - 8 - headerSize;

    json header;
    try {
        header = json::parse(bytes.substr(8, std::size_t(headerSize)));
    } catch (const json::exception& e) {
        fail(name, std::string("has a header that is not JSON (") + e.what() + ")");
    }
    if (!header.is_object()) fail(name, "has a header that is not a JSON object");
    // The "__metadata__" entry describes no tensor and would fail the dtype check.
    for (const auto& [key, info] : header.items())
        if (key != "__metadata__") checkTensor(name, key, info, dataSize);
}

void checkSafetensorsFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // Opening at the end makes tellg return the file's length; the seek below goes back to the
    // start.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) fail(name, "cannot be opened");
    const std::streamoff end = in.tellg();
    if (end < 0) fail(name, "cannot be read");
    const std::uint64_t fileSize = std::uint64_t(end);
    // A file shorter than eight bytes gives a shorter buffer, which the header check refuses as
    // too short.
    std::string bytes(std::size_t(std::min<std::uint64_t>(fileSize, 8)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (bytes.size() == 8 && in) {
        // Only as much as the file holds and the check allows; the check reports the rest.
        const std::uint64_t wanted =
            std::min({headerLength(bytes), fileSize - 8, maxSafetensorsHeader});
        // A prefix claiming 10^12 bytes in a 1000-byte file allocates and reads just 992 more, and
        // the check then rejects the claimed length.
        bytes.resize(8 + std::size_t(wanted));
        in.read(bytes.data() + 8, std::streamsize(wanted));
        if (!in) fail(name, "cannot be read");
    }
    checkSafetensorsHeader(bytes, fileSize, name);
}

}  // namespace vantremo
