/*
 * Predicts a video latent from a noisy one, a text sequence and a timestep. PatchIn cuts the
 * latent into tokens, a dense layer brings the text to the same width, and TimeEmbedding turns the
 * timestep into one tensor emb that every block reads. The blocks update both token streams in
 * turn, scaling and gating them with emb plus their own learned terms, until the last one hands
 * the text back as it received it. A final norm and modulation precede PatchOut, which needs the
 * grid PatchIn returned to put the tokens back in place.
 */
#include "vantremo/transformer.h"

#include "vantremo/nn/layers.h"
#include "vantremo/nn/rowwise.h"

#include <mlx/mlx.h>
#include <cmath>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo {

namespace {

// Returned as the base type, so the member that owns it can hold another kind of Linear than
// Dense.
std::unique_ptr<nn::Linear> dense(int in, int out, bool bias) {
    return std::make_unique<nn::Dense>(in, out, bias);
}

int product(const GridShape& s) {
    return s[0] * s[1] * s[2];
}

// RMS norm over the last axis with an all-ones weight in x's own element type.
mx::array plainNorm(const mx::array& x, float eps) {
    return mx::fast::rms_norm(x, mx::ones({x.shape(-1)}, x.dtype()), eps);
}

// emb[:, :, layer, role] as [B, 1, D]
mx::array embColumn(const mx::array& emb, int layer, int role) {
    // Both takes use axis 2: the first removes the layer axis, [B, D, 2, 3] -> [B, D, 3], which
    // moves the roles into its place. The new axis 1 lets the result broadcast over the tokens.
    return mx::expand_dims(mx::take(mx::take(emb, layer, 2), role, 2), 1);
}

// The values index the last axis of emb, so their order is part of the tensor's layout and can't
// change by itself.
enum class AdaRole { shift = 0, scale = 1, gate = 2 };

// One modulation term: emb's column of the layer and role plus the learned parameter, [B, 1, D].
mx::array adaTerm(const mx::array& emb, const AdaParams& p, AdaLayer layer, AdaRole role) {
    const bool attn = layer == AdaLayer::attn;
    // Every branch is a member of p, so the conditional yields a reference and no array handle is
    // copied.
    const mx::array& learned = role == AdaRole::shift   ? (attn ? p.attnShift : p.mlpShift)
                               : role == AdaRole::scale ? (attn ? p.attnScale : p.mlpScale)
                                                        : (attn ? p.attnGate : p.mlpGate);
    return mx::add(embColumn(emb, int(layer), int(role)), learned);
}

// With x = 2, an emb scale of 0.5 on a learned 1 and an emb shift of 0.25 on a learned 0, modIn
// gives 2 * 1.5 + 0.25 = 3.25. The gate has no additive part, so a gate of 0 silences the branch.
mx::array modulate(const mx::array& x, const mx::array& emb, const AdaParams& p, AdaLayer layer,
                   AdaMode mode) {
    // x: [B, n, D], emb: [B, D, 2, 3] -> [B, n, D]
    if (mode == AdaMode::modIn)
        return mx::add(mx::multiply(x, adaTerm(emb, p, layer, AdaRole::scale)),
                       adaTerm(emb, p, layer, AdaRole::shift));
    return mx::multiply(x, adaTerm(emb, p, layer, AdaRole::gate));
}

// modulate(plainNorm(x), ..., modIn) as one pass.
mx::array normModulate(const mx::array& x, const mx::array& emb, const AdaParams& p, AdaLayer layer,
                       float eps) {
    // Scale goes before shift here, the reverse of their order in AdaRole. Both are [B, 1, D], so
    // swapping them would still run and give wrong values.
    return nn::normScaleShift(x, adaTerm(emb, p, layer, AdaRole::scale),
                              adaTerm(emb, p, layer, AdaRole::shift), eps);
}

// residual + modulate(x, ..., modOut) as one pass.
mx::array gatedResidual(const mx::array& residual, const mx::array& x, const mx::array& emb,
                        const AdaParams& p, AdaLayer layer) {
    return nn::gatedAdd(residual, x, adaTerm(emb, p, layer, AdaRole::gate));
}

}  // namespace

// With these initial values and a zero emb, modIn leaves its input as it is and the gates add
// nothing to the residual.
AdaParams::AdaParams(int dim)
    : attnShift(mx::zeros({dim})),
      attnScale(mx::ones({dim})),
      attnGate(mx::zeros({dim})),
      mlpShift(mx::zeros({dim})),
      mlpScale(mx::ones({dim})),
      mlpGate(mx::zeros({dim})) {
    registerParameter("attn_shift", attnShift);
    registerParameter("attn_scale", attnScale);
    registerParameter("attn_gate", attnGate);
    registerParameter("mlp_shift", mlpShift);
    registerParameter("mlp_scale", mlpScale);
    registerParameter("mlp_gate", mlpGate);
}

// A shared block has one set for both streams. A separate block has a video set, and a text set
// unless it is the last; the remaining pointers stay null, and the methods below pick theirs by
// the same two flags.
AdaModulation::AdaModulation(int dim, bool shared, bool isLastLayer)
    : shared_(shared), isLastLayer_(isLastLayer) {
    if (shared) paramsAll = std::make_unique<AdaParams>(dim);
    if (!shared) paramsVid = std::make_unique<AdaParams>(dim);
    if (!shared && !isLastLayer) paramsTxt = std::make_unique<AdaParams>(dim);
    registerChild("params_all", paramsAll);
    registerChild("params_vid", paramsVid);
    registerChild("params_txt", paramsTxt);
}

mx::array AdaModulation::modulateVid(const mx::array& x, const mx::array& emb, AdaLayer layer,
                                     AdaMode mode) const {
    return modulate(x, emb, shared_ ? *paramsAll : *paramsVid, layer, mode);
}

mx::array AdaModulation::modulateTxt(const mx::array& x, const mx::array& emb, AdaLayer layer,
                                     AdaMode mode) const {
    // Must come before the choice of parameters: in a last block that isn't shared, paramsTxt is
    // null.
    if (isLastLayer_) return x;
    return modulate(x, emb, shared_ ? *paramsAll : *paramsTxt, layer, mode);
}

mx::array AdaModulation::normModulateVid(const mx::array& x, const mx::array& emb, AdaLayer layer,
                                         float eps) const {
    return normModulate(x, emb, shared_ ? *paramsAll : *paramsVid, layer, eps);
}

mx::array AdaModulation::normModulateTxt(const mx::array& x, const mx::array& emb, AdaLayer layer,
                                         float eps) const {
    // The attention still reads the text in the last block, so it is normalised there, but without
    // modulation, which would need the null paramsTxt.
    if (isLastLayer_) return plainNorm(x, eps);
    return normModulate(x, emb, shared_ ? *paramsAll : *paramsTxt, layer, eps);
}

mx::array AdaModulation::gatedAddVid(const mx::array& residual, const mx::array& x,
                                     const mx::array& emb, AdaLayer layer) const {
    return gatedResidual(residual, x, emb, shared_ ? *paramsAll : *paramsVid, layer);
}

mx::array AdaModulation::gatedAddTxt(const mx::array& residual, const mx::array& x,
                                     const mx::array& emb, AdaLayer layer) const {
    if (isLastLayer_) return residual;  // the text leaves the last block unchanged
    return gatedResidual(residual, x, emb, shared_ ? *paramsAll : *paramsTxt, layer);
}

// Takes two thirds of dim * expandRatio, truncated, then rounds up to a multiple. For dim 1000,
// ratio 4 and multiple 256: 8000 / 3 = 2666, (2666 + 255) / 256 = 11, and 11 * 256 = 2816.
int SwiGLUMLP::hiddenWidth(int dim, int expandRatio, int multipleOf) {
    // Widened before the multiplication, so the product is formed in 64 bits.
    const std::int64_t a = 2 * std::int64_t(dim) * expandRatio / 3;
    return int((a + multipleOf - 1) / multipleOf * multipleOf);
}

SwiGLUMLP::SwiGLUMLP(int dim, int expandRatio, int multipleOf) {
    const int hidden = hiddenWidth(dim, expandRatio, multipleOf);
    projIn = dense(dim, hidden, false);
    projInGate = dense(dim, hidden, false);
    projOut = dense(hidden, dim, false);
    registerChild("proj_in", projIn);
    registerChild("proj_in_gate", projInGate);
    registerChild("proj_out", projOut);
}

// The gate projection is swiglu's first argument, the one that passes through the SiLU. The two
// aren't interchangeable, although their shapes match.
mx::array SwiGLUMLP::operator()(const mx::array& x) const {
    // x: [..., dim] -> [..., dim]
    return (*projOut)(nn::swiglu((*projInGate)(x), (*projIn)(x)));
}

// The shared MLP is built for vidDim alone and serves the text too, so a shared block needs txtDim
// equal to vidDim.
MMSwiGLU::MMSwiGLU(int vidDim, int txtDim, int expandRatio, bool shared, bool isLastLayer)
    : shared_(shared), isLastLayer_(isLastLayer) {
    if (shared) all = std::make_unique<SwiGLUMLP>(vidDim, expandRatio, 256);
    if (!shared) vid = std::make_unique<SwiGLUMLP>(vidDim, expandRatio, 256);
    if (!shared && !isLastLayer) txt = std::make_unique<SwiGLUMLP>(txtDim, expandRatio, 256);
    registerChild("all", all);
    registerChild("vid", vid);
    registerChild("txt", txt);
}

std::pair<mx::array, mx::array> MMSwiGLU::operator()(const mx::array& v, const mx::array& t) const {
    // v: [..., vidDim], t: [..., txtDim] -> same
    const mx::array vo = shared_ ? (*all)(v) : (*vid)(v);
    // Returns before the text MLP is chosen, since txt is null in a last block with separate
    // weights.
    if (isLastLayer_) return {vo, t};
    return {vo, shared_ ? (*all)(t) : (*txt)(t)};
}

TimeEmbedding::TimeEmbedding(int sinusoidalDim, int hiddenDim, int outputDim)
    : projIn(dense(sinusoidalDim, hiddenDim, true)),
      projHid(dense(hiddenDim, hiddenDim, true)),
      projOut(dense(hiddenDim, outputDim, true)),
      sinusoidalDim_(sinusoidalDim) {
    registerChild("proj_in", projIn);
    registerChild("proj_hid", projHid);
    registerChild("proj_out", projOut);
}

mx::array TimeEmbedding::operator()(const mx::array& t) const {
    // t: 0-d or [B] -> [B, outputDim]
    const mx::array steps = t.ndim() == 0 ? mx::reshape(t, {1}) : t;
    // sinusoidalDim_ must be even: the features number 2 * half, and projIn was built for
    // sinusoidalDim_ inputs.
    const int half = sinusoidalDim_ / 2;
    // Makes exp(c * i) equal to 10000^(-i / half). For 256 features half is 128, and the
    // frequencies fall from 1 at i = 0 to about 0.000107 at i = 127.
    const float c = float(-std::log(10000.0) / double(half));
    const mx::array freqs = mx::exp(mx::multiply(mx::arange(0, half, mx::float32), mx::array(c)));
    // [B, 1] times [1, half] gives each timestep its own row; the cast lets integer timesteps in.
    const mx::array a = mx::multiply(mx::expand_dims(mx::astype(steps, mx::float32), 1),
                                     mx::expand_dims(freqs, 0));  // [B, half]
    const mx::array s = mx::concatenate({mx::sin(a), mx::cos(a)}, -1);
    // No activation follows the last layer, so the shifts, scales and gates read from it can take
    // either sign.
    return (*projOut)(nn::silu((*projHid)(nn::silu((*projIn)(s)))));
}

// One token carries all values of its patch: 16 channels with a patch of {1, 2, 2} make 64 inputs.
PatchIn::PatchIn(int inChannels, const GridShape& patchSize, int dim)
    : proj(dense(inChannels * product(patchSize), dim, true)), patch_(patchSize) {
    registerChild("proj", proj);
}

std::pair<mx::array, GridShape> PatchIn::operator()(const mx::array& x) const {
    // x: [B, C, T, H, W] -> ([B, T'*H'*W', dim], [T', H', W'])
    if (x.ndim() != 5)
        throw std::invalid_argument("[PatchIn] input " + nn::shapeText(x.shape()) +
                                    " must be [B, C, T, H, W]");
    const auto [pt, ph, pw] = patch_;
    const int B = x.shape(0), C = x.shape(1);
    // Each size must be a multiple of its patch size. The division truncates, so 5 frames with pt
    // = 2 would give a grid of 2, and the reshape below would fail on the element count.
    const GridShape grid = {x.shape(2) / pt, x.shape(3) / ph, x.shape(4) / pw};
    mx::array y = mx::reshape(x, {B, C, grid[0], pt, grid[1], ph, grid[2], pw});
    // Gathers the grid axes in front and the values of one patch behind them, channel fastest.
    // PatchOut unpacks its tokens in the same order.
    y = mx::transpose(y, {0, 2, 4, 6, 3, 5, 7, 1});  // [B, T', H', W', pt, ph, pw, C]
    y = mx::reshape(y, {B, grid[0], grid[1], grid[2], pt * ph * pw * C});
    y = (*proj)(y);
    return {mx::reshape(y, {B, -1, proj->outputDims()}), grid};
}

PatchOut::PatchOut(int outChannels, const GridShape& patchSize, int dim)
    : proj(dense(dim, outChannels * product(patchSize), true)), patch_(patchSize) {
    registerChild("proj", proj);
}

// Undoes PatchIn's layout. The token count alone doesn't tell T', H' and W' apart, so vidShape has
// to be the grid the tokens came from.
mx::array PatchOut::operator()(const mx::array& x, const GridShape& vidShape) const {
    // x: [B, T'*H'*W', dim] -> [B, Co, T'*pt, H'*ph, W'*pw]
    const auto [pt, ph, pw] = patch_;
    const auto [T, H, W] = vidShape;
    mx::array y = (*proj)(x);
    const int B = y.shape(0);
    // Recovers the channel count from the projection's width, such as 64 / (1 * 2 * 2) = 16.
    const int Co = y.shape(-1) / (pt * ph * pw);
    y = mx::reshape(y, {B, T, H, W, pt, ph, pw, Co});
    // Each patch axis must sit right behind its grid axis for the reshape to merge them: with ph =
    // 2, grid row 3 and offset 1 become pixel row 3 * 2 + 1 = 7.
    y = mx::transpose(y, {0, 7, 1, 4, 2, 5, 3, 6});  // [B, Co, T', pt, H', ph, W', pw]
    return mx::reshape(y, {B, Co, T * pt, H * ph, W * pw});
}

// The shared and last-layer flags reach only the MLP and the modulation, while the window and its
// shift concern only the attention.
TransformerBlock::TransformerBlock(int vidDim, int txtDim, int heads, int headDim, int expandRatio,
                                   float normEps, int ropeDim, bool ropeOnText, bool shared,
                                   bool isLastLayer, const GridShape& window, bool shift)
    : attn(vidDim, txtDim, heads, headDim, ropeDim, ropeOnText, window, shift),
      mlp(vidDim, txtDim, expandRatio, shared, isLastLayer),
      ada(vidDim, shared, isLastLayer),
      isLastLayer_(isLastLayer),
      eps_(normEps) {
    registerChild("attn", attn);
    registerChild("mlp", mlp);
    registerChild("ada", ada);
}

// Two residual steps, attention and then MLP. Each normalises and modulates a copy of the stream,
// and adds its gated result to the stream as it was before the norm.
std::pair<mx::array, mx::array> TransformerBlock::operator()(const mx::array& vid,
                                                             const mx::array& txt,
                                                             const mx::array& emb,
                                                             const std::vector<GridShape>& vidShape,
                                                             int txtLen) const {
    // vid: [1, Nv, D], txt: [1, L, D], emb: [B, D, 2, 3] -> ([1, Nv, D], [1, L, D])
    mx::array v = ada.normModulateVid(vid, emb, AdaLayer::attn, eps_);
    mx::array t = ada.normModulateTxt(txt, emb, AdaLayer::attn, eps_);
    // The one step that is given both streams to work on together; the norms, gates and MLPs treat
    // video and text apart.
    auto [va, ta] = attn(v, t, vidShape, txtLen);
    mx::array vidOut = ada.gatedAddVid(vid, va, emb, AdaLayer::attn);
    if (isLastLayer_) {
        // The text leaves the last block unchanged; only the video goes through the MLP.
        v = ada.normModulateVid(vidOut, emb, AdaLayer::mlp, eps_);
        // The text argument only fills the slot: the last block's MLP returns it untouched, and
        // just the video half is kept.
        const mx::array vm = mlp(v, txt).first;
        return {ada.gatedAddVid(vidOut, vm, emb, AdaLayer::mlp), txt};
    }
    mx::array txtOut = ada.gatedAddTxt(txt, ta, emb, AdaLayer::attn);
    // Starts from vidOut, so the MLP sees the result of the attention step.
    v = ada.normModulateVid(vidOut, emb, AdaLayer::mlp, eps_);
    t = ada.normModulateTxt(txtOut, emb, AdaLayer::mlp, eps_);
    auto [vm, tm] = mlp(v, t);
    vidOut = ada.gatedAddVid(vidOut, vm, emb, AdaLayer::mlp);
    txtOut = ada.gatedAddTxt(txtOut, tm, emb, AdaLayer::mlp);
    return {vidOut, txtOut};
}

// The time embedding is 6 * vidDim wide because each channel needs three roles for each of two
// layers.
SeedVR2Transformer::SeedVR2Transformer(const SeedVR2Config& c)
    : vidIn(int(c.vidInChannels), {int(c.patchSize[0]), int(c.patchSize[1]), int(c.patchSize[2])},
            int(c.vidDim)),
      txtIn(dense(int(c.txtInDim), int(c.vidDim), true)),
      embIn(256, int(c.vidDim), 6 * int(c.vidDim)),
      vidOutNorm(int(c.vidDim), c.normEps),
      outShift(mx::zeros({int(c.vidDim)})),
      outScale(mx::ones({int(c.vidDim)})),
      vidOut(int(c.vidOutChannels), {int(c.patchSize[0]), int(c.patchSize[1]), int(c.patchSize[2])},
             int(c.vidDim)),
      vidDim_(int(c.vidDim)) {
    const GridShape window = {int(c.window[0]), int(c.window[1]), int(c.window[2])};
    const int D = int(c.vidDim);
    // The first mmLayers blocks keep separate weights and the later ones share them, while every
    // odd block shifts its windows. With 4 layers and mmLayers = 2, blocks 0 and 1 are separate, 2
    // and 3 shared, 1 and 3 shifted, and 3 is the last.
    for (std::int64_t i = 0; i < c.numLayers; ++i) {
        // Text and video both get width D, which the shared blocks depend on and txtIn provides.
        blocks.push_back(std::make_unique<TransformerBlock>(
            D, D, int(c.heads), int(c.headDim), int(c.expandRatio), c.normEps, int(c.ropeDim),
            c.ropeOnText, /*shared=*/i >= c.mmLayers, /*isLastLayer=*/i == c.numLayers - 1, window,
            /*shift=*/i % 2 == 1));
    }
    registerChild("vid_in", vidIn);
    registerChild("txt_in", txtIn);
    registerChild("emb_in", embIn);
    registerChildren("blocks", blocks);
    registerChild("vid_out_norm", vidOutNorm);
    registerParameter("out_shift", outShift);
    registerParameter("out_scale", outScale);
    registerChild("vid_out", vidOut);
}

mx::array SeedVR2Transformer::operator()(const mx::array& vid, const mx::array& txt,
                                         const mx::array& timestep) const {
    // vid: [B, Cin, T, Hl, Wl], txt: [B, L, Dt], timestep: 0-d or [B] -> [B, Cout, T, Hl, Wl]
    mx::array t = (*txtIn)(txt);  // [B, L, D]
    if (t.ndim() < 2)
        throw std::invalid_argument("[SeedVR2Transformer] text " + nn::shapeText(txt.shape()) +
                                    " has no token axis");
    const int L = t.shape(1);
    auto [x, vidShape] = vidIn(vid);                                          // [B, Nv, D]
    // The role varies fastest, then the layer, then the channel: channel 2, layer 1, role 1 sits
    // at 2 * 6 + 1 * 3 + 1 = 16 of the flat output.
    const mx::array emb = mx::reshape(embIn(timestep), {-1, vidDim_, 2, 3});  // [B, D, 2, 3]
    const std::vector<GridShape> shapes = {vidShape};
    // Only x and t change from block to block. The list of shapes has a single entry, for a batch
    // of one.
    for (const auto& block : blocks) std::tie(x, t) = (*block)(x, t, emb, shapes, L);
    x = vidOutNorm(x);
    // The output has no columns of its own in emb: it reuses the attention's shift and scale with
    // its own learned terms, and takes no gate.
    const mx::array shift = mx::add(embColumn(emb, 0, 0), outShift);  // [B, 1, D]
    const mx::array scale = mx::add(embColumn(emb, 0, 1), outScale);
    x = mx::add(mx::multiply(x, scale), shift);
    return vidOut(x, vidShape);
}

}  // namespace vantremo
