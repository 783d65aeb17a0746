#include "kernels/transpose.hpp"

#include "kernels/gemm_path.hpp"

namespace veldra::detail {

void transpose_block(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                     std::size_t ldd) {
    switch (gemm_path_current()) {
        case gemm_path_avx512: return avx512_transpose(src, lds, rows, cols, dst, ldd);
        case gemm_path_avx2: return avx2_transpose(src, lds, rows, cols, dst, ldd);
        default: transpose_into(src, lds, rows, cols, dst, ldd);
    }
}

void transpose_block(std::complex<double> const* src, std::size_t lds, std::size_t rows, std::size_t cols,
                     std::complex<double>* dst, std::size_t ldd) {
    transpose_into(src, lds, rows, cols, dst, ldd);
}

}  // namespace veldra::detail
