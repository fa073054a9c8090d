// Row-wise element work of the transformer blocks as single multi-threaded passes on the CPU: the
// modulated RMS norm, the gated residual and the SwiGLU activation, each with the same computation
// in plain MLX ops beside it.
#pragma once

#include <mlx/mlx.h>

namespace vantremo::nn {

namespace mx = mlx::core;

// x: [..., D] -> rms_norm(x) * scale + shift, the norm over the last axis with a unit weight in
// x's type. scale and shift hold D values (any shape that broadcasts as [D], such as [1, 1, D]).
mx::array normScaleShift(const mx::array& x, const mx::array& scale, const mx::array& shift,
                         float eps);
mx::array normScaleShiftPlain(const mx::array& x, const mx::array& scale, const mx::array& shift,
                              float eps);

// x, v: [..., D] -> x + v * gate, gate holding D values.
mx::array gatedAdd(const mx::array& x, const mx::array& v, const mx::array& gate);
mx::array gatedAddPlain(const mx::array& x, const mx::array& v, const mx::array& gate);

// gate, up: one shape -> silu(gate) * up.
mx::array swiglu(const mx::array& gate, const mx::array& up);
mx::array swigluPlain(const mx::array& gate, const mx::array& up);

}  // namespace vantremo::nn
