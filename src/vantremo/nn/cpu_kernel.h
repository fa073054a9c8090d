// The frame our CPU kernels share as lazy MLX ops: evaluated on the CPU stream's thread, refused
// on any other device.
#pragma once

#include <mlx/array.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/primitives.h>

#include <memory>
#include <vector>

namespace vantremo::nn {

class CpuKernel : public mlx::core::UnaryPrimitive {
public:
    // `where` names the op in errors: "[where] runs on the CPU only".
    CpuKernel(mlx::core::Stream stream, const char* where)
        : mlx::core::UnaryPrimitive(stream), where_(where) {}

    void eval_gpu(const std::vector<mlx::core::array>& inputs, mlx::core::array& out) override;

protected:
    // Checks that every input is row-contiguous, allocates out and returns the stream's encoder
    // with both registered, for the kernel to dispatch its work on.
    mlx::core::cpu::CommandEncoder& prepare(const std::vector<mlx::core::array>& inputs,
                                            mlx::core::array& out);

    // Owners of the inputs' data, for a dispatched task to hold until it has run.
    static std::vector<std::shared_ptr<mlx::core::array::Data>> dataOwners(
        const std::vector<mlx::core::array>& inputs);

private:
    const char* where_;
};

}  // namespace vantremo::nn
