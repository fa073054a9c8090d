/*
 * Writes small throwaway weights folders and checks what SeedVR2Weights makes of them: the decoded
 * configuration, the optional quantisation, the embedding's shape and the errors for faulty
 * folders. The quantisation tests go on to a tiny layer tree, whose dense layers are replaced by
 * quantised ones according to their input width. There the full path is followed: the tree's
 * parameters are written to a folder, read back, checked against a second tree and loaded into it.
 * That second tree must be quantised before loading, because quantising changes which tensors it
 * expects.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/temp_dir.h"
#include "vantremo/nn/layers.h"
#include "vantremo/nn/linear.h"
#include "vantremo/weights.h"

namespace fs = std::filesystem;
namespace mx = mlx::core;
namespace nn = vantremo::nn;
using nlohmann::json;
using vantremo::SeedVR2Config;
using vantremo::SeedVR2Quantization;
using vantremo::SeedVR2Weights;
using vantremo::WeightError;
using velmora::testing::TempDir;
using velmora::testing::writeFile;

namespace {

// A weights folder with the given config.json and small tensor files.
void writeFolder(const fs::path& dir, const std::string& config,
                 const std::unordered_map<std::string, mx::array>& transformer = {},
                 const mx::array& embedding = mx::zeros({3, 8})) {
    writeFile(dir / "config.json", config);
    // An empty map is replaced by a single placeholder tensor, so tests that only care about the
    // configuration still get a readable transformer file.
    mx::save_safetensors((dir / "transformer.safetensors").string(),
                         transformer.empty()
                             ? std::unordered_map<std::string, mx::array>{{"x", mx::zeros({1})}}
                             : transformer);
    mx::save_safetensors((dir / "vae.safetensors").string(), {{"conv.weight", mx::ones({2, 2})}});
    mx::save_safetensors((dir / "pos_emb.safetensors").string(), {{"embedding", embedding}});
}

// A tiny layer tree with dense layers of input widths 32, 64, 96, 128 and 132 (the patch input
// projection's width), one without bias, and a group norm that quantisation must leave alone.
class TinyTree : public nn::Module {
public:
    TinyTree() : norm(32, 4) {
        // The third argument turns the bias off for width 64 only, so both kinds of layer pass
        // through quantising, saving and loading.
        for (int width : {32, 64, 96, 128, 132})
            layers.push_back(std::make_unique<nn::Dense>(width, 16, width != 64));
        // Registration gives the children the paths "layers.0" to "layers.4", in vector order; the
        // tests name layers by these paths.
        registerChildren("layers", layers);
        registerChild("norm", norm);
    }
    // x: [N, 32] -> [N, 16]: every layer is used on a slice of a widened input.
    mx::array operator()(const mx::array& x) const {
        mx::array sum = mx::zeros({x.shape(0), 16});
        for (const auto& layer : layers) {
            const int width = layer->inputDims();
            // Rounds up to whole copies of the 32 columns. Width 132 takes (132 + 31) / 32 = 5
            // copies, 160 columns, of which the slice keeps the first 132.
            const mx::array wide = mx::tile(x, {1, (width + 31) / 32});  // [N, >= width]
            sum = mx::add(sum, (*layer)(mx::slice(wide, {0, 0}, {x.shape(0), width})));
        }
        return sum;
    }
    // Held by the base type, so that quantising can put a QuantizedDense in the place of a Dense.
    std::vector<std::unique_ptr<nn::Linear>> layers;
    nn::GroupNorm norm;
};

// Collects paths in visiting order, and callers compare the list element by element, so
// registration order matters here.
std::vector<std::string> quantizedPaths(nn::Module& tree) {
    std::vector<std::string> out;
    tree.visit([&](const std::string& path, nn::Module& layer) {
        if (dynamic_cast<nn::QuantizedDense*>(&layer)) out.push_back(path);
    });
    return out;
}

// Draws from an explicit key that is split for each tensor: tensors of equal shape get different
// values, and the global generator is neither read nor changed.
void randomize(nn::Module& tree, std::uint64_t seed) {
    nn::WeightMap weights;
    auto key = mx::random::key(seed);
    for (auto& [path, value] : tree.parameters()) {
        auto [next, sub] = mx::random::split(key);
        key = next;
        weights.insert({path, mx::random::normal(value.shape(), mx::float32, 0.0f, 1.0f, sub)});
    }
    tree.loadWeights(weights);
}

// Uses the tree's own paths as tensor names, so a file written from the map loads back by the same
// keys. For a quantised tree these are the parameters it has after quantising.
nn::WeightMap parametersOf(const nn::Module& tree) {
    nn::WeightMap out;
    for (auto& [path, value] : tree.parameters()) out.insert({path, value});
    return out;
}

}  // namespace

TEST(SeedVR2Config, KeyedCodingRoundTripsAndNeedsEveryKey) {
    for (const auto& preset : {SeedVR2Config::r3B, SeedVR2Config::r7B}) {
        const json coded = preset;
        EXPECT_EQ(coded.size(), 14u);
        EXPECT_EQ(coded.get<SeedVR2Config>(), preset);
    }
    const json full = SeedVR2Config::r7B;
    EXPECT_EQ(full["vidDim"], 3072);
    EXPECT_EQ(full["window"], json::array({4, 3, 3}));
    // A null here means that the key is erased, not that it is set to null. The other entries keep
    // the key but give it a value of the wrong kind: a fraction for an integer, a number for a
    // boolean, an array of two, a string for a number.
    for (const auto& [key, bad] :
         std::vector<std::pair<std::string, json>>{{"ropeDim", nullptr},
                                                   {"vidDim", 3072.5},
                                                   {"ropeOnText", 1},
                                                   {"patchSize", json::array({1, 2})},
                                                   {"normEps", "1e-5"}}) {
        SCOPED_TRACE(key);
        // Each case starts from a fresh copy, so exactly one key is at fault.
        json broken = full;
        if (bad.is_null())
            broken.erase(key);
        else
            broken[key] = bad;
        EXPECT_THROW(broken.get<SeedVR2Config>(), std::invalid_argument);
    }
}

TEST(SeedVR2Weights, ReadsConfigJsonAsDescribed) {
    // Returns a changed copy of a preset, which lets the table state only the differences it
    // expects.
    auto with = [](SeedVR2Config c, auto change) {
        change(c);
        return c;
    };
    // Unusable settings fall back instead of failing. A root that is not an object, or a variant
    // that is not text, gives the 3B preset, and "7b" is matched in lower case only. Overrides
    // stand or fall together: the fractional vid_dim also discards the valid num_layers beside it.
    // Quantisation counts only when both of its numbers are present as integers, so a group size
    // given as "64" in quotes leaves it unset.
    const struct {
        const char* config;
        SeedVR2Config expected;
        std::optional<SeedVR2Quantization> quantization;
    } cases[] = {
        {"{}", SeedVR2Config::r3B, {}},
        {"[1, 2]", SeedVR2Config::r3B, {}},
        {R"({"variant": "seedvr2-7b-int8"})", SeedVR2Config::r7B, {}},
        {R"({"variant": "SEEDVR2-7B"})", SeedVR2Config::r3B, {}},
        {R"({"variant": 7})", SeedVR2Config::r3B, {}},
        {R"({"transformer_overrides": {"rope_on_text": 0}})",
         with(SeedVR2Config::r3B, [](auto& c) { c.ropeOnText = false; }),
         {}},
        {R"({"variant": "7b", "transformer_overrides": {"rope_on_text": 5, "num_layers": 2}})",
         with(SeedVR2Config::r7B,
              [](auto& c) {
                  // The JSON value is 5: a non-zero number switches the flag on, as 0 switches it
                  // off in the case above.
                  c.ropeOnText = true;
                  c.numLayers = 2;
              }),
         {}},
        {R"({"transformer_overrides": {"num_layers": 2, "vid_dim": 3072.5}})",
         SeedVR2Config::r3B,
         {}},
        {R"({"transformer_overrides": {"head_dim": 64, "txt_in_dim": 8}})", SeedVR2Config::r3B, {}},
        {R"({"transformer_overrides": [1]})", SeedVR2Config::r3B, {}},
        {R"({"quantization": {"bits": 8}})", SeedVR2Config::r3B, {}},
        {R"({"quantization": {"bits": 8, "group_size": "64"}})", SeedVR2Config::r3B, {}},
        {R"({"quantization": {"bits": 4, "group_size": 128}})", SeedVR2Config::r3B,
         SeedVR2Quantization{4, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TempDir dir;
        writeFolder(dir.path(), c.config);
        const SeedVR2Weights weights(dir.path());
        EXPECT_EQ(weights.config, c.expected);
        EXPECT_EQ(weights.quantization, c.quantization);
    }
}

// Unlike the lenient cases above, these values have the right type but cannot describe a model, so
// loading must stop. A null message means that only the error's kind is compared. Zero heads is
// reported as a range error, which shows that the range is tested before divisibility. The vid_dim
// of 1099511627776 is 2 to the power 40, which needs more than 32 bits, and heads is 1 there so
// that divisibility cannot be the reason for rejection.
TEST(SeedVR2Weights, RejectsConfigValuesTheModelCannotBeBuiltWith) {
    const struct {
        const char* config;
        const char* message;
    } cases[] = {
        {R"({"transformer_overrides": {"heads": 7}})",
         "config.json: heads 7 does not divide vid_dim 2560"},
        {R"({"transformer_overrides": {"heads": 0}})",
         "config.json: heads is 0, expected 1 to 512"},
        {R"({"transformer_overrides": {"vid_dim": -2560}})", nullptr},
        {R"({"transformer_overrides": {"vid_dim": 1099511627776, "heads": 1}})", nullptr},
        {R"({"transformer_overrides": {"num_layers": 0}})", nullptr},
        {R"({"transformer_overrides": {"num_layers": 100000000}})", nullptr},
        {R"({"transformer_overrides": {"mm_layers": -1}})", nullptr},
        {R"({"transformer_overrides": {"rope_dim": 4096}})", nullptr},
        {R"({"quantization": {"bits": 7, "group_size": 64}})",
         "config.json: quantization bits is 7, expected 2, 3, 4, 5, 6 or 8"},
        {R"({"quantization": {"bits": 16, "group_size": 64}})", nullptr},
        {R"({"quantization": {"bits": 8, "group_size": 0}})",
         "config.json: quantization group_size is 0, expected 32, 64 or 128"},
        {R"({"quantization": {"bits": 8, "group_size": 48}})", nullptr},
        {R"({"variant": "3b", "scale": 1e99999})", "config.json: a number is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TempDir dir;
        writeFile(dir / "config.json", c.config);  // checked before any tensor file is read
        // Only WeightError is caught; an exception of another type escapes and fails the test.
        try {
            SeedVR2Weights weights(dir.path());
            ADD_FAILURE() << "accepted";
        } catch (const WeightError& error) {
            EXPECT_EQ(error.kind(), WeightError::Kind::invalid);
            if (c.message) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(SeedVR2Weights, FolderFaultsSurfaceInTheirOrder) {
    TempDir dir;
    // The three stages raise different types: a missing file is a system error, malformed JSON
    // passes through as the parser's own exception, and unusable content is a WeightError.
    EXPECT_THROW(SeedVR2Weights{dir.path()}, std::system_error);  // no config.json
    writeFile(dir / "config.json", "{\"variant\": ");
    EXPECT_THROW(SeedVR2Weights{dir.path()}, json::parse_error);

    // Both the transformer and the VAE file are corrupt: the transformer's is reported.
    writeFolder(dir.path(), "{}");
    // Must follow writeFolder, which would otherwise overwrite the corrupt files with good ones.
    writeFile(dir / "transformer.safetensors", "not a tensor file");
    writeFile(dir / "vae.safetensors", "not a tensor file either");
    try {
        SeedVR2Weights weights(dir.path());
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
        // A file that cannot be read as tensors is not a WeightError, and its message must name
        // the file so that the order can be told.
        EXPECT_EQ(dynamic_cast<const WeightError*>(&error), nullptr);
        EXPECT_NE(std::string(error.what()).find("transformer.safetensors"), std::string::npos)
            << error.what();
    }

    // Restores good files, so the misnamed embedding below is the only fault left.
    writeFolder(dir.path(), "{}");
    mx::save_safetensors((dir / "pos_emb.safetensors").string(), {{"embeddings", mx::zeros({2})}});
    try {
        SeedVR2Weights weights(dir.path());
        ADD_FAILURE() << "accepted";
    } catch (const WeightError& error) {
        EXPECT_EQ(error.kind(), WeightError::Kind::missing);
        // The message is the missing tensor's name, prefixed by the file's name without its
        // extension.
        EXPECT_STREQ(error.what(), "pos_emb.embedding");
    }
}

TEST(SeedVR2Weights, EmbeddingGainsABatchAxisOnlyWhenItHasTwo) {
    TempDir dir;
    writeFolder(dir.path(), "{}", {}, mx::ones({5, 8}));
    EXPECT_EQ(SeedVR2Weights(dir.path()).posEmb.shape(), (mx::Shape{1, 5, 8}));
    // Overwrites the same folder; an embedding that already has three axes keeps its batch of 2.
    writeFolder(dir.path(), "{}", {}, mx::ones({2, 5, 8}));
    EXPECT_EQ(SeedVR2Weights(dir.path()).posEmb.shape(), (mx::Shape{2, 5, 8}));
}

// A layer qualifies when its input width is a multiple of the group size. Groups of 64 take widths
// 64 and 128 but not 96, and 132 = 4 * 32 + 4 fits none of the sizes. A group size of 0 chooses
// nothing.
TEST(SeedVR2Quant, ChoosesDenseLayersWhoseInputWidthSplitsIntoGroups) {
    const struct {
        int groupSize;
        std::vector<std::string> chosen;
    } cases[] = {
        {32, {"layers.0", "layers.1", "layers.2", "layers.3"}},
        {64, {"layers.1", "layers.3"}},
        {128, {"layers.3"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.groupSize);
        TinyTree tree;
        vantremo::SeedVR2Quant::quantizeTransformer(tree, c.groupSize, 8);
        EXPECT_EQ(quantizedPaths(tree), c.chosen);
        EXPECT_NE(dynamic_cast<nn::Dense*>(tree.layers[4].get()), nullptr);  // 132 inputs
    }
}

// The load order of a quantised folder: build fresh, quantise, then load the file; the result
// matches the tree the file was written from, key for key and in its output.
TEST(SeedVR2Quant, QuantisedFolderLoadsIntoAFreshlyQuantisedTree) {
    for (const auto& [bits, groupSize] :
         std::vector<std::pair<int, int>>{{8, 64}, {4, 32}, {3, 32}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, groups of " + std::to_string(groupSize));
        TinyTree source;
        // Random values go in before quantising, so the quantised tensors are derived from them
        // rather than from the constructed weights.
        randomize(source, 7);
        vantremo::SeedVR2Quant::quantizeTransformer(source, groupSize, bits);
        TempDir dir;
        writeFolder(dir.path(),
                    json{{"quantization", {{"bits", bits}, {"group_size", groupSize}}}}.dump(),
                    parametersOf(source));

        const SeedVR2Weights weights(dir.path());
        ASSERT_TRUE(weights.quantization);
        TinyTree fresh;
        // The group size comes before the bits here, the reverse of the pair in the loop above;
        // swapping two integers would still compile.
        vantremo::SeedVR2Quant::quantizeTransformer(fresh, int(weights.quantization->groupSize),
                                                    int(weights.quantization->bits));
        // Checking first reports mismatched keys or shapes in readable form before any weight is
        // loaded. Layers too awkward to quantise, such as the one with 132 inputs, are compared as
        // plain dense tensors.
        const auto check = fresh.checkWeights(weights.transformer);
        EXPECT_TRUE(check.ok()) << check.describe();
        fresh.loadWeights(weights.transformer);

        // An explicit key keeps the input the same for every bit width and independent of the
        // weights.
        const mx::array x =
            mx::random::normal({3, 32}, mx::float32, 0.0f, 1.0f, mx::random::key(1));
        EXPECT_TRUE(mx::allclose(fresh(x), source(x), 1e-5, 1e-5).item<bool>());
    }

    // Without a group size the same file shape is plain: a plain tree takes a plain file.
    TinyTree plain;
    randomize(plain, 3);
    TempDir dir;
    writeFolder(dir.path(), R"({"quantization": {"bits": 8}})", parametersOf(plain));
    const SeedVR2Weights weights(dir.path());
    // No quantisation is reported, so a caller leaves its tree dense, which is the form this file
    // was written in.
    EXPECT_FALSE(weights.quantization);
    TinyTree fresh;
    EXPECT_TRUE(fresh.checkWeights(weights.transformer).ok());
}
