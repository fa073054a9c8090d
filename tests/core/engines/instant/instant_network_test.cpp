// The Instant network's converter, weight files and both runs (oneDNN and MLX) against direct
// loops.
#include "instant_network/ncnn_model.h"
#include "instant_network/realsr_writer.h"
#include "velmora/core/engines/instant/realsr_network.h"

#include "support/files.h"
#include "support/instant_network_weights.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using velmora::testing::randomRealSRWeights;
using velmora::testing::readFile;
using velmora::testing::TempDir;

// A tiny network of the shipped shape: 3 -> F, body x (F -> F), F -> 48, each but the last with
// PReLU. Weights are multiples of 1/64 so that float16 stores them exactly.
RealSRWeights tinyWeights(int features, int body, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-24, 24);
    auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        // Steps of -24 to 24 over 64 give values from -0.375 to 0.375. The smallest non-zero size
        // is 1/64 = 2^-6, well inside float16's normal range, so the tests can compare weights
        // with == after a trip through the files.
        for (float& x : v) x = float(step(rng)) / 64.0f;
        return v;
    };
    RealSRWeights w;
    w.features = features;
    // Index 0 reads the 3 colour planes and index body + 1 gives 48 = 3 colours x 4 x 4
    // sub-pixels. With 8 features and body 2 the chain is 3 -> 8, 8 -> 8, 8 -> 8, 8 -> 48.
    for (int i = 0; i < body + 2; ++i) {
        RealSRWeights::Convolution c;
        c.in = i == 0 ? 3 : features;
        c.out = i == body + 1 ? 48 : features;
        // Nine values per 3 x 3 kernel in the order [out, in, row, column], which directForward
        // relies on when it indexes them.
        c.weight = values(std::size_t(c.out) * c.in * 9);
        c.bias = values(std::size_t(c.out));
        // An empty slope is how the last convolution says it has no PReLU; writeNcnn and
        // directForward both test for that.
        if (i <= body) c.slope = values(std::size_t(c.out));
        w.convolutions.push_back(std::move(c));
    }
    return w;
}

// The convolutions this CPU runs.
std::vector<RealSRConvolution> convolutions() {
    if (fastestRealSRConvolution() == RealSRConvolution::winograd)
        return {RealSRConvolution::oneDnn, RealSRConvolution::winograd};
    return {RealSRConvolution::oneDnn};
}

const char* name(RealSRConvolution convolution) {
    return convolution == RealSRConvolution::winograd ? "Winograd" : "oneDNN";
}

std::uint16_t toHalf(float f) {  // exact for the normal values tinyWeights makes, and for 0
    // Zero has a stored exponent of 0, which the rebias below would turn into 0 - 127 + 15 = -112.
    if (f == 0.0f) return 0;
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    // float32 stores its exponent plus 127, float16 plus 15. For 0.375 = 1.5 x 2^-2 the stored 125
    // becomes 13, so the result is 0x3400 from the exponent plus 0x200 from the fraction, 0x3600.
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    // Dropping the low 13 fraction bits loses nothing for k/64 with k up to 24, which needs at
    // most 5 significant bits.
    return std::uint16_t(sign | (std::uint32_t(exponent) << 10) | ((bits >> 13) & 0x3ff));
}

struct NcnnFiles {
    fs::path param, bin;
};

// Writes the network as an ncnn model: the layer list the converter expects, weights as
// float16 (tag 0x01306B47) or float32 (tag 0).
NcnnFiles writeNcnn(const TempDir& dir, const RealSRWeights& w, bool half) {
    NcnnFiles files{dir / "net.param", dir / "net.bin"};
    std::ofstream param(files.param), bin(files.bin, std::ios::binary);
    // Input and Split, then a convolution and a PReLU per entry less the PReLU the last one lacks,
    // then the three closing layers: four convolutions give 2 + 8 - 1 + 3 = 12. Split has two
    // outputs and each other layer one, hence one more blob than layers.
    const int layers = 2 + 2 * int(w.convolutions.size()) - 1 + 3;
    param << "7767517\n" << layers << " " << layers + 1 << "\n";
    param << "Input in 0 1 data\nSplit split 1 2 data d0 d1\n";
    // d1 feeds the convolutions, while d0 is kept for Interp, whose enlarged copy of the input is
    // added to the shuffled result at the end.
    std::string blob = "d1";
    auto raw = [&](const std::vector<float>& v) {
        bin.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    };
    for (std::size_t i = 0; i < w.convolutions.size(); ++i) {
        const auto& c = w.convolutions[i];
        const std::string out = std::string("c").append(std::to_string(i));
        // The line has no field for the input channels; they follow from the weight count, as in
        // 216 / (8 x 9) = 3.
        param << "Convolution conv" << i << " 1 1 " << blob << " " << out << " 0=" << c.out
              << " 1=3 4=1 5=1 6=" << c.weight.size() << "\n";
        const std::uint32_t tag = half ? 0x01306B47 : 0;
        bin.write(reinterpret_cast<const char*>(&tag), 4);
        if (half) {
            std::vector<std::uint16_t> h;
            for (float x : c.weight) h.push_back(toHalf(x));
            // Padding an odd count of 2-byte values keeps the float32 bias on a 4-byte boundary.
            // Even counts such as 216 and 576 need none.
            if (h.size() % 2) h.push_back(0);
            bin.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size() * 2));
        } else {
            raw(c.weight);
        }
        // The tag covers the weights alone. Bias and slopes are plain float32 in both modes, so
        // the order per convolution is tag, weights, bias, slopes.
        raw(c.bias);
        blob = out;
        if (!c.slope.empty()) {
            param << "PReLU prelu" << i << " 1 1 " << blob << " p" << i << " 0=" << c.out << "\n";
            raw(c.slope);
            // The next layer must read the PReLU's output where there is one; otherwise it reads
            // the convolution's.
            blob = "p" + std::to_string(i);
        }
    }
    param << "PixelShuffle shuffle 1 1 " << blob << " s 0=4\n"
          << "Interp up 1 1 d0 u 0=1 1=4.000000e+00 2=4.000000e+00\n"
          << "BinaryOp add 2 1 s u output\n";
    // Both streams flush and close as the function returns, so a caller can read or damage the
    // files at once.
    return files;
}

// The network by direct loops in double: planar [3, H, W] -> planar [3, 4H, 4W].
std::vector<double> directForward(const RealSRWeights& w, const std::vector<float>& x, int H,
                                  int W) {
    // Working in double keeps the reference's own rounding far below the 1e-4 that the float runs
    // are allowed.
    std::vector<double> h(x.begin(), x.end());
    int channels = 3;
    for (const auto& c : w.convolutions) {
        std::vector<double> out(std::size_t(c.out) * H * W);
        for (int o = 0; o < c.out; ++o)
            for (int y = 0; y < H; ++y)
                for (int xx = 0; xx < W; ++xx) {
                    double sum = c.bias[o];
                    for (int i = 0; i < channels; ++i)
                        for (int ky = 0; ky < 3; ++ky)
                            for (int kx = 0; kx < 3; ++kx) {
                                const int sy = y + ky - 1, sx = xx + kx - 1;
                                // Samples outside the tile count as zero, the same as padding by
                                // one pixel: a corner output uses 4 of its 9 taps per input
                                // channel.
                                if (sy < 0 || sy >= H || sx < 0 || sx >= W) continue;
                                sum += c.weight[((o * c.in + i) * 3 + ky) * 3 + kx] *
                                       h[(std::size_t(i) * H + sy) * W + sx];
                            }
                    // PReLU leaves positive sums alone and scales negative ones by the channel's
                    // slope: -2 with slope 0.25 becomes -0.5.
                    if (!c.slope.empty() && sum < 0) sum *= c.slope[o];
                    out[(std::size_t(o) * H + y) * W + xx] = sum;
                }
        // h is replaced only once the layer is complete, because each output still reads
        // neighbouring inputs from it.
        h = std::move(out);
        channels = c.out;
    }
    std::vector<double> hr(std::size_t(3) * 16 * H * W);
    for (int c = 0; c < 3; ++c)
        for (int Y = 0; Y < 4 * H; ++Y)
            for (int X = 0; X < 4 * W; ++X) {
                // Each group of 16 channels holds one colour's 4 x 4 sub-pixels, row by row. For c
                // = 1, Y = 6, X = 9 the source pixel is y = 1, xx = 2 and the channel is k = 16 +
                // 2 x 4 + 1 = 25.
                const int y = Y / 4, xx = X / 4, k = c * 16 + (Y % 4) * 4 + X % 4;
                // The convolutions give a correction to the nearest-neighbour enlargement, so the
                // input pixel is added to each of its 16 sub-pixels.
                hr[(std::size_t(c) * 4 * H + Y) * 4 * W + X] =
                    h[(std::size_t(k) * H + y) * W + xx] + x[(std::size_t(c) * H + y) * W + xx];
            }
    return hr;
}

// The weights go through the whole route: written as an ncnn model, converted, saved in the
// engine's own format and loaded again. The loaded copy then drives the reference and the tested
// runs alike, so the comparison with the original weights has to come first to catch a conversion
// error.
TEST(InstantNetwork, ConvertedWeightsRunLikeDirectLoopsOnEachConvolutionAndMlx) {
    for (const bool half : {true, false}) {
        SCOPED_TRACE(half ? "float16 weights" : "float32 weights");
        TempDir dir;
        const RealSRWeights original = tinyWeights(8, 2, 7);
        const NcnnFiles ncnn = writeNcnn(dir, original, half);
        const RealSRWeights read = readNcnnRealSR(ncnn.param, ncnn.bin);
        writeRealSRWeights(read, dir / realSRWeightsFile, dir / realSRArchitectureFile);
        const RealSRWeights w =
            readRealSRWeights(dir / realSRWeightsFile, dir / realSRArchitectureFile);
        ASSERT_EQ(w.convolutions.size(), 4u);
        EXPECT_EQ(w.features, 8);
        EXPECT_EQ(w.scale, 4);
        for (std::size_t i = 0; i < w.convolutions.size(); ++i) {
            EXPECT_EQ(w.convolutions[i].weight, original.convolutions[i].weight);
            EXPECT_EQ(w.convolutions[i].bias, original.convolutions[i].bias);
            EXPECT_EQ(w.convolutions[i].slope, original.convolutions[i].slope);
        }

        const int T = 12;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> lr(3 * T * T);
        for (float& v : lr) v = unit(rng);
        const std::vector<double> expected = directForward(w, lr, T, T);

        // x: planar -> [1, T, T, 3] for MLX, and its result back to planar.
        const mx::array x = mx::transpose(mx::array(lr.data(), {1, 3, T, T}), {0, 2, 3, 1});
        // A transpose may only change the strides of the array, so contiguous is needed before
        // data() can be read in planar order.
        mx::array y = mx::contiguous(mx::transpose(realSRForward(w, x), {0, 3, 1, 2}));
        // MLX computes lazily; the values do not exist until eval has run.
        mx::eval(y);
        // The loop below indexes a raw pointer, so a wrong size must stop the test here.
        ASSERT_EQ(y.size(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(y.data<float>()[i] - expected[i]));
        EXPECT_LT(worst, 1e-4) << "MLX";
        for (const RealSRConvolution convolution : convolutions()) {
            RealSRNetwork network(w, T, false, convolution);
            std::vector<float> hr(expected.size());
            network.run(lr.data(), hr.data());
            network.run(lr.data(), hr.data());  // the prepared weights and buffers are reused
            // hr now holds the second run, so a run that spoils the reused buffers shows up in
            // this comparison.
            worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
                worst = std::max(worst, std::abs(hr[i] - expected[i]));
            EXPECT_LT(worst, 1e-4) << name(convolution);
        }
    }
}

// Winograd against oneDNN on a random network of the shipped width: the float error of the
// transforms stays far below one 8-bit level, on full tiles and on a tile size that leaves partial
// 4 x 4 blocks at the edges, and a network on one thread gives the same floats as one on all.
TEST(InstantNetwork, WinogradAgreesWithOneDnn) {
    if (fastestRealSRConvolution() != RealSRConvolution::winograd)
        GTEST_SKIP() << "this CPU has no AVX2 and FMA";
    TempDir dir;
    const RealSRWeights random = randomRealSRWeights(64, 6, 5);
    writeRealSRWeights(random, dir / realSRWeightsFile, dir / realSRArchitectureFile);
    const RealSRWeights w =
        readRealSRWeights(dir / realSRWeightsFile, dir / realSRArchitectureFile);

    std::mt19937 rng(6);
    // 128 is 32 whole blocks of 4 each way; 30 is 7 blocks with 2 pixels left over.
    for (const int T : {128, 30}) {
        SCOPED_TRACE(T);
        // Two photo-like tiles (smooth shapes plus grain); a network that ran the first gives the
        // second's result as one that never did.
        std::normal_distribution<float> grain(0.0f, 0.03f);
        // The loops push values in planar [3, T, T] order, and n shifts the sine's phase so that
        // the two tiles differ.
        std::vector<float> tiles[2];
        for (int n = 0; n < 2; ++n)
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < T; ++y)
                    for (int x = 0; x < T; ++x)
                        tiles[n].push_back(std::clamp(
                            0.5f + 0.35f * std::sin(0.05f * (c + 1) * x + 0.08f * y + n) +
                                grain(rng),
                            0.0f, 1.0f));
        // Each convolution on every core, and on one thread as a sibling sharing its weights:
        // the two give the same floats, which is what lets tiles run side by side.
        const std::size_t size = std::size_t(3) * 16 * T * T;
        // Indexed by int(convolution), so the two enum values have to be 0 and 1.
        std::vector<float> results[2];
        for (const RealSRConvolution convolution :
             {RealSRConvolution::oneDnn, RealSRConvolution::winograd}) {
            SCOPED_TRACE(name(convolution));
            // Declarators are initialised from left to right, so network is complete when alone is
            // built from it.
            RealSRNetwork network(w, T, false, convolution), alone(network, true);
            std::vector<float> hr(size), aloneHr(size);
            network.run(tiles[0].data(), hr.data());
            // This overwrites the first tile's result. alone never sees that tile, so the one
            // comparison below covers both the thread count and anything left over from an earlier
            // run.
            network.run(tiles[1].data(), hr.data());
            alone.run(tiles[1].data(), aloneHr.data());
            // There is no tolerance here: splitting the work between threads must not change the
            // order of the float operations behind a value.
            EXPECT_TRUE(hr == aloneHr);
            results[int(convolution)] = std::move(hr);
        }
        const std::vector<float>& expected = results[int(RealSRConvolution::oneDnn)];
        const std::vector<float>& hr = results[int(RealSRConvolution::winograd)];

        const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
        double worst = 0;
        int levels = 0;
        for (std::size_t i = 0; i < size; ++i) {
            worst = std::max(worst, double(std::abs(hr[i] - expected[i])));
            const auto level = [](float v) {
                return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
            };
            levels = std::max(levels, std::abs(level(hr[i]) - level(expected[i])));
        }
        // Random weights need not keep the output in 0..1, so the limit is a share of its range: a
        // spread of 4 allows an error of 0.004.
        EXPECT_LT(worst, 1e-3 * (*high - *low));
        // One level must be allowed, since nearly equal floats can fall on either side of a
        // rounding step: 0.5 gives 127.5 and rounds to 128, while 0.4999 gives 127.
        EXPECT_LE(levels, 1);
    }
}

TEST(InstantNetwork, ConverterRejectsWhatItDoesNotUnderstand) {
    struct Case {
        const char* name;
        std::string from, to;  // replaced in the param text
        const char* message;
    };
    // These strings depend on the text writeNcnn makes for tinyWeights(8, 1, 1): 216 = 8 x 3 x 9
    // and 576 = 8 x 8 x 9 weights, and c2 as the last convolution's output. A change to either
    // function has to be carried over here.
    const Case cases[] = {
        {"magic", "7767517", "7767518", "magic"},
        {"unknown layer", "PReLU prelu1", "ReLU prelu1", "not understood"},
        {"stride", "1=3 4=1 5=1 6=576", "1=3 3=2 4=1 5=1 6=576", "stride is 2"},
        {"bilinear", "Interp up 1 1 d0 u 0=1", "Interp up 1 1 d0 u 0=2", "resize type"},
        {"weight count", "6=216", "6=215", "do not fit"},
        {"broken chain", "Convolution conv1 1 1 p0", "Convolution conv1 1 1 d1",
         "does not continue"},
        {"factor", "PixelShuffle shuffle 1 1 c2 s 0=4", "PixelShuffle shuffle 1 1 c2 s 0=2",
         "factor"},
    };
    // Each case starts from a fresh valid model and changes one spot in the param text, so the
    // error can come from nothing else.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const NcnnFiles ncnn = writeNcnn(dir, tinyWeights(8, 1, 1), true);
        std::string text = readFile(ncnn.param);
        const auto at = text.find(c.from);
        // Without this check a stale search string would leave the model valid or make replace
        // throw, hiding the real cause.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, c.from.size(), c.to);
        // The temporary stream closes at the end of the statement, so the new text is on disk
        // before the reader opens it.
        std::ofstream(ncnn.param, std::ios::trunc) << text;
        try {
            readNcnnRealSR(ncnn.param, ncnn.bin);
            ADD_FAILURE() << "accepted";
        } catch (const NcnnModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("net.param"), std::string::npos) << e.what();
        }
    }
}

TEST(InstantNetwork, ConverterRejectsDamagedWeights) {
    TempDir dir;
    const NcnnFiles ncnn = writeNcnn(dir, tinyWeights(8, 1, 1), true);
    const auto size = fs::file_size(ncnn.bin);
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* message;
    };
    // The cases damage the same file one after another. Each sets its length from the original
    // size, so it does not build on the previous length; the bytes cut by the first case come back
    // as zeros, which changes values but not the layout.
    const Case cases[] = {
        {"truncated", [&] { fs::resize_file(ncnn.bin, size - 2); }, "ends early"},
        {"trailing", [&] { fs::resize_file(ncnn.bin, size + 8); }, "8 bytes left over"},
        {"quantised",
         [&] {
             fs::resize_file(ncnn.bin, size);
             // Opening for both reading and writing keeps the contents, so the write replaces just
             // the first 4 bytes, the tag of the first convolution.
             std::fstream f(ncnn.bin, std::ios::in | std::ios::out | std::ios::binary);
             const std::uint32_t tag = 0x000D4B38;
             f.write(reinterpret_cast<const char*>(&tag), 4);
         },
         "not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        try {
            readNcnnRealSR(ncnn.param, ncnn.bin);
            ADD_FAILURE() << "accepted";
        } catch (const NcnnModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(InstantNetwork, ConverterTakesNoMemoryForWeightsTheFileDoesNotHold) {
    // A model that declares the widest convolution allowed (4096 x 3 x 3 x 3 weights, then a
    // 4096-wide one: 600 MB of floats) over a weight file of a few bytes.
    TempDir dir;
    // The first convolution's 4096 x 3 x 9 = 110592 weights are present in the file; the second's
    // 4096 x 4096 x 9 = 150994944 are only declared.
    std::ofstream(dir / "big.param")
        << "7767517\n4 5\nInput in 0 1 data\n"
        << "Convolution conv0 1 1 data c0 0=4096 1=3 4=1 5=1 6=110592\n"
        << "PReLU prelu0 1 1 c0 p0 0=4096\n"
        << "Convolution conv1 1 1 p0 c1 0=4096 1=3 4=1 5=1 6=150994944\n";
    // All of the first convolution and its slopes as float32 zeros, then the second's tag.
    std::ofstream(dir / "big.bin", std::ios::binary)
        << std::string(4 + (110592 + 4096 + 4096) * 4 + 4, '\0');
    // In a child whose address space cannot grow by 300 MB, the reader must still fail with
    // its own message rather than run out of memory.
    const pid_t pid = ::fork();
    // The limit is set in a child so that it cannot starve the other tests. A failed expectation
    // there would not reach the parent, so the child reports through its exit code.
    if (pid == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        // The first number in statm is the process's total address space in pages. The limit
        // builds on it because what is already mapped counts too.
        std::size_t used = 0;
        if (std::ifstream status{"/proc/self/statm"}) status >> used;
        // Only the soft limit changes; the hard limit stays as getrlimit reported it.
        limit.rlim_cur = rlim_t(used) * rlim_t(::sysconf(_SC_PAGESIZE)) + (300ull << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        // Exit codes: 0 for the expected message, 2 for another model error, 3 for any other
        // exception such as bad_alloc, 4 if the model was accepted. _exit skips the exit handlers
        // and static destructors inherited from the parent.
        try {
            readNcnnRealSR(dir / "big.param", dir / "big.bin");
        } catch (const NcnnModelError& e) {
            ::_exit(std::string(e.what()).find("ends early") != std::string::npos ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has meaning only after a normal exit, so a child killed by a signal must fail
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InstantNetwork, WeightFileWithWrongShapeNamesTheTensor) {
    TempDir dir;
    RealSRWeights w = tinyWeights(4, 1, 2);
    writeRealSRWeights(w, dir / realSRWeightsFile, dir / realSRArchitectureFile);
    // The architecture now claims 8 features: every tensor no longer fits.
    std::ofstream(dir / realSRArchitectureFile, std::ios::trunc)
        << R"({"architecture":"conv3x3-prelu-pixelshuffle","channels":3,"features":8,)"
        << R"("body_convolutions":1,"scale":4,"residual":"nearest"})";
    try {
        // The first convolution always reads 3 colours, so only its output count disagrees: 4 in
        // the file against the 8 now claimed.
        readRealSRWeights(dir / realSRWeightsFile, dir / realSRArchitectureFile);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[RealSRNetwork] VelmoraRealSRANE.safetensors: convolutions.0.weight has "
                     "shape [4, 3, 3, 3], expected [8, 3, 3, 3]");
    }
    // Here the file cannot be parsed as weights at all, and the test fixes the exception type but
    // not its wording.
    std::ofstream(dir / realSRWeightsFile, std::ios::trunc) << "not a weight file";
    EXPECT_THROW(readRealSRWeights(dir / realSRWeightsFile, dir / realSRArchitectureFile),
                 std::runtime_error);
}

}  // namespace
}  // namespace velmora
