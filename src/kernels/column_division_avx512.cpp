/*
 * Divides eight doubles per step in place, the remainder under a mask.
 */
#include <immintrin.h>

#include "kernels/column_division.hpp"

namespace veldra::detail {

void avx512_divide_elements(double* x, std::size_t len, double divisor) {
    __m512d const d = _mm512_set1_pd(divisor);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) _mm512_storeu_pd(x + i, _mm512_div_pd(_mm512_loadu_pd(x + i), d));
    if (i < len) {
        // For len 11, i is 8 and rest is 0b111, so nothing past x[10] is read or written.
        __mmask8 const rest = static_cast<__mmask8>((1u << (len - i)) - 1);
        _mm512_mask_storeu_pd(x + i, rest, _mm512_div_pd(_mm512_maskz_loadu_pd(rest, x + i), d));
    }
}

}  // namespace veldra::detail
