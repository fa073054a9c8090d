/*
 * Supplies the steps shared by CPU ops: refusing GPU evaluation, setting up the output and
 * encoder, and collecting the input buffers a queued task must keep alive.
 */
#include "vantremo/nn/cpu_kernel.h"

#include <mlx/allocator.h>

#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo::nn {

void CpuKernel::eval_gpu(const std::vector<mx::array>&, mx::array&) {
    throw std::runtime_error(std::string("[") + where_ + "] runs on the CPU only");
}

mx::cpu::CommandEncoder& CpuKernel::prepare(const std::vector<mx::array>& inputs, mx::array& out) {
    // Kernels walk their inputs through raw pointers with a plain index, so a strided or
    // transposed input would be read in the wrong order.
    for (const auto& a : inputs)
        if (!a.flags().row_contiguous)
            throw std::logic_error(std::string("[") + where_ + "] inputs must be row-contiguous");
    // The buffer must exist before the encoder registers the output and before a kernel takes its
    // pointer.
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& a : inputs) encoder.set_input_array(a);
    encoder.set_output_array(out);
    return encoder;
}

std::vector<std::shared_ptr<mx::array::Data>> CpuKernel::dataOwners(
    const std::vector<mx::array>& inputs) {
    std::vector<std::shared_ptr<mx::array::Data>> owners;
    for (const auto& a : inputs) owners.push_back(a.data_shared_ptr());
    return owners;
}

}  // namespace vantremo::nn
