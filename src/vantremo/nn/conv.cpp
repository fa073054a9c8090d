/*
 * Runs channels-last 2-D and 3-D convolutions, either through oneDNN as a lazy op on MLX's CPU
 * stream or through MLX's own convolution, whole or in row strips. The entry points check shapes
 * first, then choose a path by device, element types and estimated work. On the oneDNN path a
 * graph node carries the settings; when MLX evaluates it, raw pointers and geometry go to a task
 * that converts, convolves and writes back strip by strip. Bias, residual and bfloat16 rounding
 * are applied in that same task. Both strip loops share one rule: a strip gets real padding only
 * where it passes the input's edge.
 */
#include "vantremo/nn/conv.h"

#include "vantremo/nn/bfloat16.h"
#include "vantremo/nn/cpu_kernel.h"
#include "vantremo/nn/module.h"
#include "vantremo/parallel.h"

#include <mlx/mlx.h>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo::nn {

namespace {

// Formats a list for error messages: {1, 2} gives "[1, 2]" and an empty list "[]".
std::string dimsText(const std::vector<int>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
}

// Checks the shared contract and returns the number of spatial axes.
int checkShapes(const char* where, const mx::array& input, const mx::array& weight,
                const std::vector<int>& stride, const std::vector<int>& lo,
                const std::vector<int>& hi) {
    // The first and last axes are batch and channels. The rank is tested before anything else, so
    // the later shape(-1) and per-axis reads stay within bounds; fail always throws, so no check
    // runs after one that failed.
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
    // The list lengths were checked just above, so indexing by axis is valid here. Requiring the
    // kernel to fit the padded input keeps the numerator in outputShape at zero or more, which
    // gives every spatial axis at least one output position.
    for (int i = 0; i < nd; ++i) {
        if (stride[i] < 1 || lo[i] < 0 || hi[i] < 0) fail("stride or padding out of range");
        if (input.shape(1 + i) + lo[i] + hi[i] < weight.shape(1 + i))
            fail("kernel larger than padded input");
    }
    return nd;
}

// Computes [N, out spatial..., Cout] and expects shapes that passed checkShapes. The division
// rounds down, so trailing input that cannot fill a whole stride is ignored: 224 rows with padding
// 1 and 1, kernel 3 and stride 2 give (224 + 2 - 3) / 2 + 1 = 112.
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

// One engine serves every convolution in the process. It is created on first use, and C++ makes
// the initialisation of a local static thread-safe.
dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// Holds its own copies of shapes and settings, because the convolution runs in a dispatched task
// that may outlive the call that set it up.
struct ConvGeometry {
    mx::Shape input, weight, output;  // MLX order, channels last
    std::vector<int> stride, lo, hi;
    std::size_t stripBytes;  // blocked scratch per strip, for 2-D convolutions
};

// What the convolution reads and writes around oneDNN's float32 arithmetic. Elements are float32
// or bfloat16 (`half`); "round" rounds to bfloat16 as a cast to it would. Output element
// (p, o) = r(r(r(conv[p, o]) + bias[o]) + residual[p, o]), with r the rounding when roundOut,
// else the identity, and absent terms left out.
struct ConvIo {
    // The pointers are borrowed: whoever builds a ConvIo must keep the buffers alive until the
    // convolution has finished.
    const void* src;
    bool srcHalf, roundSrc;
    void* dst;
    bool dstHalf, roundOut;
    const float* bias;     // [Cout] or null
    const void* residual;  // like dst, or null
    bool residualHalf;
    // Whether oneDNN can read the input and write the output in place.
    bool direct() const {
        // convGeneralDnnl always meets this condition. convBias always passes a bias, so its work
        // always goes through the float32 staging buffers, even when its type is float32.
        return !srcHalf && !roundSrc && !dstHalf && !roundOut && !bias && !residual;
    }
};

// The index counts elements, not bytes, so the same i works for either width.
inline float loadElement(const void* p, bool half, std::size_t i) {
    return half ? bf16ToFloat(static_cast<const std::uint16_t*>(p)[i])
                : static_cast<const float*>(p)[i];
}

// Widens (and rounds) count elements starting at element `first` of io.src into float32.
void readSource(const ConvIo& io, std::size_t first, std::size_t count, float* to) {
    // Each range writes only its own elements of `to`, so the ranges can run in parallel without
    // locking. Widening a bfloat16 is exact; roundSrc matters only for float32 input to a bfloat16
    // convolution.
    parallelFor(count, 1 << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float v = loadElement(io.src, io.srcHalf, first + i);
            to[i] = io.roundSrc ? roundToBf16(v) : v;
        }
    });
}

// Applies the bias, residual and rounding to `count` float32 results of `channels` channels each,
// written to elements from `first` on of io.dst.
void writeResult(const ConvIo& io, const float* from, std::size_t first, std::size_t positions,
                 std::size_t channels) {
    // The split is by position, so one range handles all channels of a pixel. `from` is indexed
    // from the start of the strip, while dst and residual are offset by `first` because they point
    // at the whole output.
    parallelFor(positions, 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p)
            for (std::size_t o = 0; o < channels; ++o) {
                const std::size_t i = p * channels + o;
                float v = from[i];
                // Rounding after each term is what makes the result match separate bfloat16 ops.
                // With conv 1, bias 2^-8 and residual 2^-8, the first sum 1.00390625 is a tie and
                // rounds to the even 1, and so does the second, giving 1; a single rounding at the
                // end would give 1.0078125.
                if (io.roundOut) v = roundToBf16(v);
                if (io.bias) {
                    v += io.bias[o];
                    if (io.roundOut) v = roundToBf16(v);
                }
                if (io.residual) {
                    v += loadElement(io.residual, io.residualHalf, first + i);
                    if (io.roundOut) v = roundToBf16(v);
                }
                // bf16Bits just drops the lower half, so a bfloat16 destination needs roundOut set
                // as well. convBias derives both from the same type.
                if (io.dstHalf)
                    static_cast<std::uint16_t*>(io.dst)[first + i] = bf16Bits(v);
                else
                    static_cast<float*>(io.dst)[first + i] = v;
            }
    });
}

// Runs one convolution of channels-last float32 buffers through oneDNN. Its kernels run far
// faster on its own blocked layout than on channels-last data, so the activations are reordered
// into it and back. A 2-D convolution goes in strips of output rows (each reading the input rows
// it needs, with the padding that falls on it), so that the blocked copies stay small; a
// channels-last strip of rows is a contiguous part of the buffer.
void runDnnlConvolution(const ConvGeometry& g, const ConvIo& io, const float* weights) {
    using dnnl::memory;
    using tag = memory::format_tag;
    const int nd = int(g.input.size()) - 2;
    const tag activations = nd == 2 ? tag::nhwc : tag::ndhwc;
    // oneDNN dims are always listed batch, channels, spatial, whatever the order in memory; the
    // format tag describes the memory. For a weight the same reordering turns [Cout, kernel...,
    // Cin] into output channels, input channels, kernel.
    auto logical = [nd](const mx::Shape& s) {  // [N, spatial..., C] -> [N, C, spatial...]
        memory::dims d{s[0], s[nd + 1]};
        for (int i = 0; i < nd; ++i) d.push_back(s[1 + i]);
        return d;
    };
    // The tag `any` leaves the choice of layout to oneDNN; the primitive descriptor later reports
    // what it chose.
    auto anyLayout = [](const memory::dims& d) {
        return memory::desc(d, memory::data_type::f32, tag::any);
    };
    dnnl::engine& engine = cpuEngine();
    dnnl::stream stream(engine);
    const memory::desc weightsMd(logical(g.weight), memory::data_type::f32,
                                 nd == 2 ? tag::ohwi : tag::odhwi);
    // The const_cast only satisfies oneDNN's memory constructor; the weights are used as a source
    // and are not written.
    memory userWeights(weightsMd, engine, const_cast<float*>(weights));
    // Kept across strips, so the weights are reordered once and again only if a strip of another
    // height, such as a shorter last one, makes oneDNN choose a different weight layout.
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
        // The descriptor is rebuilt for each part, since the part's height and its padding can
        // differ from strip to strip.
        const dnnl::convolution_forward::desc desc(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
            anyLayout(srcMd.dims()), anyLayout(weightsMd.dims()), anyLayout(dstMd.dims()),
            memory::dims(g.stride.begin(), g.stride.end()), padLo, padHi);
        const dnnl::convolution_forward::primitive_desc pd(desc, engine);
        memory srcMem(srcMd, engine, const_cast<float*>(from));
        memory dstMem(dstMd, engine, to);
        // If oneDNN accepts the weights as they are, the user's memory is used directly and no
        // copy is made.
        if (!blockedWeights || blockedWeights->get_desc() != pd.weights_desc())
            blockedWeights = pd.weights_desc() == weightsMd
                                 ? userWeights
                                 : reorderTo(userWeights, pd.weights_desc());
        // Source and destination skip the blocked copy when oneDNN picks the channels-last layout
        // itself. Otherwise the source is reordered now, and the destination gets a scratch buffer
        // that is reordered back after the convolution.
        memory srcUse = pd.src_desc() == srcMd ? srcMem : reorderTo(srcMem, pd.src_desc());
        memory dstUse = pd.dst_desc() == dstMd ? dstMem : memory(pd.dst_desc(), engine);
        dnnl::convolution_forward(pd).execute(
            stream,
            {{DNNL_ARG_SRC, srcUse}, {DNNL_ARG_WEIGHTS, *blockedWeights}, {DNNL_ARG_DST, dstUse}});
        // Comparing memory objects compares their handles: dstUse equals dstMem only when it was
        // copied from it, so this reorder runs exactly when the result sits in scratch.
        if (dstUse != dstMem) dnnl::reorder(dstUse, dstMem).execute(stream, dstUse, dstMem);
    };

    const memory::dims lo(g.lo.begin(), g.lo.end()), hi(g.hi.begin(), g.hi.end());
    auto count = [](const mx::Shape& s) {
        std::size_t n = 1;
        for (int d : s) n *= std::size_t(d);
        return n;
    };
    std::vector<float> source, result;  // float32 staging when oneDNN cannot work in place
    // A 3-D convolution goes in one piece, batch included. stripBytes has no effect on it, and the
    // staging buffers, when needed, hold the complete input and output.
    if (nd != 2) {
        const float* from = static_cast<const float*>(io.src);
        float* to = static_cast<float*>(io.dst);
        if (!io.direct()) {
            source.resize(count(g.input));
            readSource(io, 0, source.size(), source.data());
            from = source.data();
            result.resize(count(g.output));
            to = result.data();
        }
        convolve(g.input, g.output, from, to, lo, hi);
        // The result must be complete before writeResult reads it, and before the source and
        // result vectors go out of scope.
        stream.wait();
        if (!io.direct())
            writeResult(io, to, 0, count(g.output) / std::size_t(g.output.back()),
                        std::size_t(g.output.back()));
        return;
    }
    // From here the input is [N, H, W, C]. Only the height is split, so stride[0] and the weight's
    // first kernel axis set the strip arithmetic, while width keeps its full padding.
    const int h = g.input[1], w = g.input[2], c = g.input[3];
    const int ho = g.output[1], wo = g.output[2], o = g.output[3];
    const int k = g.weight[1], s = g.stride[0];
    // Bytes one output row adds to the larger of the two float32 copies: an output row, or the s
    // input rows the window advances by. With 512 columns and 128 channels on both sides and
    // stride 1 that is 256 KiB, so 64 MiB allows 256 rows per strip.
    const std::size_t rowBytes = std::size_t(std::max(wo * o, w * c * s)) * 4;
    // At least one row, so the loop advances even when a single row exceeds stripBytes.
    const int rowsPerStrip = std::max(1, int(g.stripBytes / rowBytes));
    // Batch entries are handled one by one, because a strip is contiguous only within a single
    // entry.
    for (int b = 0; b < g.input[0]; ++b)
        for (int o0 = 0; o0 < ho; o0 += rowsPerStrip) {
            const int o1 = std::min(ho, o0 + rowsPerStrip);
            // [first, last) are the input rows output rows [o0, o1) need, counted so that padding
            // rows fall below 0 or from h on. With h 10, kernel 3, stride 1, padding 1 and 4 rows
            // per strip, the strip at 4 reads rows 3 to 8, six rows for four outputs; the strip at
            // 0 has first = -1 and so one padding row on top.
            const int first = o0 * s - g.lo[0], last = (o1 - 1) * s + k - g.lo[0];
            const int begin = std::max(first, 0), end = std::min(last, h);
            const std::size_t in0 = (std::size_t(b) * h + begin) * w * c;
            const std::size_t out0 = (std::size_t(b) * ho + o0) * wo * o;
            const std::size_t inCount = std::size_t(end - begin) * w * c;
            const std::size_t outCount = std::size_t(o1 - o0) * wo * o;
            // These pointers hold only for direct work. In staged work both are replaced before
            // use, since in0 and out0 count elements and a bfloat16 element is half as wide as a
            // float.
            const float* from = static_cast<const float*>(io.src) + in0;
            float* to = static_cast<float*>(io.dst) + out0;
            if (!io.direct()) {
                source.resize(inCount);
                readSource(io, in0, inCount, source.data());
                from = source.data();
                result.resize(outCount);
                to = result.data();
            }
            // The rows cut off by clamping become this strip's padding: none inside the image, up
            // to lo[0] and hi[0] at its edges.
            convolve({1, end - begin, w, c}, {1, o1 - o0, wo, o}, from, to, {begin - first, lo[1]},
                     {last - end, hi[1]});
            // The staging buffers are reused by the next strip, so the strip must finish and be
            // written out first. Direct strips write to their final place and need only the wait
            // after the loop.
            if (!io.direct()) {
                stream.wait();
                writeResult(io, to, out0, outCount / std::size_t(o), std::size_t(o));
            }
        }
    stream.wait();
}

// A lazy MLX op whose CPU evaluation runs the convolution through oneDNN on the stream's thread.
// Inputs: the input, the float32 weight, then optionally the float32 bias and the residual.
class DnnlConvolution : public CpuKernel {
public:
    DnnlConvolution(mx::Stream stream, std::vector<int> strides, std::vector<int> lo,
                    std::vector<int> hi, std::size_t stripBytes, bool roundSrc, bool roundOut,
                    bool hasBias, bool hasResidual)
        : CpuKernel(stream, "convGeneralDnnl"),
          stride_(std::move(strides)),
          lo_(std::move(lo)),
          hi_(std::move(hi)),
          stripBytes_(stripBytes),
          roundSrc_(roundSrc),
          roundOut_(roundOut),
          hasBias_(hasBias),
          hasResidual_(hasResidual) {}

    // Runs when MLX evaluates the node. It only allocates the output, gathers pointers and queues
    // the task; the arithmetic happens later, when the stream runs it.
    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
        auto& encoder = prepare(inputs, out);
        const mx::array& x = inputs[0];
        const mx::array& w = inputs[1];
        ConvGeometry g{x.shape(), w.shape(), out.shape(), stride_, lo_, hi_, stripBytes_};
        const std::size_t next = 2;
        const mx::array* bias = hasBias_ ? &inputs[next] : nullptr;
        // The residual follows the bias if there is one, so it is input 3 with a bias and input 2
        // without. The order must match the one in which the node's inputs were listed.
        const mx::array* residual = hasResidual_ ? &inputs[next + (hasBias_ ? 1 : 0)] : nullptr;
        const ConvIo io{x.data<void>(),
                        x.dtype() == mx::bfloat16,
                        roundSrc_,
                        out.data<void>(),
                        out.dtype() == mx::bfloat16,
                        roundOut_,
                        bias ? bias->data<float>() : nullptr,
                        residual ? residual->data<void>() : nullptr,
                        residual && residual->dtype() == mx::bfloat16};
        // The task holds raw pointers, so it also captures the owners of the input buffers;
        // without `keep` MLX could release an input before the task has read it.
        encoder.dispatch([g = std::move(g), io, weights = w.data<float>(),
                          keep = dataOwners(inputs)]() { runDnnlConvolution(g, io, weights); });
    }

    const char* name() const override { return "DnnlConvolution"; }

    // Expects the caller to have matched the primitive types, as the cast is unchecked. A new
    // setting that affects the result must be compared here too, or two different convolutions
    // could be taken for one.
    bool is_equivalent(const mx::Primitive& other) const override {
        const auto& o = static_cast<const DnnlConvolution&>(other);
        return stride_ == o.stride_ && lo_ == o.lo_ && hi_ == o.hi_ &&
               stripBytes_ == o.stripBytes_ && roundSrc_ == o.roundSrc_ &&
               roundOut_ == o.roundOut_ && hasBias_ == o.hasBias_ && hasResidual_ == o.hasResidual_;
    }

private:
    std::vector<int> stride_, lo_, hi_;
    std::size_t stripBytes_;
    bool roundSrc_, roundOut_, hasBias_, hasResidual_;
};

// Counts a multiply and an add for each output element, kernel position and input channel. Output
// [1, 64, 64, 128] with a 3x3 kernel over 128 channels gives 2 * 524288 * 1152, about 1.2e9; [1,
// 16, 16, 64] over 64 channels gives about 1.9e7, below the 5e7 limit used by the callers.
double convolutionFlop(const mx::Shape& out, const mx::array& weight) {
    double flop = 2.0;
    for (int d : out) flop *= d;
    for (int i = 1; i < int(weight.ndim()); ++i) flop *= weight.shape(i);
    return flop;
}

// Fixes the options all callers share: no dilation on either side, one group, no kernel flip.
mx::array mlxConvolution(const mx::array& input, const mx::array& weight,
                         const std::vector<int>& stride, const std::vector<int>& lo,
                         const std::vector<int>& hi) {
    const std::vector<int> ones(stride.size(), 1);
    return mx::conv_general(input, weight, stride, lo, hi, ones, ones, 1, false);
}

}  // namespace

// The shape is computed before the vectors are moved into the primitive. The inputs pass through
// mx::contiguous with column-major order disallowed, because the kernel's prepare step throws on
// anything that is not row-contiguous.
mx::array convGeneralDnnl(const mx::array& input, const mx::array& weight, std::vector<int> stride,
                          std::vector<int> paddingLo, std::vector<int> paddingHi,
                          std::size_t stripBytes) {
    checkShapes("convGeneralDnnl", input, weight, stride, paddingLo, paddingHi);
    if (input.dtype() != mx::float32 || weight.dtype() != mx::float32)
        throw std::invalid_argument("[convGeneralDnnl] expects float32 input and weight");
    const mx::Shape out = outputShape(input, weight, stride, paddingLo, paddingHi);
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    return mx::array(out, mx::float32,
                     std::make_shared<DnnlConvolution>(stream, std::move(stride),
                                                       std::move(paddingLo), std::move(paddingHi),
                                                       stripBytes, false, false, false, false),
                     {mx::contiguous(input, false, stream), mx::contiguous(weight, false, stream)});
}

mx::array convGeneralStrips(const mx::array& input, const mx::array& weight,
                            std::vector<int> stride, std::vector<int> paddingLo,
                            std::vector<int> paddingHi, int rowsPerStrip) {
    const int nd = checkShapes("convGeneralStrips", input, weight, stride, paddingLo, paddingHi);
    // For 2-D this is spatial axis 0, array axis 1; for 3-D it is spatial axis 1, array axis 2, so
    // time is never split.
    const int r = nd - 2;    // spatial index of the rows: height for 2-D and 3-D
    const int axis = 1 + r;  // its array axis
    const int rows = input.shape(axis);
    const int k = weight.shape(axis);
    const int s = stride[r];
    const int outRows = (rows + paddingLo[r] + paddingHi[r] - k) / s + 1;
    // Zero or a negative count would keep the loop below from advancing.
    rowsPerStrip = std::max(1, rowsPerStrip);
    if (rowsPerStrip >= outRows) return mlxConvolution(input, weight, stride, paddingLo, paddingHi);

    std::vector<mx::array> strips;
    for (int o0 = 0; o0 < outRows; o0 += rowsPerStrip) {
        const int o1 = std::min(outRows, o0 + rowsPerStrip);
        // With 9 rows, kernel 3, stride 2 and padding 1 there are 5 output rows. At 2 per strip,
        // the strip at 2 reads rows 3 to 7 without padding, and the last one, at 4, reads rows 7
        // and 8 plus one padding row below.
        const int first = o0 * s - paddingLo[r];  // input rows this strip reads, padding included
        const int last = (o1 - 1) * s + k - paddingLo[r];
        const int begin = std::max(first, 0), end = std::min(last, rows);
        mx::Shape start(input.ndim(), 0), stop = input.shape();
        start[axis] = begin;
        stop[axis] = end;
        // Only the row axis gets new padding; the other axes are not sliced and keep theirs.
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
    // Multiplies batch and output positions, then kernel size and input channels. Output channels
    // are left out on both sides, as they do not enlarge the unfolded input.
    for (int i = 0; i <= nd; ++i) unfolded *= std::size_t(out[i]);
    for (int i = 1; i < int(weight.ndim()); ++i) unfolded *= std::size_t(weight.shape(i));
    if (unfolded <= stripBudgetBytes)
        return mlxConvolution(input, weight, stride, paddingLo, paddingHi);
    // Index nd - 1 is the height for 2-D and 3-D alike, the axis convGeneralStrips splits.
    const int outRows = out[nd - 1];
    // perRow cannot be zero: an empty batch makes unfolded 0 and has already returned. For float32
    // output of 512 by 512 with a 3x3 kernel over 512 channels, a row takes 9 MiB, so a 1 GiB
    // budget allows 113 rows and makes five strips.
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
    // Integer types stay with MLX, since float32 arithmetic could not represent all of their
    // results. An empty output counts as no work and goes there too.
    if (mx::default_device() != mx::Device::cpu || !mx::issubdtype(type, mx::floating) ||
        convolutionFlop(out, weight) < 5e7)
        return convGeneralPlain(input, weight, std::move(stride), std::move(paddingLo),
                                std::move(paddingHi));
    mx::array y = convGeneralDnnl(mx::astype(input, mx::float32), mx::astype(weight, mx::float32),
                                  std::move(stride), std::move(paddingLo), std::move(paddingHi));
    return type == mx::float32 ? y : mx::astype(y, type);
}

}  // namespace vantremo::nn

namespace vantremo::nn {

// Converts the input before the convolution and the result after it, so that in bfloat16 each op
// rounds where the fused kernel does. Unlike that kernel, it accepts a bias or residual that
// merely broadcasts.
mx::array convBiasPlain(const mx::array& input, const mx::array& weight, const mx::array& bias,
                        const std::optional<mx::array>& residual, std::vector<int> stride,
                        std::vector<int> paddingLo, std::vector<int> paddingHi, mx::Dtype type) {
    mx::array y = convGeneral(mx::astype(input, type), weight, std::move(stride),
                              std::move(paddingLo), std::move(paddingHi));
    y = mx::add(mx::astype(y, type), bias);
    return residual ? mx::add(y, *residual) : y;
}

// Chooses between one fused node and convBiasPlain, which takes over any combination the fused
// kernel cannot index or reproduce.
mx::array convBias(const mx::array& input, const mx::array& weight, const mx::array& bias,
                   const std::optional<mx::array>& residual, std::vector<int> stride,
                   std::vector<int> paddingLo, std::vector<int> paddingHi, mx::Dtype type,
                   std::size_t stripBytes) {
    // input: [N, spatial..., Cin], weight: [Cout, kernel..., Cin] -> [N, out spatial..., Cout]
    checkShapes("convBias", input, weight, stride, paddingLo, paddingHi);
    // Also the shape the residual must have: the kernel reads it with the output's index and does
    // not broadcast.
    const mx::Shape out = outputShape(input, weight, stride, paddingLo, paddingHi);
    auto floatType = [](mx::Dtype t) { return t == mx::float32 || t == mx::bfloat16; };
    // The fused kernel when every type involved is the activations' own; otherwise plain ops,
    // whose type promotion then decides.
    const bool fused = mx::default_device() == mx::Device::cpu && floatType(type) &&
                       floatType(input.dtype()) && mx::issubdtype(weight.dtype(), mx::floating) &&
                       bias.dtype() == type && (!residual || residual->dtype() == type) &&
                       bias.ndim() == 1 && bias.shape(0) == out.back() &&
                       (!residual || residual->shape() == out) &&
                       convolutionFlop(out, weight) >= 5e7;
    if (!fused)
        return convBiasPlain(input, weight, bias, residual, std::move(stride), std::move(paddingLo),
                             std::move(paddingHi), type);
    const mx::Stream stream = mx::default_stream(mx::Device::cpu);
    auto contiguous = [&](const mx::array& a) { return mx::contiguous(a, false, stream); };
    // The order input, weight, bias, residual is the one eval_cpu reads. Input and residual keep
    // their own type, because the kernel widens them itself while staging; weight and bias must be
    // float32 already.
    std::vector<mx::array> inputs{contiguous(input),
                                  contiguous(mx::astype(weight, mx::float32, stream)),
                                  contiguous(mx::astype(bias, mx::float32, stream))};
    if (residual) inputs.push_back(contiguous(*residual));
    // For a bfloat16 result, float32 input still has to be rounded in the kernel, while bfloat16
    // input needs no rounding. For a float32 result nothing is rounded.
    const bool half = type == mx::bfloat16;
    return mx::array(
        out, type,
        std::make_shared<DnnlConvolution>(
            stream, std::move(stride), std::move(paddingLo), std::move(paddingHi), stripBytes,
            half && input.dtype() != mx::bfloat16, half, true, residual.has_value()),
        std::move(inputs));
}

}  // namespace vantremo::nn
