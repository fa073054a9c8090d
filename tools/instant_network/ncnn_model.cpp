/*
 * Turns an ncnn text model and its weight bytes into RealSRWeights, accepting one fixed network
 * shape and throwing NcnnModelError on a mismatch it detects. parseParam first reads the layer
 * list. readNcnnRealSR then walks that list once, checking each layer's wiring and, through
 * Params, its parameters, while WeightReader hands out the weight bytes. Those bytes carry no
 * names or offsets, so the walk must take them in layer order, and one wrong size would shift
 * everything read after it. Checks that need the whole network, such as matching scales and no
 * bytes left over, come after the walk.
 */
#include "instant_network/ncnn_model.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr int paramMagic = 7767517;
constexpr std::uint32_t float16Tag = 0x01306B47;  // weights stored as IEEE half floats
constexpr std::uint32_t float32Tag = 0;           // weights stored as 32-bit floats

// One layer line of the text file. Parameter values stay as text because the layer type decides
// whether a value is read as an integer or a real number; the line number is kept for messages.
struct Layer {
    int line = 0;
    std::string type, name;
    std::vector<std::string> bottoms, tops;
    std::map<int, std::string> params;
};

// Marked noreturn so that callers can use it as a final branch without returning a value, as
// tagged() does for an unknown tag.
[[noreturn]] void fail(const fs::path& file, const std::string& what) {
    throw NcnnModelError("[ncnn] " + file.filename().string() + ": " + what);
}

std::string where(const Layer& layer) {
    return "line " + std::to_string(layer.line) + " (" + layer.type + " " + layer.name + ")";
}

// Reads the magic line, the counts line, then exactly layerCount layer lines. A line "Convolution
// c0 1 1 data x0 0=64 1=3" gives type Convolution, name c0, one bottom "data", one top "x0" and
// the parameters {0: "64", 1: "3"}. What the layers mean is left to readNcnnRealSR.
std::vector<Layer> parseParam(std::istream& in, const fs::path& file) {
    std::string text;
    int lineNumber = 0;
    auto nextLine = [&](std::istringstream& line) {
        // The counter has not moved yet here, so the message gives the last line that was read.
        if (!std::getline(in, text)) fail(file, "ends early at line " + std::to_string(lineNumber));
        ++lineNumber;
        // A fresh stream also drops the end-of-input state left by the previous line, which would
        // otherwise make every later extraction fail.
        line = std::istringstream(text);
    };

    std::istringstream line;
    nextLine(line);
    int magic = 0;
    if (!(line >> magic) || magic != paramMagic) fail(file, "is not an ncnn text model (magic)");
    nextLine(line);
    int layerCount = 0, blobCount = 0;
    // At least one layer is required because readNcnnRealSR looks at layers[0] without testing for
    // an empty list.
    if (!(line >> layerCount >> blobCount) || layerCount < 1 || layerCount > 10000)
        fail(file, "line 2: bad layer and blob counts");

    std::vector<Layer> layers;
    for (int i = 0; i < layerCount; ++i) {
        nextLine(line);
        Layer layer;
        layer.line = lineNumber;
        int bottoms = 0, tops = 0;
        // The counts are limited before the resizes below, so a damaged header cannot ask for a
        // huge or negative number of names.
        if (!(line >> layer.type >> layer.name >> bottoms >> tops) || bottoms < 0 || tops < 0 ||
            bottoms > 16 || tops > 16)
            fail(file, "line " + std::to_string(lineNumber) + ": bad layer header");
        layer.bottoms.resize(std::size_t(bottoms));
        layer.tops.resize(std::size_t(tops));
        for (auto& b : layer.bottoms) line >> b;
        for (auto& t : layer.tops) line >> t;
        // A failed extraction leaves the stream failed, so this one test after both loops covers
        // every name. A name that was read is never empty, which lets readNcnnRealSR use an empty
        // string for "not seen yet".
        if (!line) fail(file, where(layer) + ": missing blob names");
        std::string item;
        while (line >> item) {
            const auto eq = item.find('=');
            int id = 0;
            try {
                id = std::stoi(item.substr(0, eq));
            } catch (const std::exception&) {
                fail(file, where(layer) + ": bad parameter \"" + item + "\"");
            }
            // Without '=' the substr above takes the whole item, so a bare "5" converts and is
            // refused only here. Negative ids are refused here too.
            if (eq == std::string::npos || id < 0)
                fail(file, where(layer) + ": unsupported parameter \"" + item + "\"");
            layer.params[id] = item.substr(eq + 1);
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

// The layer's parameters, checked against the keys it may carry; absent keys take `fallback`.
class Params {
public:
    // Checks the keys up front, so a setting this reader does not know stops the import instead of
    // being ignored. The file and layer are held by reference and must outlive the object.
    Params(const fs::path& file, const Layer& layer, std::set<int> allowed)
        : file_(file), layer_(layer) {
        for (const auto& [id, value] : layer.params)
            if (!allowed.count(id))
                fail(file,
                     where(layer) + ": unsupported parameter " + std::to_string(id) + "=" + value);
    }
    // A fallback of nullopt makes the parameter mandatory; otherwise an absent key yields the
    // fallback.
    int integer(int id, std::optional<int> fallback) const {
        if (!layer_.params.count(id)) {
            if (!fallback)
                fail(file_, where(layer_) + ": parameter " + std::to_string(id) + " is missing");
            return *fallback;
        }
        return parsed<int>(id, "an integer", [](const std::string& text, std::size_t* used) {
            return std::stoi(text, used);
        });
    }
    double real(int id, double fallback) const {
        if (!layer_.params.count(id)) return fallback;
        return parsed<double>(id, "a number", [](const std::string& text, std::size_t* used) {
            return std::stod(text, used);
        });
    }
    // Insists on one value. With wanted 3 and fallback 3, an absent key passes and "11=5" fails;
    // with nullopt, an absent key fails as well.
    void expect(int id, int wanted, std::optional<int> fallback, const char* what) const {
        const int value = integer(id, fallback);
        if (value != wanted)
            fail(file_, where(layer_) + ": " + what + " is " + std::to_string(value) + ", only " +
                            std::to_string(wanted) + " is supported");
    }

private:
    // The present parameter `id` read whole by parse(text, &used); anything else fails.
    template <class T, class Parse>
    T parsed(int id, const char* kind, const Parse& parse) const {
        const std::string& text = layer_.params.at(id);
        std::size_t used = 0;
        T value{};
        try {
            value = parse(text, &used);
        } catch (const std::exception&) {
        }
        // `used` is the number of characters the conversion consumed. "3x" stops after 1 of 2 and
        // fails; a conversion that throws, as for "abc", leaves 0 and fails by the same test.
        if (used != text.size())
            fail(file_, where(layer_) + ": parameter " + std::to_string(id) + " is not " + kind);
        return value;
    }

    const fs::path& file_;
    const Layer& layer_;
};

// Widens a half float by moving its bit fields: the exponent bias goes from 15 to 127 and the
// mantissa from 10 to 23 bits. For 0xC000 the sign is set and the exponent is 16, so 16 - 15 + 127
// = 128 gives 0xC0000000, which is -2.0.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const std::uint32_t mantissa = h & 0x3ff;
    // These values have no implicit leading 1, so the rebasing below would be wrong for them.
    // 0x0001 becomes 2^-24, and 0x8000 keeps its sign as -0.0.
    if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
        const float v = std::ldexp(float(mantissa), -24);
        return sign ? -v : v;
    }
    std::uint32_t bits;
    // Exponent 31 marks infinity and NaN and must become the all-ones float exponent; rebasing it
    // would give 143, an ordinary number.
    if (exponent == 31)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | (std::uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Sequential reader of the weight file.
class WeightReader {
public:
    WeightReader(std::string bytes, const fs::path& file) : file_(file), bytes_(std::move(bytes)) {}
    // A weight blob: a 4-byte tag, then float16 (padded to 4 bytes) or float32 values. The bytes
    // are taken before the values are allocated, so a header that promises more than the file
    // holds costs nothing.
    std::vector<float> tagged(std::size_t count, const std::string& what) {
        const std::uint32_t tag = word(what);
        if (tag == float16Tag) {
            // Rounds the byte count up to a multiple of 4, where the next blob starts: 5 values
            // need 10 bytes and take 12.
            const std::size_t size = (count * 2 + 3) / 4 * 4;
            const unsigned char* p = take(size, what);
            std::vector<float> values(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t h;
                // Copied with memcpy because the byte buffer promises no alignment for 16-bit
                // reads.
                std::memcpy(&h, p + 2 * i, 2);
                values[i] = halfToFloat(h);
            }
            return values;
        }
        if (tag == float32Tag) return plain(count, what);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", tag);
        fail(file_,
             what + ": weight storage " + hex + " is not supported (float16 or float32 only)");
    }
    // An untagged float32 blob (biases, slopes).
    std::vector<float> plain(std::size_t count, const std::string& what) {
        const unsigned char* p = take(count * 4, what);
        std::vector<float> values(count);
        std::memcpy(values.data(), p, count * 4);
        return values;
    }
    // Called after the last layer. Leftover bytes mean that the weight file and the layer list do
    // not describe the same network, even if each read succeeded.
    void finish() const {
        if (offset_ != bytes_.size())
            fail(file_, std::to_string(bytes_.size() - offset_) +
                            " bytes left over after the last layer's weights");
    }

private:
    std::uint32_t word(const std::string& what) {
        std::uint32_t w;
        std::memcpy(&w, take(4, what), 4);
        return w;
    }
    // The single place that advances the offset, and only after the bounds check. The offset
    // therefore never passes the end and the subtraction cannot wrap. The returned pointer refers
    // into bytes_ and is valid only while the reader lives.
    const unsigned char* take(std::size_t size, const std::string& what) {
        if (bytes_.size() - offset_ < size)
            fail(file_, "ends early in " + what + " (at byte " + std::to_string(offset_) + ")");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_;
        offset_ += size;
        return p;
    }
    const fs::path& file_;
    std::string bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

// Loads both files whole in binary mode, so the bytes arrive unchanged, and leaves all checking of
// their contents to the overload below.
RealSRWeights readNcnnRealSR(const fs::path& param, const fs::path& bin) {
    std::ifstream paramIn(param, std::ios::binary);
    if (!paramIn) fail(param, "cannot be opened");
    std::ostringstream paramText;
    paramText << paramIn.rdbuf();
    std::ifstream binIn(bin, std::ios::binary);
    if (!binIn) fail(bin, "cannot be opened");
    std::string binBytes(std::istreambuf_iterator<char>(binIn), {});
    return readNcnnRealSR(paramText.str(), std::move(binBytes), param, bin);
}

// Walks the layers as a small state machine: `current` is the open end of the convolution chain,
// while `shuffled` and `enlarged` are the two branches that the final addition joins.
RealSRWeights readNcnnRealSR(std::string_view paramText, std::string binBytes,
                             const fs::path& param, const fs::path& bin) {
    std::istringstream paramIn{std::string(paramText)};
    const std::vector<Layer> layers = parseParam(paramIn, param);
    WeightReader reader(std::move(binBytes), bin);
    RealSRWeights weights;

    auto single = [&](const Layer& layer, std::size_t bottoms) {
        if (layer.bottoms.size() != bottoms || layer.tops.size() != 1)
            fail(param, where(layer) + ": unexpected number of inputs or outputs");
    };

    std::size_t i = 0;
    if (layers[i].type != "Input" || !layers[i].bottoms.empty() || layers[i].tops.size() != 1)
        fail(param, "the first layer must be one Input");
    // Every blob name that carries the untouched input image. A Split only copies its input, so
    // its outputs join the set, and the first convolution and the Interp may read any of them.
    std::set<std::string> inputs = {layers[i].tops[0]};
    ++i;
    if (i < layers.size() && layers[i].type == "Split") {
        if (layers[i].bottoms.size() != 1 || !inputs.count(layers[i].bottoms[0]))
            fail(param, where(layers[i]) + ": splits something other than the input");
        inputs.insert(layers[i].tops.begin(), layers[i].tops.end());
        ++i;
    }

    std::string current;  // the output blob of the convolution chain so far
    std::string shuffled, enlarged;
    int shuffleFactor = 0;
    bool added = false;
    // The Interp may stand before, after or amid the chain, because it leaves `current` alone. A
    // layer whose turn has passed, such as a convolution after the PixelShuffle, falls through to
    // the last branch and fails.
    for (; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        if (added) fail(param, where(layer) + ": layers after the final addition");
        const bool chainOpen = shuffled.empty();
        if (layer.type == "Convolution" && chainOpen) {
            single(layer, 1);
            const bool first = weights.convolutions.empty();
            if (first ? !inputs.count(layer.bottoms[0]) : layer.bottoms[0] != current)
                fail(param, where(layer) + ": does not continue the convolution chain");
            // An empty slope marks a convolution still waiting for its PReLU. Since only the
            // PixelShuffle accepts one in that state, the last convolution alone ends up without
            // slopes.
            if (!first && weights.convolutions.back().slope.empty())
                fail(param, where(layer) + ": follows a convolution without PReLU");
            const Params p(param, layer, {0, 1, 11, 2, 12, 3, 13, 4, 14, 15, 16, 18, 5, 6, 8, 9});
            const int out = p.integer(0, std::nullopt);
            p.expect(1, 3, std::nullopt, "kernel width");
            p.expect(11, 3, 3, "kernel height");
            p.expect(2, 1, 1, "dilation");
            p.expect(12, 1, 1, "dilation");
            p.expect(3, 1, 1, "stride");
            p.expect(13, 1, 1, "stride");
            p.expect(4, 1, std::nullopt, "padding");
            for (int id : {14, 15, 16}) p.expect(id, 1, 1, "padding");
            p.expect(18, 0, 0, "padding value");
            p.expect(5, 1, std::nullopt, "bias term");
            p.expect(8, 0, 0, "int8 scale term");
            p.expect(9, 0, 0, "fused activation");
            const int size = p.integer(6, std::nullopt);
            const int in = first ? 3 : weights.convolutions.back().out;
            // The first convolution reads 3 channels, so 64 outputs need 64 * 3 * 9 = 1728
            // weights. Testing `out` first keeps the product within int: at most 4096 * 4096 * 9 =
            // 150994944.
            if (out < 1 || out > 4096 || size != out * in * 9)
                fail(param, where(layer) + ": " + std::to_string(out) + " outputs and " +
                                std::to_string(size) + " weights do not fit " + std::to_string(in) +
                                " inputs of 3x3");
            RealSRWeights::Convolution c;
            c.out = out;
            c.in = in;
            // Weights come before the bias in the file, and only the weights start with a tag.
            // Swapping these two reads would take bias bytes for a tag.
            c.weight = reader.tagged(std::size_t(size), layer.name + " weights");
            c.bias = reader.plain(std::size_t(out), layer.name + " bias");
            weights.convolutions.push_back(std::move(c));
            current = layer.tops[0];
        } else if (layer.type == "PReLU" && chainOpen) {
            single(layer, 1);
            if (weights.convolutions.empty() || layer.bottoms[0] != current ||
                !weights.convolutions.back().slope.empty())
                fail(param, where(layer) + ": does not follow a convolution");
            const Params p(param, layer, {0});
            const int out = weights.convolutions.back().out;
            // One slope per channel is required, so a PReLU sharing a single slope across several
            // channels is refused.
            p.expect(0, out, std::nullopt, "slope count");
            weights.convolutions.back().slope =
                reader.plain(std::size_t(out), layer.name + " slopes");
            current = layer.tops[0];
        } else if (layer.type == "PixelShuffle" && chainOpen) {
            single(layer, 1);
            if (weights.convolutions.size() < 2 || layer.bottoms[0] != current ||
                !weights.convolutions.back().slope.empty())
                fail(param, where(layer) + ": does not follow the last convolution");
            const Params p(param, layer, {0, 1});
            shuffleFactor = p.integer(0, std::nullopt);
            p.expect(1, 0, 0, "shuffle mode");
            // Each of the 3 colour channels needs factor * factor values per pixel, so factor 4
            // requires 3 * 4 * 4 = 48 outputs.
            if (shuffleFactor < 1 || shuffleFactor > 8 ||
                weights.convolutions.back().out != 3 * shuffleFactor * shuffleFactor)
                fail(param, where(layer) + ": factor does not match the last convolution");
            shuffled = layer.tops[0];
        } else if (layer.type == "Interp" && enlarged.empty()) {
            single(layer, 1);
            if (!inputs.count(layer.bottoms[0]))
                fail(param, where(layer) + ": resizes something other than the input");
            const Params p(param, layer, {0, 1, 2, 3, 4, 6});
            p.expect(0, 1, std::nullopt, "resize type (1 = nearest)");
            p.expect(3, 0, 0, "fixed output height");
            p.expect(4, 0, 0, "fixed output width");
            p.expect(6, 0, 0, "align corners");
            const double h = p.real(1, 1), w = p.real(2, 1);
            // A NaN fails h != w, and an infinity fails the upper limit, so the conversion to int
            // below is exact.
            if (h != w || h != std::round(h) || h < 1 || h > 8)
                fail(param, where(layer) + ": scales must be one equal whole factor");
            weights.scale = int(h);
            enlarged = layer.tops[0];
        } else if (layer.type == "BinaryOp" && !shuffled.empty() && !enlarged.empty()) {
            single(layer, 2);
            const Params p(param, layer, {0, 1});
            p.expect(0, 0, 0, "operation (0 = add)");
            p.expect(1, 0, 0, "scalar operand");
            // Compared as sets, so the two operands may come in either order.
            const std::set<std::string> operands(layer.bottoms.begin(), layer.bottoms.end());
            if (operands != std::set<std::string>{shuffled, enlarged})
                fail(param,
                     where(layer) + ": does not add the shuffled output and the enlarged input");
            added = true;
        } else {
            fail(param, where(layer) +
                            ": layer not understood here (expected a conv3x3/PReLU "
                            "chain, PixelShuffle, nearest Interp and an add)");
        }
    }
    if (!added) fail(param, "the network does not end in the residual addition");
    // Compared only now because the Interp and the PixelShuffle may come in either order.
    if (weights.scale != shuffleFactor)
        fail(param, "the shuffle factor " + std::to_string(shuffleFactor) +
                        " and the input's enlargement " + std::to_string(weights.scale) +
                        " differ");
    reader.finish();
    weights.channels = 3;
    // front() exists here: the addition requires a PixelShuffle, which in turn requires at least
    // two convolutions.
    weights.features = weights.convolutions.front().out;
    // Starts at the second convolution and stops before the last, whose width is set by the
    // shuffle factor instead. With only two convolutions there is nothing to compare.
    for (std::size_t k = 1; k + 1 < weights.convolutions.size(); ++k)
        if (weights.convolutions[k].out != weights.features)
            fail(param, "the convolutions between the first and the last differ in width");
    return weights;
}

}  // namespace velmora
