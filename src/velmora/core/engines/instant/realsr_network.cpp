#include "velmora/core/engines/instant/realsr_network.h"

#include "vantremo/nn/module.h"
#include "vantremo/parallel.h"
#include "vantremo/safetensors_check.h"
#include "velmora/core/engines/instant/winograd_convolution.h"

#include <mlx/mlx.h>
#include <omp.h>
#include <nlohmann/json.hpp>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace velmora {

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace {

constexpr int kernel = RealSRWeights::kernel;

[[noreturn]] void fail(const fs::path& file, const std::string& what) {
    throw std::runtime_error("[RealSRNetwork] " + file.filename().string() + ": " + what);
}

// The channel block B of a dense [1, C, H, W] layout that stores channel blocks of B one after
// another, each as H x W pixels of B channels (B = 1: plain NCHW); 0 for any other layout.
int denseChannelBlock(const dnnl::memory::desc& desc) {
    const dnnl_memory_desc_t& d = desc.data;
    if (d.ndims != 4 || d.format_kind != dnnl_blocked || d.dims[0] != 1) return 0;
    const auto& b = d.format_desc.blocking;
    int block = 1;
    if (b.inner_nblks == 1 && b.inner_idxs[0] == 1)
        block = int(b.inner_blks[0]);
    else if (b.inner_nblks != 0)
        return 0;
    const dnnl_dim_t C = d.dims[1], H = d.dims[2], W = d.dims[3];
    if (C % block != 0 || d.padded_dims[1] != C || d.offset0 != 0) return 0;
    if (b.strides[3] != block || b.strides[2] != W * block || b.strides[1] != H * W * block)
        return 0;
    return block;
}

// x = x < 0 ? slope * x : x, over a dense channel-blocked [C, pixels] activation.
void prelu(float* data, const std::vector<float>& slopes, int block, std::size_t pixels) {
    for (std::size_t c0 = 0; c0 < slopes.size(); c0 += std::size_t(block)) {
        const float* s = slopes.data() + c0;
        float* d = data + c0 * pixels;
        for (std::size_t p = 0; p < pixels; ++p, d += block)
            // Branch-free, so it vectorises: real photographs' activations change sign at random,
            // and a branch per value cost as much as the convolution itself.
            for (int j = 0; j < block; ++j)
                d[j] = std::max(d[j], 0.0f) + s[j] * std::min(d[j], 0.0f);
    }
}

// oneDNN's threads here are OpenMP's, and a primitive is sized for the thread count in force
// when it is created: both creating and running one-thread networks happen under this guard.
class OpenMPThreads {
public:
    explicit OpenMPThreads(bool one) : saved_(omp_get_max_threads()), one_(one) {
        if (one_) omp_set_num_threads(1);
    }
    ~OpenMPThreads() {
        if (one_) omp_set_num_threads(saved_);
    }
    OpenMPThreads(const OpenMPThreads&) = delete;
    OpenMPThreads& operator=(const OpenMPThreads&) = delete;

private:
    int saved_;
    bool one_;
};

}  // namespace

std::string realSRTensorKey(std::size_t index, const char* name) {
    return "convolutions." + std::to_string(index) + "." + name;
}

double RealSRWeights::flops(int height, int width) const {
    double perPixel = 0;
    for (const Convolution& c : convolutions) perPixel += 2.0 * c.out * c.in * kernel * kernel;
    return perPixel * height * width;
}

RealSRWeights readRealSRWeights(const fs::path& safetensors, const fs::path& json) {
    RealSRWeights weights;
    int body = 0;
    {
        std::ifstream in(json, std::ios::binary);
        if (!in) fail(json, "cannot be opened");
        try {
            const nlohmann::json architecture = nlohmann::json::parse(in);
            if (architecture.at("architecture") != "conv3x3-prelu-pixelshuffle" ||
                architecture.at("residual") != "nearest")
                fail(json, "describes an architecture this build does not run");
            weights.channels = architecture.at("channels").get<int>();
            weights.features = architecture.at("features").get<int>();
            weights.scale = architecture.at("scale").get<int>();
            body = architecture.at("body_convolutions").get<int>();
        } catch (const nlohmann::json::exception& e) {
            fail(json, e.what());
        }
        if (weights.channels < 1 || weights.channels > 4 || weights.features < 1 ||
            weights.features > 1024 || weights.scale < 1 || weights.scale > 8 || body < 0 ||
            body > 256)
            fail(json, "has an architecture value out of range");
    }

    std::unordered_map<std::string, mx::array> tensors;
    try {
        // The array library trusts the header's offsets and sizes; check them against the file.
        vantremo::checkSafetensorsFile(safetensors);
    } catch (const vantremo::SafetensorsError& e) {
        throw std::runtime_error(std::string("[RealSRNetwork] ") + e.what());
    }
    try {
        tensors = mx::load_safetensors(safetensors.string(), mx::Device::cpu).first;
    } catch (const std::exception& e) {
        fail(safetensors, e.what());
    }
    auto take = [&](const std::string& name, const mx::Shape& shape) {
        const auto it = tensors.find(name);
        if (it == tensors.end()) fail(safetensors, name + " is missing");
        if (it->second.shape() != shape)
            fail(safetensors, name + " has shape " + vantremo::nn::shapeText(it->second.shape()) +
                                  ", expected " + vantremo::nn::shapeText(shape));
        mx::array a = mx::astype(it->second, mx::float32);
        mx::eval(a);
        return std::vector<float>(a.data<float>(), a.data<float>() + a.size());
    };

    const int count = body + 2;
    for (int i = 0; i < count; ++i) {
        RealSRWeights::Convolution c;
        c.in = i == 0 ? weights.channels : weights.features;
        c.out =
            i + 1 == count ? weights.channels * weights.scale * weights.scale : weights.features;
        c.weight = take(realSRTensorKey(i, "weight"), {c.out, c.in, kernel, kernel});
        c.bias = take(realSRTensorKey(i, "bias"), {c.out});
        if (i + 1 < count) c.slope = take(realSRTensorKey(i, "slope"), {c.out});
        weights.convolutions.push_back(std::move(c));
    }
    return weights;
}

mx::array realSRForward(const RealSRWeights& weights, const mx::array& x) {
    // x: [1, H, W, C] -> [1, s*H, s*W, C]
    const int s = weights.scale;
    mx::array h = x;
    for (const auto& c : weights.convolutions) {
        const mx::array w = mx::transpose(  // [out, in, 3, 3] -> [out, 3, 3, in]
            mx::array(c.weight.data(), {c.out, c.in, kernel, kernel}), {0, 2, 3, 1});
        h = mx::add(mx::conv2d(h, w, {1, 1}, {1, 1}), mx::array(c.bias.data(), {c.out}));
        if (!c.slope.empty()) {
            const mx::array slope(c.slope.data(), {c.out});
            h = mx::where(mx::greater_equal(h, mx::array(0.0f)), h, mx::multiply(h, slope));
        }
    }
    const int H = x.shape(1), W = x.shape(2), C = weights.channels;
    // Channel k = c*s*s + i*s + j lands at (y*s + i, x*s + j) of output channel c.
    h = mx::reshape(h, {1, H, W, C, s, s});
    h = mx::transpose(h, {0, 1, 4, 2, 5, 3});  // [1, H, s, W, s, C]
    h = mx::reshape(h, {1, H * s, W * s, C});
    const mx::array nearest = mx::repeat(mx::repeat(x, s, 1), s, 2);
    return mx::add(h, nearest);
}

struct RealSRNetwork::Impl {
    struct Layer {
        dnnl::convolution_forward primitive;
        dnnl::memory weights, bias;
        // PReLU on the output in place: slopes by channel block when the layout is dense
        // channel-blocked (or plain), else oneDNN's own PReLU primitive.
        std::vector<float> slopes;
        int block = 0;
        dnnl::prelu_forward activation;
        dnnl::memory slope;
        dnnl::memory::desc src, dst;
    };
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    std::vector<Layer> layers;
    std::vector<float> ping, pong, last;  // activations; `last` as plain NCHW when needed
    int lastBlock = 0;                    // the last layer's channel block, 0: reorder to `last`
    dnnl::reorder toPlain;
    dnnl::memory::desc lastDesc;
    int channels = 0;

    // What sibling networks share: the Winograd convolutions with their transformed weights, or
    // the weights oneDNN's primitives are made from.
    std::shared_ptr<const std::vector<WinogradConvolution>> winograd;
    std::shared_ptr<const RealSRWeights> weights;
    // The Winograd path's activations in WinogradLayout: the tile itself in the first buffer, then
    // each layer's output in the other.
    std::vector<float> activations[2];
};

RealSRConvolution fastestRealSRConvolution() {
    static const RealSRConvolution fastest =
        WinogradConvolution::supported() ? RealSRConvolution::winograd : RealSRConvolution::oneDnn;
    return fastest;
}

RealSRNetwork::RealSRNetwork(const RealSRWeights& weights, int tile, bool oneThread,
                             RealSRConvolution convolution)
    : impl_(std::make_unique<Impl>()),
      tile_(tile),
      scale_(weights.scale),
      oneThread_(oneThread),
      convolution_(convolution) {
    Impl& m = *impl_;
    m.channels = weights.channels;
    if (convolution_ == RealSRConvolution::winograd) {
        if (!WinogradConvolution::supported())
            throw std::runtime_error("[RealSRNetwork] Winograd convolutions need AVX2 and FMA");
        auto convolutions = std::make_shared<std::vector<WinogradConvolution>>();
        for (const auto& c : weights.convolutions)
            convolutions->emplace_back(c.out, c.in, c.weight.data(), c.bias.data(),
                                       c.slope.empty() ? nullptr : c.slope.data(), tile);
        m.winograd = std::move(convolutions);
        allocateWinograd();
    } else {
        m.weights = std::make_shared<const RealSRWeights>(weights);
        buildOneDnn();
    }
}

RealSRNetwork::RealSRNetwork(const RealSRNetwork& sibling, bool oneThread)
    : impl_(std::make_unique<Impl>()),
      tile_(sibling.tile_),
      scale_(sibling.scale_),
      oneThread_(oneThread),
      convolution_(sibling.convolution_) {
    impl_->channels = sibling.impl_->channels;
    impl_->winograd = sibling.impl_->winograd;
    impl_->weights = sibling.impl_->weights;
    if (convolution_ == RealSRConvolution::winograd)
        allocateWinograd();
    else
        buildOneDnn();
}

void RealSRNetwork::allocateWinograd() {
    int widest = impl_->channels;
    for (const WinogradConvolution& c : *impl_->winograd) widest = std::max(widest, c.out());
    for (auto& buffer : impl_->activations)
        buffer.assign(WinogradLayout(widest, tile_).floats(), 0.0f);
}

void RealSRNetwork::buildOneDnn() {
    const OpenMPThreads threads(oneThread_);
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    Impl& m = *impl_;
    const RealSRWeights& weights = *m.weights;
    const dnnl::memory::dim T = tile_;
    const std::size_t count = weights.convolutions.size();

    // The first layer reads the planar tile as given; the layers pass activations in whatever
    // blocked layout oneDNN prefers (its plain-layout kernels are far slower); the shuffle reads
    // the last layer's blocked output as it is, or a plain copy for a layout it does not know.
    dnnl::memory::desc src({1, weights.channels, T, T}, dt::f32, tag::nchw);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& c = weights.convolutions[i];
        const dnnl::memory::desc userWeights({c.out, c.in, kernel, kernel}, dt::f32, tag::oihw);
        const dnnl::memory::desc anyWeights({c.out, c.in, kernel, kernel}, dt::f32, tag::any);
        const dnnl::memory::desc bias({c.out}, dt::f32, tag::x);
        const dnnl::memory::desc dst({1, c.out, T, T}, dt::f32, tag::any);
        const dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                                   dnnl::algorithm::convolution_direct, src,
                                                   anyWeights, bias, dst, {1, 1}, {1, 1}, {1, 1});
        const dnnl::convolution_forward::primitive_desc pd(desc, m.engine);

        Impl::Layer layer;
        layer.primitive = dnnl::convolution_forward(pd);
        layer.src = pd.src_desc();
        layer.dst = pd.dst_desc();
        dnnl::memory given(userWeights, m.engine, const_cast<float*>(c.weight.data()));
        layer.weights = dnnl::memory(pd.weights_desc(), m.engine);
        dnnl::reorder(given, layer.weights).execute(m.stream, given, layer.weights);
        layer.bias = dnnl::memory(bias, m.engine);
        std::copy(c.bias.begin(), c.bias.end(), static_cast<float*>(layer.bias.get_data_handle()));
        if (!c.slope.empty()) {
            // oneDNN 2.6 runs a PReLU post-op only in its reference convolution on AVX2, and its
            // PReLU primitive is one more parallel region per layer; a plain loop serves.
            layer.block = denseChannelBlock(pd.dst_desc());
            if (layer.block > 0) {
                layer.slopes = c.slope;
            } else {
                const dnnl::memory::desc slopes({1, c.out, 1, 1}, dt::f32, tag::nchw);
                const dnnl::prelu_forward::primitive_desc ppd(
                    {dnnl::prop_kind::forward_inference,
                     pd.dst_desc(),
                     {{1, c.out, 1, 1}, dt::f32, tag::any}},
                    m.engine);
                layer.activation = dnnl::prelu_forward(ppd);
                dnnl::memory plain(slopes, m.engine, const_cast<float*>(c.slope.data()));
                layer.slope = dnnl::memory(ppd.weights_desc(), m.engine);
                dnnl::reorder(plain, layer.slope).execute(m.stream, plain, layer.slope);
            }
        }
        largest = std::max(largest, pd.dst_desc().get_size());
        src = pd.dst_desc();
        m.layers.push_back(std::move(layer));
    }
    const auto& lastConv = weights.convolutions.back();
    m.lastDesc = dnnl::memory::desc({1, lastConv.out, T, T}, dt::f32, tag::nchw);
    m.lastBlock = denseChannelBlock(src);
    if (m.lastBlock == 0) {
        m.toPlain =
            dnnl::reorder(dnnl::reorder::primitive_desc(m.engine, src, m.engine, m.lastDesc));
        m.last.resize(m.lastDesc.get_size() / sizeof(float));
    }
    m.stream.wait();
    m.ping.resize(largest / sizeof(float));
    m.pong.resize(largest / sizeof(float));
}

RealSRNetwork::~RealSRNetwork() = default;

void RealSRNetwork::run(const float* lr, float* hr) {
    std::lock_guard guard(mutex_);
    if (convolution_ == RealSRConvolution::winograd)
        runWinograd(lr, hr);
    else
        runOneDnn(lr, hr);
}

void RealSRNetwork::runWinograd(const float* lr, float* hr) {
    Impl& m = *impl_;
    const int T = tile_, C = m.channels;
    // The tile into the first buffer's image area, its unused channels zero.
    const WinogradLayout input(C, T);
    float* tileIn = m.activations[0].data();
    for (int y = 0; y < T; ++y)
        for (int x = 0; x < T; ++x) {
            float* pixel = tileIn + input.at(0, y, x);
            for (int c = 0; c < input.blocks() * 8; ++c)
                pixel[c] = c < C ? lr[(std::size_t(c) * T + y) * T + x] : 0.0f;
        }
    const std::vector<WinogradConvolution>& convolutions = *m.winograd;
    for (std::size_t i = 0; i < convolutions.size(); ++i) {
        const WinogradConvolution& conv = convolutions[i];
        const float* in = m.activations[i % 2].data();
        float* out = m.activations[(i + 1) % 2].data();
        if (oneThread_)
            conv.run(in, out, 0, conv.groups());
        else
            vantremo::parallelFor(conv.groups(), 1, [&](std::size_t begin, std::size_t end) {
                conv.run(in, out, begin, end);
            });
    }
    const WinogradLayout last(C * scale_ * scale_, T);
    shuffle(lr, m.activations[convolutions.size() % 2].data() + last.at(0, 0, 0),
            last.blockStride(), std::size_t(last.padded()) * 8, 8, hr);
}

void RealSRNetwork::runOneDnn(const float* lr, float* hr) {
    const OpenMPThreads threads(oneThread_);
    Impl& m = *impl_;
    const float* input = lr;
    float* buffers[2] = {m.ping.data(), m.pong.data()};
    for (std::size_t i = 0; i < m.layers.size(); ++i) {
        Impl::Layer& layer = m.layers[i];
        dnnl::memory src(layer.src, m.engine, const_cast<float*>(input));
        dnnl::memory dst(layer.dst, m.engine, buffers[i % 2]);
        layer.primitive.execute(m.stream, {{DNNL_ARG_SRC, src},
                                           {DNNL_ARG_WEIGHTS, layer.weights},
                                           {DNNL_ARG_BIAS, layer.bias},
                                           {DNNL_ARG_DST, dst}});
        if (layer.block > 0) {
            m.stream.wait();
            prelu(buffers[i % 2], layer.slopes, layer.block, std::size_t(tile_) * tile_);
        } else if (layer.activation) {
            layer.activation.execute(
                m.stream,
                {{DNNL_ARG_SRC, dst}, {DNNL_ARG_WEIGHTS, layer.slope}, {DNNL_ARG_DST, dst}});
        }
        input = buffers[i % 2];
    }
    int B = m.lastBlock;
    if (B == 0) {
        dnnl::memory blocked(m.layers.back().dst, m.engine, const_cast<float*>(input));
        dnnl::memory plain(m.lastDesc, m.engine, m.last.data());
        m.toPlain.execute(m.stream, blocked, plain);
        input = m.last.data();
        B = 1;
    }
    m.stream.wait();
    const std::size_t plane = std::size_t(tile_) * tile_;
    shuffle(lr, input, plane * B, std::size_t(tile_) * B, B, hr);
}

void RealSRNetwork::shuffle(const float* lr, const float* conv, std::size_t blockStride,
                            std::size_t rowStride, int B, float* hr) const {
    // Pixel shuffle of the last layer's [C*s*s, T, T] plus the nearest-neighbour enlargement of
    // the input.
    const int s = scale_, T = tile_, C = impl_->channels, S = T * s;
    const std::size_t plane = std::size_t(T) * T;
    for (int c = 0; c < C; ++c) {
        for (int y = 0; y < T; ++y) {
            const float* base = lr + c * plane + std::size_t(y) * T;
            for (int i = 0; i < s; ++i) {
                float* row = hr + std::size_t(c) * S * S + std::size_t(y * s + i) * S;
                for (int j = 0; j < s; ++j) {
                    const int k = c * s * s + i * s + j;
                    const float* from = conv + std::size_t(k / B) * blockStride +
                                        std::size_t(y) * rowStride + k % B;
                    for (int x = 0; x < T; ++x) row[x * s + j] = from[std::size_t(x) * B] + base[x];
                }
            }
        }
    }
}

}  // namespace velmora
