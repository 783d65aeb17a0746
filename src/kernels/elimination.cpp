// The portable column passes of LU's panel steps. Compiled without fused
// multiply-add: each product is rounded before it is subtracted.

#include "kernels/elimination.hpp"

#include "kernels/column_division.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

void subtract_multiple(double* dst, double const* src, double a, std::size_t len) {
    portable_scaled_add(dst, src, -a, len);
}

}  // namespace

void portable_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1) {
    eliminate_by_columns(b, h, k, c1, portable_divide_elements, subtract_multiple);
}

void portable_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    solve_unit_lower_by_columns(b, h, c0, m, j, subtract_multiple);
}

}  // namespace veldra::detail
