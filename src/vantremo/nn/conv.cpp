#include "vantremo/nn/conv.h"

#include "vantremo/nn/module.h"

#include <mlx/backend/cpu/encoder.h>
#include <mlx/mlx.h>
#include <mlx/primitives.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

std::string dimsText(const std::vector<int>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
}

// Checks the shared contract and returns the number of spatial axes.
int checkShapes(const char* where, const mx::array& input, const mx::array& weight,
                const std::vector<int>& stride, const std::vector<int>& lo,
                const std::vector<int>& hi) {
    const int nd = int(input.ndim()) - 2;
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument(std::string("[") + where + "] " + what + "; input " +
                                    shapeText(input.shape()) + ", weight " +
                                    shapeText(weight.shape()));
    };
    if (nd < 2 || nd > 3) fail("expects two or three spatial axes");
    if (weight.ndim() != input.ndim()) fail("input and weight ranks differ");
    if (weight.shape(-1) != input.shape(-1)) fail("input channels differ from the weight's");
    if (int(stride.size()) != nd || int(lo.size()) != nd || int(hi.size()) != nd)
        fail("stride " + dimsText(stride) + " or padding " + dimsText(lo) + "/" + dimsText(hi) +
             " does not have one entry per spatial axis");
    for (int i = 0; i < nd; ++i) {
        if (stride[i] < 1 || lo[i] < 0 || hi[i] < 0) fail("stride or padding out of range");
        if (input.shape(1 + i) + lo[i] + hi[i] < weight.shape(1 + i))
            fail("kernel larger than padded input");
    }
    return nd;
}

mx::Shape outputShape(const mx::array& input, const mx::array& weight,
                      const std::vector<int>& stride, const std::vector<int>& lo,
                      const std::vector<int>& hi) {
    const int nd = int(input.ndim()) - 2;
    mx::Shape out{input.shape(0)};
    for (int i = 0; i < nd; ++i)
        out.push_back((input.shape(1 + i) + lo[i] + hi[i] - weight.shape(1 + i)) / stride[i] + 1);
    out.push_back(weight.shape(0));
    return out;
}

dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

struct ConvGeometry {
    mx::Shape input, weight, output;  // MLX order, channels last
    std::vector<int> stride, lo, hi;
    std::size_t stripBytes;  // blocked scratch per strip, for 2-D convolutions
};

// Runs one convolution of channels-last float32 buffers through oneDNN. Its kernels run far
// faster on its own blocked layout than on channels-last data, so the activations are reordered
// into it and back. A 2-D convolution goes in strips of output rows (each reading the input rows
// it needs, with the padding that falls on it), so that the blocked copies stay small; a
// channels-last strip of rows is a contiguous part of the buffer.
void runDnnlConvolution(const ConvGeometry& g, const float* src, const float* weights, float* dst) {
    using dnnl::memory;
    using tag = memory::format_tag;
    const int nd = int(g.input.size()) - 2;
    const tag activations = nd == 2 ? tag::nhwc : tag::ndhwc;
    auto logical = [nd](const mx::Shape& s) {  // [N, spatial..., C] -> [N, C, spatial...]
        memory::dims d{s[0], s[nd + 1]};
        for (int i = 0; i < nd; ++i) d.push_back(s[1 + i]);
        return d;
    };
    auto anyLayout = [](const memory::dims& d) {
        return memory::desc(d, memory::data_type::f32, tag::any);
    };
    dnnl::engine& engine = cpuEngine();
    dnnl::stream stream(engine);
    const memory::desc weightsMd(logical(g.weight), memory::data_type::f32,
                                 nd == 2 ? tag::ohwi : tag::odhwi);
    memory userWeights(weightsMd, engine, const_cast<float*>(weights));
    std::optional<memory> blockedWeights;
    auto reorderTo = [&](memory& from, const memory::desc& wanted) {
        memory to(wanted, engine);
        dnnl::reorder(from, to).execute(stream, from, to);
        return to;
    };

    // One convolution of an input part [n, rows..., C] at src to an output part at dst.
    auto convolve = [&](mx::Shape in, mx::Shape out, const float* from, float* to,
                        memory::dims padLo, memory::dims padHi) {
        const memory::desc srcMd(logical(in), memory::data_type::f32, activations);
        const memory::desc dstMd(logical(out), memory::data_type::f32, activations);
        const dnnl::convolution_forward::desc desc(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
            anyLayout(srcMd.dims()), anyLayout(weightsMd.dims()), anyLayout(dstMd.dims()),
            memory::dims(g.stride.begin(), g.stride.end()), padLo, padHi);
        const dnnl::convolution_forward::primitive_desc pd(desc, engine);
        memory srcMem(srcMd, engine, const_cast<float*>(from));
        memory dstMem(dstMd, engine, to);
        if (!blockedWeights || blockedWeights->get_desc() != pd.weights_desc())
            blockedWeights = pd.weights_desc() == weightsMd
                                 ? userWeights
                                 : reorderTo(userWeights, pd.weights_desc());
        memory srcUse = pd.src_desc() == srcMd ? srcMem : reorderTo(srcMem, pd.src_desc());
        memory dstUse = pd.dst_desc() == dstMd ? dstMem : memory(pd.dst_desc(), engine);
        dnnl::convolution_forward(pd).execute(
            stream,
            {{DNNL_ARG_SRC, srcUse}, {DNNL_ARG_WEIGHTS, *blockedWeights}, {DNNL_ARG_DST, dstUse}});
        if (dstUse != dstMem) dnnl::reorder(dstUse, dstMem).execute(stream, dstUse, dstMem);
    };

    const memory::dims lo(g.lo.begin(), g.lo.end()), hi(g.hi.begin(), g.hi.end());
    if (nd != 2) {
        convolve(g.input, g.output, src, dst, lo, hi);
        stream.wait();
        return;
    }
    const int h = g.input[1], w = g.input[2], c = g.input[3];
    const int ho = g.output[1], wo = g.output[2], o = g.output[3];
    const int k = g.weight[1], s = g.stride[0];
    const std::size_t rowBytes = std::size_t(std::max(wo * o, w * c * s)) * 4;
    const int rowsPerStrip = std::max(1, int(g.stripBytes / rowBytes));
    for (int b = 0; b < g.input[0]; ++b)
        for (int o0 = 0; o0 < ho; o0 += rowsPerStrip) {
            const int o1 = std::min(ho, o0 + rowsPerStrip);
            const int first = o0 * s - g.lo[0], last = (o1 - 1) * s + k - g.lo[0];
            const int begin = std::max(first, 0), end = std::min(last, h);
            convolve({1, end - begin, w, c}, {1, o1 - o0, wo, o},
                     src + (std::size_t(b) * h + begin) * w * c,
                     dst + (std::size_t(b) * ho + o0) * wo * o, {begin - first, lo[1]},
                     {last - end, hi[1]});
        }
    stream.wait();
}

// A lazy MLX op whose CPU evaluation runs the convolution through oneDNN on the stream's thread.
class DnnlConvolution : public mx::UnaryPrimitive {
public:
    DnnlConvolution(mx::Stream stream, std::vector<int> strides, std::vector<int> lo,
                    std::vector<int> hi, std::size_t stripBytes)
        : mx::UnaryPrimitive(stream),
          stride_(std::move(strides)),
          lo_(std::move(lo)),
          hi_(std::move(hi)),
          stripBytes_(stripBytes) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        const mx::array& x = inputs[0];
        const mx::array& w = inputs[1];
        if (!x.flags().row_contiguous || !w.flags().row_contiguous)
            throw std::logic_error("[convGeneralDnnl] inputs must be row-contiguous");
        out.set_data(mx::allocator::malloc(out.nbytes()));
        ConvGeometry g{x.shape(), w.shape(), out.shape(), stride_, lo_, hi_, stripBytes_};
        auto& encoder = mx::cpu::get_command_encoder(stream());
        encoder.set_input_array(x);
        encoder.set_input_array(w);
        encoder.set_output_array(out);
        encoder.dispatch(
            [g = std::move(g), src = x.data<float>(), weights = w.data<float>(),
             dst = out.data<float>(), keepX = x.data_shared_ptr(),
             keepW = w.data_shared_ptr()]() { runDnnlConvolution(g, src, weights, dst); });
    }

    void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
        throw std::runtime_error("[convGeneralDnnl] runs on the CPU only");
    }

    const char* name() const override { return "DnnlConvolution"; }

    bool is_equivalent(const mx::Primitive& other) const override {
        const auto& o = static_cast<const DnnlConvolution&>(other);
        return stride_ == o.stride_ && lo_ == o.lo_ && hi_ == o.hi_ && stripBytes_ == o.stripBytes_;
    }

private:
    std::vector<int> stride_, lo_, hi_;
    std::size_t stripBytes_;
};

mx::array mlxConvolution(const mx::array& input, const mx::array& weight,
                         const std::vector<int>& stride, const std::vector<int>& lo,
                         const std::vector<int>& hi) {
    const std::vector<int> ones(stride.size(), 1);
    return mx::conv_general(input, weight, stride, lo, hi, ones, ones, 1, false);
}

}  // namespace

mx::array convGeneralDnnl(const mx::array& input, const mx::array& weight, std::vector<int> stride,
                          std::vector<int> paddingLo, std::vector<int> paddingHi,
                          std::size_t stripBytes) {
    checkShapes("convGeneralDnnl", input, weight, stride, paddingLo, paddingHi);
    if (input.dtype() != mx::float32 || weight.dtype() != mx::float32)
        throw std::invalid_argument("[convGeneralDnnl] expects float32 input and weight");
    const mx::Shape out = outputShape(input, weight, stride, paddingLo, paddingHi);
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    return mx::array(
        out, mx::float32,
        std::make_shared<DnnlConvolution>(stream, std::move(stride), std::move(paddingLo),
                                          std::move(paddingHi), stripBytes),
        {mx::contiguous(input, false, stream), mx::contiguous(weight, false, stream)});
}

mx::array convGeneralStrips(const mx::array& input, const mx::array& weight,
                            std::vector<int> stride, std::vector<int> paddingLo,
                            std::vector<int> paddingHi, int rowsPerStrip) {
    const int nd = checkShapes("convGeneralStrips", input, weight, stride, paddingLo, paddingHi);
    const int r = nd - 2;    // spatial index of the rows: height for 2-D and 3-D
    const int axis = 1 + r;  // its array axis
    const int rows = input.shape(axis);
    const int k = weight.shape(axis);
    const int s = stride[r];
    const int outRows = (rows + paddingLo[r] + paddingHi[r] - k) / s + 1;
    rowsPerStrip = std::max(1, rowsPerStrip);
    if (rowsPerStrip >= outRows) return mlxConvolution(input, weight, stride, paddingLo, paddingHi);

    std::vector<mx::array> strips;
    for (int o0 = 0; o0 < outRows; o0 += rowsPerStrip) {
        const int o1 = std::min(outRows, o0 + rowsPerStrip);
        const int first = o0 * s - paddingLo[r];  // input rows this strip reads, padding included
        const int last = (o1 - 1) * s + k - paddingLo[r];
        const int begin = std::max(first, 0), end = std::min(last, rows);
        mx::Shape start(input.ndim(), 0), stop = input.shape();
        start[axis] = begin;
        stop[axis] = end;
        std::vector<int> lo = paddingLo, hi = paddingHi;
        lo[r] = begin - first;
        hi[r] = last - end;
        strips.push_back(mlxConvolution(mx::slice(input, start, stop), weight, stride, lo, hi));
    }
    return mx::concatenate(strips, axis);
}

mx::array convGeneralPlain(const mx::array& input, const mx::array& weight, std::vector<int> stride,
                           std::vector<int> paddingLo, std::vector<int> paddingHi,
                           std::size_t stripBudgetBytes) {
    const int nd = checkShapes("convGeneralPlain", input, weight, stride, paddingLo, paddingHi);
    const mx::Shape out = outputShape(input, weight, stride, paddingLo, paddingHi);
    // conv_general unfolds every output position's receptive field into one buffer.
    std::size_t unfolded = mx::size_of(input.dtype());
    for (int i = 0; i <= nd; ++i) unfolded *= std::size_t(out[i]);
    for (int i = 1; i < int(weight.ndim()); ++i) unfolded *= std::size_t(weight.shape(i));
    if (unfolded <= stripBudgetBytes)
        return mlxConvolution(input, weight, stride, paddingLo, paddingHi);
    const int outRows = out[nd - 1];
    const std::size_t perRow = unfolded / std::size_t(outRows);
    const int rowsPerStrip = int(std::max<std::size_t>(1, stripBudgetBytes / perRow));
    return convGeneralStrips(input, weight, std::move(stride), std::move(paddingLo),
                             std::move(paddingHi), rowsPerStrip);
}

mx::array convGeneral(const mx::array& input, const mx::array& weight, std::vector<int> stride,
                      std::vector<int> paddingLo, std::vector<int> paddingHi) {
    checkShapes("convGeneral", input, weight, stride, paddingLo, paddingHi);
    const mx::Dtype type = mx::promote_types(input.dtype(), weight.dtype());
    // Below about 50 MFLOP, starting oneDNN's thread team costs more than MLX's own loop.
    const mx::Shape out = outputShape(input, weight, stride, paddingLo, paddingHi);
    double flop = 2.0;
    for (int d : out) flop *= d;
    for (int i = 1; i < int(weight.ndim()); ++i) flop *= weight.shape(i);
    if (mx::default_device() != mx::Device::cpu || !mx::issubdtype(type, mx::floating) ||
        flop < 5e7)
        return convGeneralPlain(input, weight, std::move(stride), std::move(paddingLo),
                                std::move(paddingHi));
    mx::array y = convGeneralDnnl(mx::astype(input, mx::float32), mx::astype(weight, mx::float32),
                                  std::move(stride), std::move(paddingLo), std::move(paddingHi));
    return type == mx::float32 ? y : mx::astype(y, type);
}

}  // namespace vantremo::nn
