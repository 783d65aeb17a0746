/*
 * Picks the kernel for real columns at each call from the path in force; complex columns are
 * divided one element at a time on every path.
 */
#include "factor/column_division.hpp"

#include "kernels/gemm_path.hpp"

namespace veldra::detail {

void divide_elements(double* x, std::size_t len, double divisor) {
    switch (gemm_path_current()) {
    case 2: avx512_divide_elements(x, len, divisor); return;
    case 1: avx2_divide_elements(x, len, divisor); return;
    default:
        for (std::size_t i = 0; i < len; ++i) x[i] = x[i] / divisor;
    }
}

void divide_elements(std::complex<double>* x, std::size_t len, std::complex<double> divisor) {
    for (std::size_t i = 0; i < len; ++i) x[i] = x[i] / divisor;
}

}  // namespace veldra::detail
