#include "velmora/core/engines/instant/winograd_convolution.h"

#include <immintrin.h>

#include <algorithm>

namespace velmora {

namespace {

// Tiles transformed and multiplied together: a group's transformed input and products
// (24 x 36 x 64 floats each for 64 channels) stay in the core's own cache.
constexpr int groupTiles = 24;  // a multiple of the 6 rows multiplied at once
constexpr int positions = 36;   // 6 x 6 transformed values per tile

// G, the 6 x 3 kernel transform: U = G g G^T for a 3 x 3 kernel g.
constexpr double kernelTransform[6][3] = {
    {1.0 / 4, 0, 0},
    {-1.0 / 6, -1.0 / 6, -1.0 / 6},
    {-1.0 / 6, 1.0 / 6, -1.0 / 6},
    {1.0 / 24, 1.0 / 12, 1.0 / 6},
    {1.0 / 24, -1.0 / 12, 1.0 / 6},
    {0, 0, 1},
};

}  // namespace

bool WinogradConvolution::supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

WinogradConvolution::WinogradConvolution(int out, int in, const float* weight, const float* bias,
                                         const float* slope, int size)
    : out_(out),
      in_(in),
      size_(size),
      inPadded_((in + 7) / 8 * 8),
      outPadded_((out + 15) / 16 * 16),
      tilesAcross_((size + 3) / 4),
      tiles_(std::size_t(tilesAcross_) * std::size_t(tilesAcross_)),
      groups_((tiles_ + groupTiles - 1) / groupTiles) {
    // Each kernel once, in double: U = G g G^T, stored by position, then by panel of 16 outputs.
    weights_.assign(std::size_t(positions) * std::size_t(outPadded_) * std::size_t(inPadded_), 0);
    const std::size_t panels = std::size_t(outPadded_ / 16);
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i) {
            const float* g = weight + (std::size_t(o) * std::size_t(in) + std::size_t(i)) * 9;
            double gt[6][3];  // G g
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 3; ++c)
                    gt[r][c] = kernelTransform[r][0] * g[c] + kernelTransform[r][1] * g[3 + c] +
                               kernelTransform[r][2] * g[6 + c];
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) {
                    const double u = gt[r][0] * kernelTransform[c][0] +
                                     gt[r][1] * kernelTransform[c][1] +
                                     gt[r][2] * kernelTransform[c][2];
                    const std::size_t p = std::size_t(r * 6 + c);
                    weights_[((p * panels + std::size_t(o / 16)) * std::size_t(inPadded_) +
                              std::size_t(i)) *
                                 16 +
                             std::size_t(o % 16)] = float(u);
                }
        }
    bias_.assign(std::size_t(outPadded_), 0.0f);
    std::copy(bias, bias + out, bias_.begin());
    if (slope) {
        slope_.assign(std::size_t(outPadded_), 0.0f);
        std::copy(slope, slope + out, slope_.begin());
    }
}

// Everything below runs AVX2 and FMA instructions; callers check supported() first.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// B^T d over six vectors d[0], d[step], ..., d[5 * step]; the results go to r[0], r[rstep], ...
inline void transformInput(const __m256* d, int step, __m256* r, int rstep) {
    const __m256 d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step], d4 = d[4 * step],
                 d5 = d[5 * step];
    const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f),
                 five = _mm256_set1_ps(5.0f);
    r[0] = _mm256_fmadd_ps(four, d0, _mm256_fnmadd_ps(five, d2, d4));
    r[rstep] = _mm256_fnmadd_ps(four, _mm256_add_ps(d1, d2), _mm256_add_ps(d3, d4));
    r[2 * rstep] = _mm256_fmadd_ps(four, _mm256_sub_ps(d1, d2), _mm256_sub_ps(d4, d3));
    r[3 * rstep] = _mm256_fmadd_ps(two, _mm256_sub_ps(d3, d1), _mm256_sub_ps(d4, d2));
    r[4 * rstep] = _mm256_fmadd_ps(two, _mm256_sub_ps(d1, d3), _mm256_sub_ps(d4, d2));
    r[5 * rstep] = _mm256_fmadd_ps(four, d1, _mm256_fnmadd_ps(five, d3, d5));
}

// A^T m over six vectors m[0], m[step], ..., m[5 * step]: four results to r[0], r[rstep], ...
inline void transformOutput(const __m256* m, int step, __m256* r, int rstep) {
    const __m256 m0 = m[0], m1 = m[step], m2 = m[2 * step], m3 = m[3 * step], m4 = m[4 * step],
                 m5 = m[5 * step];
    const __m256 s12 = _mm256_add_ps(m1, m2), d12 = _mm256_sub_ps(m1, m2);
    const __m256 s34 = _mm256_add_ps(m3, m4), d34 = _mm256_sub_ps(m3, m4);
    r[0] = _mm256_add_ps(_mm256_add_ps(m0, s12), s34);
    r[rstep] = _mm256_fmadd_ps(_mm256_set1_ps(2.0f), d34, d12);
    r[2 * rstep] = _mm256_fmadd_ps(_mm256_set1_ps(4.0f), s34, s12);
    r[3 * rstep] = _mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(8.0f), d34, d12), m5);
}

// c[6 x 16] = a[6 x k] b[k x 16]: rows of a `lda` apart, b packed 16 wide, rows of c `ldc`
// apart. The twelve sums are named one by one: in an array the compiler stores them every step.
inline void multiply(const float* a, std::size_t lda, const float* b, int k, float* c,
                     std::size_t ldc) {
    __m256 c00 = _mm256_setzero_ps(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00,
           c30 = c00, c31 = c00, c40 = c00, c41 = c00, c50 = c00, c51 = c00;
    const float *a0 = a, *a1 = a + lda, *a2 = a1 + lda, *a3 = a2 + lda, *a4 = a3 + lda,
                *a5 = a4 + lda;
    for (int i = 0; i < k; ++i, b += 16) {
        const __m256 b0 = _mm256_loadu_ps(b), b1 = _mm256_loadu_ps(b + 8);
        __m256 x = _mm256_broadcast_ss(a0 + i);
        c00 = _mm256_fmadd_ps(x, b0, c00);
        c01 = _mm256_fmadd_ps(x, b1, c01);
        x = _mm256_broadcast_ss(a1 + i);
        c10 = _mm256_fmadd_ps(x, b0, c10);
        c11 = _mm256_fmadd_ps(x, b1, c11);
        x = _mm256_broadcast_ss(a2 + i);
        c20 = _mm256_fmadd_ps(x, b0, c20);
        c21 = _mm256_fmadd_ps(x, b1, c21);
        x = _mm256_broadcast_ss(a3 + i);
        c30 = _mm256_fmadd_ps(x, b0, c30);
        c31 = _mm256_fmadd_ps(x, b1, c31);
        x = _mm256_broadcast_ss(a4 + i);
        c40 = _mm256_fmadd_ps(x, b0, c40);
        c41 = _mm256_fmadd_ps(x, b1, c41);
        x = _mm256_broadcast_ss(a5 + i);
        c50 = _mm256_fmadd_ps(x, b0, c50);
        c51 = _mm256_fmadd_ps(x, b1, c51);
    }
    const __m256 sums[12] = {c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51};
    for (int r = 0; r < 6; ++r) {
        _mm256_storeu_ps(c + std::size_t(r) * ldc, sums[2 * r]);
        _mm256_storeu_ps(c + std::size_t(r) * ldc + 8, sums[2 * r + 1]);
    }
}

}  // namespace

void WinogradConvolution::run(const float* in, float* out, std::size_t begin,
                              std::size_t end) const {
    const WinogradLayout source(in_, size_), target(out_, size_);
    const std::size_t padded = std::size_t(source.padded());
    // The group's transformed input [tiles][36][in] and products [tiles][36][out], per thread:
    // a tile's values lie together for the transforms, and each product reads one row in 36.
    const std::size_t inStep = positions * std::size_t(inPadded_);
    const std::size_t outStep = positions * std::size_t(outPadded_);
    thread_local std::vector<float> transformed, products;
    if (transformed.size() < groupTiles * inStep) transformed.resize(groupTiles * inStep);
    if (products.size() < groupTiles * outStep) products.resize(groupTiles * outStep);
    float* const v = transformed.data();
    float* const m = products.data();
    const int panels = outPadded_ / 16;
    const bool activated = !slope_.empty();

    for (std::size_t group = begin; group < end; ++group) {
        const std::size_t first = group * groupTiles;
        const int count = int(std::min<std::size_t>(groupTiles, tiles_ - first));

        // Input: each tile's 6 x 6 pixels, 8 channels at a time, to B^T d B.
        for (int t = 0; t < count; ++t) {
            const std::size_t tile = first + std::size_t(t);
            const std::size_t ty = tile / std::size_t(tilesAcross_);
            const std::size_t tx = tile % std::size_t(tilesAcross_);
            for (int block = 0; block < source.blocks(); ++block) {
                const float* src =
                    in + std::size_t(block) * source.blockStride() + (4 * ty * padded + 4 * tx) * 8;
                __m256 d[36], columns[36];
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 6; ++x)
                        d[y * 6 + x] = _mm256_loadu_ps(src + (std::size_t(y) * padded + x) * 8);
                for (int x = 0; x < 6; ++x) transformInput(d + x, 6, columns + x, 6);
                for (int y = 0; y < 6; ++y) transformInput(columns + y * 6, 1, d + y * 6, 1);
                float* dst = v + std::size_t(t) * inStep + std::size_t(block) * 8;
                for (int p = 0; p < positions; ++p)
                    _mm256_storeu_ps(dst + std::size_t(p) * std::size_t(inPadded_), d[p]);
            }
        }

        // 36 products [tiles x in] x [in x out], by panels of 16 outputs.
        for (int p = 0; p < positions; ++p)
            for (int panel = 0; panel < panels; ++panel)
                // Rows by sixes: rows past `count` hold stale values, and only their own products
                // (never read) depend on them.
                for (int row = 0; row < count; row += 6)
                    multiply(v + std::size_t(row) * inStep + std::size_t(p) * inPadded_, inStep,
                             weights_.data() +
                                 (std::size_t(p) * std::size_t(panels) + std::size_t(panel)) *
                                     std::size_t(inPadded_) * 16,
                             inPadded_,
                             m + std::size_t(row) * outStep + std::size_t(p) * outPadded_ +
                                 std::size_t(panel) * 16,
                             outStep);

        // Output: A^T M A per tile and 8 channels, plus the bias, through PReLU, to the pixels
        // inside the image.
        for (int t = 0; t < count; ++t) {
            const std::size_t tile = first + std::size_t(t);
            const int ty = int(tile / std::size_t(tilesAcross_));
            const int tx = int(tile % std::size_t(tilesAcross_));
            const int rows = std::min(4, size_ - 4 * ty), cols = std::min(4, size_ - 4 * tx);
            for (int block = 0; block < target.blocks(); ++block) {
                const float* src = m + std::size_t(t) * outStep + std::size_t(block) * 8;
                __m256 products6[36], rows4[24], result[4];
                for (int p = 0; p < positions; ++p)
                    products6[p] = _mm256_loadu_ps(src + std::size_t(p) * std::size_t(outPadded_));
                for (int x = 0; x < 6; ++x) transformOutput(products6 + x, 6, rows4 + x, 6);
                const __m256 bias = _mm256_loadu_ps(bias_.data() + block * 8);
                const __m256 slope =
                    activated ? _mm256_loadu_ps(slope_.data() + block * 8) : _mm256_setzero_ps();
                for (int y = 0; y < rows; ++y) {
                    transformOutput(rows4 + y * 6, 1, result, 1);
                    float* dst =
                        out + std::size_t(block) * target.blockStride() +
                        ((std::size_t(4 * ty + y) + 1) * padded + std::size_t(4 * tx) + 1) * 8;
                    for (int x = 0; x < cols; ++x) {
                        __m256 value = _mm256_add_ps(result[x], bias);
                        if (activated)
                            value =
                                _mm256_fmadd_ps(slope, _mm256_min_ps(value, _mm256_setzero_ps()),
                                                _mm256_max_ps(value, _mm256_setzero_ps()));
                        _mm256_storeu_ps(dst + std::size_t(x) * 8, value);
                    }
                }
            }
        }
    }
}

#pragma GCC pop_options

}  // namespace velmora
