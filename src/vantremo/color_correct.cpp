/*
 * Moves the colours of one image batch towards another's while keeping the first one's fine
 * detail. labTransfer runs the full path: it checks the shapes, lets waveletFix swap the coarse
 * layers, converts with rgbToLab, gives the colour channels the reference's value distribution
 * through match, and returns through labToRgb. The wavelet steps work channels first in [-1, 1]
 * and the Lab steps channels last in [0, 1], so labTransfer converts between the two layouts. No
 * state is kept between calls.
 */
#include "vantremo/color_correct.h"

#include "vantremo/nn/module.h"

#include <mlx/mlx.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace mx = mlx::core;

namespace vantremo::SeedVR2ColorCorrect {

namespace {

// Takes the dtype of the array it will meet, so that a float32 constant does not promote
// half-precision data.
mx::array scalar(float value, const mx::array& like) {
    return mx::array(value, like.dtype());
}

struct Tap {
    int row, column;
    float weight;
};
// Outer product of [1, 2, 1] / 4 with itself. The weights sum to 1 (4 * 0.0625 + 4 * 0.125 +
// 0.25), so flat areas keep their value.
constexpr Tap kBinomial[9] = {{-1, -1, 0.0625f}, {-1, 0, 0.125f}, {-1, 1, 0.0625f},
                              {0, -1, 0.125f},   {0, 0, 0.25f},   {0, 1, 0.125f},
                              {1, -1, 0.0625f},  {1, 0, 0.125f},  {1, 1, 0.0625f}};

// sRGB primaries with a D65 white.
const float kRgbToXyz[9] = {0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f,
                            0.072175f,  0.0193339f, 0.119192f,  0.9503041f};
const float kXyzToRgb[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.969266f, 1.8760108f,
                            0.041556f,  0.0556434f,  -0.2040259f, 1.0572252f};
// Equals the row sums of kRgbToXyz (0.4124564 + 0.3575761 + 0.1804375 = 0.95047), so RGB (1, 1, 1)
// becomes L = 100 with a and b near 0. Change the two together.
const float kWhite[3] = {0.95047f, 1.0f, 1.08883f};
constexpr float kEpsilon = 216.0f / 24389.0f;
constexpr float kKappa = 24389.0f / 27.0f;
// Cube root of kEpsilon, because labToRgb tests the transformed value where rgbToLab tests the XYZ
// ratio. The arms meet there: (kKappa * kEpsilon + 16) / 116 = 24 / 116 = 6 / 29.
constexpr float kInverseThreshold = 6.0f / 29.0f;
constexpr float kThird = 1.0f / 3.0f;

mx::array matrix(const float* values) {
    return mx::array(values, {3, 3}, mx::float32);
}
mx::array white() {
    return mx::array(kWhite, {3}, mx::float32);
}

mx::array channel(const mx::array& x, int c) {  // [..., 3] -> [...]
    return mx::take(x, mx::array(c), -1);
}

}  // namespace

mx::array blur(const mx::array& x, int d) {
    // x: [B, C, H, W] -> same
    const int p = std::max(d, 1);
    const int h = x.shape(2), w = x.shape(3);
    const mx::array padded =
        mx::pad(x, {{0, 0}, {0, 0}, {p, p}, {p, p}}, mx::array(0, x.dtype()), "edge");
    mx::array out = mx::zeros_like(x);
    for (const Tap& tap : kBinomial) {
        // Each tap reads the whole image shifted by its offset. With d = 2 the padding is 2 and
        // the rows start at 0, 2 or 4; the last window ends at h + 4, exactly the padded height.
        const int r = p + d * tap.row, c = p + d * tap.column;
        const mx::array window =
            mx::slice(padded, {0, 0, r, c}, {x.shape(0), x.shape(1), r + h, c + w});
        out = mx::add(out, mx::multiply(window, scalar(tap.weight, x)));
    }
    return out;
}

std::pair<mx::array, mx::array> waveletDecomposition(const mx::array& x, int levels) {
    mx::array high = mx::zeros_like(x);
    mx::array low = x;
    for (int i = 0; i < levels; ++i) {
        const mx::array blurred = blur(low, 1 << i);
        // The differences telescope: after two levels high is (x - b1) + (b1 - b2) = x - b2, so
        // high + low restores x up to rounding.
        high = mx::add(high, mx::subtract(low, blurred));
        low = blurred;
    }
    return {high, low};
}

mx::array waveletFix(const mx::array& content, const mx::array& style) {
    const mx::array high = waveletDecomposition(content).first;
    const mx::array low = waveletDecomposition(style).second;
    return mx::clip(mx::add(high, low), scalar(-1.0f, content), scalar(1.0f, content));
}

// Handles each batch item separately. Ranks index the sorted reference, so both images need the
// same pixel count.
mx::array match(const mx::array& source, const mx::array& reference) {
    // source, reference: [B, H, W] -> [B, H, W] of the source
    std::vector<mx::array> items;
    for (int k = 0; k < source.shape(0); ++k) {
        const mx::array src = mx::flatten(mx::take(source, mx::array(k), 0));
        const mx::array ref = mx::flatten(mx::take(reference, mx::array(k), 0));
        // The second argsort turns the sort order into ranks: [5, 1, 3] gives [1, 2, 0], then [2,
        // 0, 1]. A sorted reference of [10, 20, 30] then yields [30, 10, 20]. Equal source values
        // get separate ranks and may come out different.
        const mx::array rank = mx::argsort(mx::argsort(src, 0), 0);
        const mx::array out = mx::take(mx::sort(ref, 0), rank, 0);
        items.push_back(mx::reshape(out, {source.shape(1), source.shape(2)}));
    }
    return mx::stack(items, 0);
}

mx::array rgbToLab(const mx::array& rgb) {
    const mx::array linear =
        mx::where(mx::greater(rgb, scalar(0.04045f, rgb)),
                  mx::power(mx::divide(mx::add(rgb, scalar(0.055f, rgb)), scalar(1.055f, rgb)),
                            scalar(2.4f, rgb)),
                  mx::divide(rgb, scalar(12.92f, rgb)));
    // Pixels are row vectors, hence the transposed matrix. The matrix is float32, so
    // half-precision input leaves here as float32.
    const mx::array xyz = mx::divide(mx::matmul(linear, mx::transpose(matrix(kRgbToXyz))), white());
    const mx::array f =
        mx::where(mx::greater(xyz, scalar(kEpsilon, xyz)), mx::power(xyz, scalar(kThird, xyz)),
                  mx::divide(mx::add(mx::multiply(xyz, scalar(kKappa, xyz)), scalar(16.0f, xyz)),
                             scalar(116.0f, xyz)));
    const mx::array fx = channel(f, 0), fy = channel(f, 1), fz = channel(f, 2);
    const mx::array l = mx::subtract(mx::multiply(fy, scalar(116.0f, fy)), scalar(16.0f, fy));
    const mx::array a = mx::multiply(mx::subtract(fx, fy), scalar(500.0f, fy));
    const mx::array b = mx::multiply(mx::subtract(fy, fz), scalar(200.0f, fy));
    return mx::stack({l, a, b}, -1);
}

mx::array labToRgb(const mx::array& lab) {
    const mx::array l = channel(lab, 0), a = channel(lab, 1), b = channel(lab, 2);
    const mx::array fy = mx::divide(mx::add(l, scalar(16.0f, l)), scalar(116.0f, l));
    const mx::array fx = mx::add(mx::divide(a, scalar(500.0f, a)), fy);
    const mx::array fz = mx::subtract(fy, mx::divide(b, scalar(200.0f, b)));
    auto inverse = [](const mx::array& u) {
        return mx::where(
            mx::greater(u, scalar(kInverseThreshold, u)), mx::multiply(mx::multiply(u, u), u),
            mx::divide(mx::subtract(mx::multiply(u, scalar(116.0f, u)), scalar(16.0f, u)),
                       scalar(kKappa, u)));
    };
    const mx::array xyz =
        mx::multiply(mx::stack({inverse(fx), inverse(fy), inverse(fz)}, -1), white());
    const mx::array linear = mx::matmul(xyz, mx::transpose(matrix(kXyzToRgb)));
    // Colours outside the sRGB gamut give negative linear values. They take the linear arm, but
    // both arms are computed, and the floor at 0 keeps the fractional power from producing NaN.
    return mx::where(mx::greater(linear, scalar(0.0031308f, linear)),
                     mx::subtract(mx::multiply(mx::power(mx::maximum(linear, scalar(0.0f, linear)),
                                                         scalar(1.0f / 2.4f, linear)),
                                               scalar(1.055f, linear)),
                                  scalar(0.055f, linear)),
                     mx::multiply(linear, scalar(12.92f, linear)));
}

mx::array labTransfer(const mx::array& content, const mx::array& style, float luminanceWeight) {
    // content, style: [B, 3, H, W] -> [B, 3, H, W]
    if (content.ndim() != 4 || content.shape(1) != 3 || content.shape() != style.shape() ||
        content.shape(0) < 1)
        throw std::invalid_argument(
            "[SeedVR2ColorCorrect.labTransfer] expects content and style of one shape "
            "[B, 3, H, W] with B >= 1, got " +
            nn::shapeText(content.shape()) + " and " + nn::shapeText(style.shape()));
    auto toUnit = [](const mx::array& v) {  // channels last, [-1, 1] -> [0, 1]
        const mx::array t = mx::transpose(v, {0, 2, 3, 1});
        return mx::clip(mx::multiply(mx::add(t, scalar(1.0f, t)), scalar(0.5f, t)), scalar(0.0f, t),
                        scalar(1.0f, t));
    };
    const mx::array c = rgbToLab(toUnit(waveletFix(content, style)));
    const mx::array s = rgbToLab(toUnit(style));
    const mx::array a = match(channel(c, 1), channel(s, 1));
    const mx::array b = match(channel(c, 2), channel(s, 2));
    mx::array l = channel(c, 0);
    const float w = luminanceWeight;
    // A weight of 0.75 keeps three quarters of the lightness and takes a quarter from the matched
    // form. At 1 or above the sort is skipped.
    if (w < 1.0f)
        l = mx::add(mx::multiply(l, scalar(w, l)),
                    mx::multiply(match(l, channel(s, 0)), scalar(1.0f - w, l)));
    // Recombined L, a and b may describe a colour sRGB cannot hold, and labToRgb does not clip, so
    // the limit is applied here before scaling back to [-1, 1].
    mx::array rgb = mx::clip(labToRgb(mx::stack({l, a, b}, -1)), scalar(0.0f, l), scalar(1.0f, l));
    rgb = mx::subtract(mx::multiply(rgb, scalar(2.0f, rgb)), scalar(1.0f, rgb));
    return mx::transpose(rgb, {0, 3, 1, 2});
}

}  // namespace vantremo::SeedVR2ColorCorrect
