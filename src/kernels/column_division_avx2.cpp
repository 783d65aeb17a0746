/*
 * Divides four doubles at a time, with no alignment needed, and finishes the last zero to three
 * one by one.
 */
#include <immintrin.h>

#include "kernels/column_division.hpp"

namespace veldra::detail {

void avx2_divide_elements(double* x, std::size_t len, double divisor) {
    __m256d const d = _mm256_set1_pd(divisor);
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) _mm256_storeu_pd(x + i, _mm256_div_pd(_mm256_loadu_pd(x + i), d));
    for (; i < len; ++i) x[i] = x[i] / divisor;
}

}  // namespace veldra::detail
