// Row-wise element work of the transformer blocks as single multi-threaded passes on the CPU: the
// modulated RMS norm, the gated residual and the SwiGLU activation, each with the same computation
// in plain MLX ops beside it.
#pragma once

#include <mlx/array.h>

namespace vantremo::nn {

// x: [..., D] -> rms_norm(x) * scale + shift, the norm over the last axis with a unit weight in
// x's type. scale and shift hold D values (any shape that broadcasts as [D], such as [1, 1, D]).
mlx::core::array normScaleShift(const mlx::core::array& x, const mlx::core::array& scale,
                                const mlx::core::array& shift, float eps);
mlx::core::array normScaleShiftPlain(const mlx::core::array& x, const mlx::core::array& scale,
                                     const mlx::core::array& shift, float eps);

// x, v: [..., D] -> x + v * gate, gate holding D values.
mlx::core::array gatedAdd(const mlx::core::array& x, const mlx::core::array& v,
                          const mlx::core::array& gate);
mlx::core::array gatedAddPlain(const mlx::core::array& x, const mlx::core::array& v,
                               const mlx::core::array& gate);

// gate, up: one shape -> silu(gate) * up.
mlx::core::array swiglu(const mlx::core::array& gate, const mlx::core::array& up);
mlx::core::array swigluPlain(const mlx::core::array& gate, const mlx::core::array& up);

}  // namespace vantremo::nn
