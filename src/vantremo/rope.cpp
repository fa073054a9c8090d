/*
 * Turns grid positions into rotation angles and applies them to queries and keys. applyVid and
 * applyMM get one table from angleTable per distinct window, join the tables in window order so
 * that each row meets its token, and pass the result to applyRotation, which turns channel pairs
 * with the help of rotatePairs. The lookup maps live for one call only, so no table outlasts a
 * change of freqs.
 */
#include "vantremo/rope.h"

#include <mlx/mlx.h>
#include <map>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo {

// Zero frequencies make every angle 0, so the rotation changes nothing until other values take
// their place.
SeedVR2RoPE::SeedVR2RoPE(int dim) : freqs(mx::zeros({dim / 6})) {
    registerParameter("freqs", freqs);
}

mx::array SeedVR2RoPE::angleTable(const mx::Shape& shape) const {
    // shape: A axes -> [shape..., A * g], g = 2 * freqs.size
    const mx::array fr = mx::astype(freqs, mx::float32);
    // The width follows the length of freqs as held now, not dim: 21 frequencies give g = 42, and
    // three axes give 126 channels.
    const int g = 2 * int(fr.size());
    const int axes = int(shape.size());
    mx::Shape full = shape;
    full.push_back(g);
    std::vector<mx::array> parts;
    for (int a = 0; a < axes; ++a) {
        const mx::array positions = mx::arange(0, shape[a], mx::float32);
        mx::array angles = mx::repeat(mx::outer(positions, fr), 2, 1);  // [n, g]: f0 f0 f1 f1 ...
        // Length 1 on every axis but a and the last lets the broadcast repeat the angles over the
        // other axes: for shape [2, 3, 4] and a = 1, [1, 3, 1, g] becomes [2, 3, 4, g].
        mx::Shape ones(axes + 1, 1);
        ones[a] = shape[a];
        ones[axes] = g;
        parts.push_back(mx::broadcast_to(mx::reshape(angles, ones), full));
    }
    return mx::concatenate(parts, -1);
}

std::pair<mx::array, mx::array> SeedVR2RoPE::applyVid(
    const mx::array& q, const mx::array& k, const std::vector<GridShape>& windowShapes) const {
    // q, k: [Nv, H, Dh] in window order -> same
    std::map<GridShape, mx::array> byShape;  // equal windows share one table within the call
    std::vector<mx::array> tables;
    for (const GridShape& s : windowShapes) {
        auto it = byShape.find(s);
        if (it == byShape.end()) {
            // Flattening makes w run fastest, then h, then t; the tokens of a window must come in
            // that order.
            mx::array t = mx::reshape(angleTable({s[0], s[1], s[2]}), {s[0] * s[1] * s[2], -1});
            it = byShape.emplace(s, t).first;
        }
        tables.push_back(it->second);
    }
    const mx::array table = mx::expand_dims(mx::concatenate(tables, 0), 1);  // [Nv, 1, 3g]
    return {applyRotation(table, q), applyRotation(table, k)};
}

std::tuple<mx::array, mx::array, mx::array, mx::array> SeedVR2RoPE::applyMM(
    const mx::array& vq, const mx::array& vk, const std::vector<GridShape>& windowShapes,
    const mx::array& tq, const mx::array& tk, const std::vector<int>& txtLens) const {
    // vq, vk: [Nv, H, Dh]; tq, tk: [sum(txtLens), H, Dh] -> same
    if (txtLens.size() < windowShapes.size())
        throw std::invalid_argument("[SeedVR2RoPE] " + std::to_string(txtLens.size()) +
                                    " text lengths for " + std::to_string(windowShapes.size()) +
                                    " windows");
    // The text length is part of the key because it shifts the time positions: equal grids with
    // different lengths need different tables.
    std::map<std::pair<GridShape, int>, mx::array> videoByKey;
    std::map<int, mx::array> textByLen;
    std::vector<mx::array> videoTables;
    std::vector<mx::array> textTables;
    for (std::size_t i = 0; i < windowShapes.size(); ++i) {
        const GridShape& s = windowShapes[i];
        const int len = txtLens[i];
        auto v = videoByKey.find({s, len});
        if (v == videoByKey.end()) {
            // Time positions len ... len + t - 1: the video follows the text on the time axis.
            mx::array t = angleTable({s[0] + len, s[1], s[2]});
            // With len = 5 and t = 2 the table covers times 0 to 6, and the slice keeps 5 and 6.
            t = mx::slice(t, {len, 0, 0, 0}, t.shape());
            v = videoByKey.emplace(std::pair{s, len}, mx::reshape(t, {s[0] * s[1] * s[2], -1}))
                    .first;
        }
        videoTables.push_back(v->second);
        auto t = textByLen.find(len);
        // Tiling the one-axis table three times gives a text token the same position on every axis
        // and the same width as the video rows.
        if (t == textByLen.end())
            t = textByLen.emplace(len, mx::tile(angleTable({len}), {1, ropeAxes}))
                    .first;  // [len, 3g]
        textTables.push_back(t->second);
    }
    const mx::array videoTable = mx::expand_dims(mx::concatenate(videoTables, 0), 1);
    const mx::array textTable = mx::expand_dims(mx::concatenate(textTables, 0), 1);
    return {applyRotation(videoTable, vq), applyRotation(videoTable, vk),
            applyRotation(textTable, tq), applyRotation(textTable, tk)};
}

mx::array applyRotation(const mx::array& table, const mx::array& x) {
    // table: [..., a] broadcasting over x[..., :a]; x: [..., d] -> [..., d]
    const int a = table.shape(-1);
    const int d = x.shape(-1);
    if (a > d)
        throw std::invalid_argument("[SeedVR2RoPE] " + std::to_string(a) +
                                    " rotated channels exceed the head width " + std::to_string(d));
    mx::Shape start(x.ndim(), 0);
    mx::Shape stop = x.shape();
    stop.back() = a;
    const mx::array xr = mx::astype(mx::slice(x, start, stop), mx::float32);
    const mx::array tb = mx::astype(table, mx::float32);
    // A pair (a, b) becomes (a cos - b sin, b cos + a sin); this needs both channels of a pair to
    // carry the same angle, as angleTable's repeat ensures.
    mx::array y =
        mx::add(mx::multiply(xr, mx::cos(tb)), mx::multiply(rotatePairs(xr), mx::sin(tb)));
    y = mx::astype(y, x.dtype());
    if (a == d) return y;
    start.back() = a;
    stop.back() = d;
    return mx::concatenate({y, mx::slice(x, start, stop)}, -1);
}

mx::array rotatePairs(const mx::array& x) {
    // x: [..., 2n] -> [..., 2n], pairs (a, b) -> (-b, a)
    mx::Shape pairs = x.shape();
    // The inferred length is n; an odd last axis cannot be split this way and makes the reshape
    // throw.
    pairs.back() = -1;
    pairs.push_back(2);
    const mx::array p = mx::reshape(x, pairs);  // [..., n, 2]
    const mx::array x0 = mx::take(p, 0, -1);
    const mx::array x1 = mx::take(p, 1, -1);
    // Stacking on a new last axis interleaves the halves again: [1, 2, 3, 4] becomes [-2, 1, -4,
    // 3].
    return mx::reshape(mx::stack({mx::negative(x1), x0}, -1), x.shape());
}

}  // namespace vantremo
