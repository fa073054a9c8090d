// The header check in front of every tensor file we load, and the loaders that use it.
#include "vantremo/safetensors_check.h"

#include "instant_network/realsr_writer.h"
#include "support/instant_network_weights.h"
#include "support/temp_dir.h"
#include "vantremo/weights.h"
#include "velmora/core/engines/instant/realsr_network.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using nlohmann::json;
using vantremo::checkSafetensorsHeader;
using vantremo::SafetensorsError;
using velmora::testing::randomRealSRWeights;
using velmora::testing::TempDir;

// A file of the given header and `data` bytes of data.
std::string file(const json& header, std::size_t data) {
    // The first eight bytes hold the length of the JSON text as a little-endian number: byte i
    // takes bits 8i to 8i+7. For the header {} the length is 2, so the bytes are 2 followed by
    // seven zeros. Nothing here checks that `data` matches the offsets, which lets the tests build
    // files that contradict themselves.
    const std::string text = header.dump();
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = char(std::uint64_t(text.size()) >> (8 * i));
    return bytes + text + std::string(data, '\x7f');
}

// The offsets count from the start of the data, not of the file, and `end` is exclusive. The shape
// is any JSON value, so a test can pass dimensions that are negative or fractional.
json tensor(const char* dtype, json shape, std::uint64_t begin, std::uint64_t end) {
    return {{"dtype", dtype}, {"shape", std::move(shape)}, {"data_offsets", {begin, end}}};
}

// Turns the check's outcome into text: the error message when the bytes are refused, an empty
// string when they pass. An exception of another type is not caught and fails the calling test.
std::string refusal(const std::string& bytes) {
    try {
        checkSafetensorsHeader(bytes, bytes.size(), "t.safetensors");
    } catch (const SafetensorsError& e) {
        return e.what();
    }
    return "";
}

TEST(SafetensorsCheck, AcceptsHeadersThatDescribeTheirBytes) {
    // The tensors lie end to end over 48 bytes: 6 x 4 = 24 for a, 4 x 2 = 8 for b, then 8 for the
    // scalar, whose empty shape means one element. A zero dimension gives an empty range, 40 to
    // 40, and the last tensor starts at the same byte.
    const json header = {
        {"__metadata__", {{"format", "mlx"}}},   {"a", tensor("F32", {2, 3}, 0, 24)},
        {"b", tensor("BF16", {4}, 24, 32)},      {"scalar", tensor("I64", json::array(), 32, 40)},
        {"empty", tensor("U8", {0, 7}, 40, 40)}, {"packed", tensor("U32", {1, 2}, 40, 48)}};
    EXPECT_EQ(refusal(file(header, 48)), "");
    // A header with no tensors and no data is a valid file of ten bytes.
    EXPECT_EQ(refusal(file(json::object(), 0)), "");

    // What the array library writes passes too.
    TempDir dir;
    mx::save_safetensors((dir / "w.safetensors").string(), {{"w", mx::ones({3, 5}, mx::bfloat16)},
                                                            {"q", mx::zeros({2}, mx::uint32)}});
    EXPECT_NO_THROW(vantremo::checkSafetensorsFile(dir / "w.safetensors"));
}

TEST(SafetensorsCheck, RefusesHeadersThatDoNotFitTheFile) {
    // Each case is broken so that one particular message must appear. The dimension cases also
    // have a size that does not fit, so they pin that dimensions are judged before sizes. Three
    // dimensions of 2147483647 at 8 bytes each come to about 7.9e28, far past 64 bits, so a
    // product that wrapped could look small. Cutting the empty-object file to 9 bytes keeps the
    // length 2 but only one byte of header.
    const struct {
        const char* name;
        // A std::string keeps its own length, which matters because the length prefix contains
        // zero bytes. That is also why the literal in the case that is not JSON is given its size,
        // 11.
        std::string bytes;
        // Only a part of the full message, so a case can leave out the file name or the numbers it
        // does not care about.
        const char* message;
    } cases[] = {
        {"data cut short", file({{"w", tensor("F32", {4}, 0, 16)}}, 12),
         "t.safetensors: tensor \"w\" ends at byte 16 of the data, but the file holds 12 bytes "
         "of data"},
        {"size not type times shape", file({{"w", tensor("F32", {4}, 0, 8)}}, 16),
         "tensor \"w\" takes 8 bytes, but its type and shape need 16"},
        {"negative dimension", file({{"w", tensor("F32", {-1}, 0, 0)}}, 0),
         "tensor \"w\" has the dimension -1, expected 0 to 2147483647"},
        {"dimension of 2^31", file({{"w", tensor("U8", {2147483648ull}, 0, 0)}}, 0),
         "has the dimension 2147483648"},
        {"fractional dimension", file({{"w", tensor("U8", {1.5}, 0, 1)}}, 1), "dimension 1.5"},
        {"overflowing size",
         file({{"w", tensor("I64", {2147483647, 2147483647, 2147483647}, 0, 8)}}, 8),
         "larger than any file"},
        {"offsets reversed", file({{"w", tensor("U8", {1}, 5, 4)}}, 8), "data offsets [5,4]"},
        {"unknown type", file({{"w", tensor("F128", {1}, 0, 16)}}, 16),
         "unknown element type \"F128\""},
        {"no shape", file({{"w", {{"dtype", "F32"}, {"data_offsets", {0, 4}}}}}, 4), "no shape"},
        {"header longer than the file", file(json::object(), 0).substr(0, 9), "header of 2 bytes"},
        {"header not JSON", std::string("\x03\0\0\0\0\0\0\0{{{", 11), "not JSON"},
        {"header not an object", file(json::array(), 0), "not a JSON object"},
        {"too short", std::string(7, '\0'), "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If the bytes were accepted, the message is empty, and the search below fails because no
        // case expects an empty text.
        const std::string message = refusal(c.bytes);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(SafetensorsCheck, ACutWeightsFileIsRefusedBeforeAnythingLoads) {
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the loader opens it.
    std::ofstream(dir / "config.json") << "{}";
    // The data takes 64 x 64 x 4 = 16384 bytes, so a tenth of the file still contains the whole
    // short header. The cut therefore falls in the tensor's data and not in the header.
    mx::save_safetensors((dir / "transformer.safetensors").string(),
                         {{"blocks.0.weight", mx::ones({64, 64})}});
    mx::save_safetensors((dir / "vae.safetensors").string(), {{"w", mx::ones({2})}});
    mx::save_safetensors((dir / "pos_emb.safetensors").string(), {{"embedding", mx::ones({3, 8})}});
    // The intact folder has to load first; otherwise the refusal below could have some other
    // cause.
    ASSERT_NO_THROW(vantremo::SeedVR2Weights{dir.path()});

    // Cut to a tenth: the array library alone would load it and read zeros past the end.
    const auto size = fs::file_size(dir / "transformer.safetensors");
    fs::resize_file(dir / "transformer.safetensors", size / 10);
    try {
        vantremo::SeedVR2Weights weights(dir.path());
        ADD_FAILURE() << "accepted";
    } catch (const SafetensorsError& e) {
        // The folder holds three tensor files, so the message must name the one that is damaged.
        EXPECT_NE(std::string(e.what()).find("transformer.safetensors"), std::string::npos)
            << e.what();
    }

    // The Instant network's weights the same way.
    const fs::path weights = dir / velmora::realSRWeightsFile;
    const fs::path architecture = dir / velmora::realSRArchitectureFile;
    velmora::writeRealSRWeights(randomRealSRWeights(4, 0, 1), weights, architecture);
    ASSERT_NO_THROW(velmora::readRealSRWeights(weights, architecture));
    // Losing just four bytes at the end leaves the header readable, so the refusal has to come
    // from comparing a tensor's range with the file size, as the expected word "tensor" shows.
    fs::resize_file(weights, fs::file_size(weights) - 4);
    try {
        velmora::readRealSRWeights(weights, architecture);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(
            std::string(e.what()).find("[RealSRNetwork] VelmoraRealSRANE.safetensors: tensor"),
            std::string::npos)
            << e.what();
    }
}

}  // namespace
