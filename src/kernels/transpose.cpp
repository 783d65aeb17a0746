/*
 * Forwards float64 blocks to the transpose of the kernel set in force at each call, and complex128
 * blocks to the portable tiled copy on every path.
 */
#include "kernels/transpose.hpp"

#include "kernels/kernel_set.hpp"

namespace veldra::detail {

void transpose_block(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                     std::size_t ldd) {
    kernels_in_force().transpose(src, lds, rows, cols, dst, ldd);
}

void transpose_block(std::complex<double> const* src, std::size_t lds, std::size_t rows, std::size_t cols,
                     std::complex<double>* dst, std::size_t ldd) {
    transpose_into(src, lds, rows, cols, dst, ldd);
}

}  // namespace veldra::detail
