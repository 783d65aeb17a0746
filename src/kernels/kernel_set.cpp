// The three kernel sets and the lookups by path code. This file only takes
// the kernels' addresses, so it is compiled for the portable instruction set
// like its callers; the adapters below give the kernels the set's signatures.

#include "kernels/kernel_set.hpp"

#include "core/complex_arithmetic.hpp"
#include "kernels/column_division.hpp"
#include "kernels/gemm_packed.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/gemm_split.hpp"
#include "kernels/lane_extremes.hpp"
#include "kernels/pivot_search.hpp"
#include "kernels/simd_loops.hpp"
#include "kernels/tile_kernels.hpp"
#include "kernels/transpose.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

// Plain function with exactly the signature of the set's symmetric_row member. It passes its
// arguments to the double instantiation unchanged and in the same order, so the result and the
// updates to y are that kernel's own.
double portable_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r) {
    return symmetric_row<double>(row, x, x_r, y, r);
}

// Returning 0 reports that no element was taken, and y is left untouched. The caller must
// therefore add all n products itself, starting at element 0.
std::size_t no_unit_products(double*, double const*, std::size_t) { return 0; }

// Eliminates but looks for no pivot: next stays unwritten, and the false result tells the caller
// to search the next column itself before using a pivot.
bool portable_elimination_step(double* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate&) {
    portable_eliminate(b, h, k, c1);
    return false;
}

// The kernel's candidate is stored in next on every call, but it counts as the next column's pivot
// only when the result is true.
bool avx2_elimination_step(double* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate& next) {
    next = avx2_eliminate(b, h, k, c1);
    // Column k + 1 must still lie inside the panel, which ends before c1. With c1 = 8, step k = 6
    // returns true for column 7, while k = 7 is the last column and returns false.
    return k + 1 < c1;
}

// Keeps the same contract as the AVX2 step, so a caller can treat next alike on both SIMD paths.
bool avx512_elimination_step(double* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate& next) {
    next = avx512_eliminate(b, h, k, c1);
    return k + 1 < c1;
}

void portable_transpose(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                        std::size_t ldd) {
    transpose_into(src, lds, rows, cols, dst, ldd);
}

// Binds one tile policy to gemm_split, which receives the packed product as a function pointer.
// Not every block reaches that pointer: for m = n = 4 and k = 257, the first 256 depth steps go to
// Kernel, while the last one, only 2 real steps deep, is added row by row.
template <class Kernel>
void split_product(std::size_t m, std::size_t n, std::size_t k, gemm_operand<complex> const& A,
                   gemm_operand<complex> const& B, complex* C, std::size_t ldc) {
    gemm_split(gemm_split_packed<Kernel>, m, n, k, A, B, C, ldc);
}

// The set's member has no comparator parameter, so the kernel is a template argument and the
// comparator is supplied here. Each kernel thus gets its own plain function whose address fits the
// member. Naming std::greater in the parameter type stops a minimum kernel from being bound here
// by mistake.
template <bool (*lanes)(double const*, std::size_t, std::greater<double> const&, double*)>
bool maxima(double const* x, std::size_t groups, double* lane) {
    return lanes(x, groups, std::greater<double>{}, lane);
}

template <bool (*lanes)(double const*, std::size_t, std::less<double> const&, double*)>
bool minima(double const* x, std::size_t groups, double* lane) {
    return lanes(x, groups, std::less<double>{}, lane);
}

// Designated initialisers must follow the declaration order of kernel_set, and a pointer member
// left out would silently be null, so a new member needs an entry in all three sets.
constexpr kernel_set portable_set{
    .dot = dot_product<double>,
    .scaled_add = portable_scaled_add,
    .subtract_products = subtract_products<double>,
    .subtract_complex_products = portable_subtract_complex_products,
    .divide_elements = portable_divide_elements,
    .largest_magnitude = portable_largest_magnitude,
    .rotate_rows = portable_rotate_rows,
    .rotate_complex_rows = portable_rotate_complex_rows,
    .row_dots = row_dots<double>,
    .complex_row_sums = complex_row_sums,
    .symmetric_row = portable_symmetric_row,
    .symmetric_rows = symmetric_rows<double>,
    .hermitian_rows = portable_hermitian_rows,
    .hermitian_row_from = portable_hermitian_row_from,
    .add_unit_products = no_unit_products,
    .symmetric_element_cost = 1,
    .eliminate = portable_elimination_step,
    .unit_lower_solve = portable_unit_lower_solve,
    .transpose = portable_transpose,
    .packed_product = gemm_packed<vector_tile_kernel<double>, double>,
    .packed_complex_product = gemm_packed<vector_tile_kernel<complex>, complex>,
    .lane_maxima = maxima<portable_lane_extremes<std::greater<double>>>,
    .lane_minima = minima<portable_lane_extremes<std::less<double>>>,
    .fma_ramp = portable_fma_ramp,
    .square_roots = portable_sqrt,
    .fused = false,
};

// The fused flag speaks for the float64 kernels only: split_product may still add a shallow last
// depth block with rounded products.
constexpr kernel_set avx2_set{
    .dot = avx2_dot,
    .scaled_add = avx2_scaled_add,
    .subtract_products = avx2_subtract_products,
    .subtract_complex_products = avx2_subtract_complex_products,
    .divide_elements = avx2_divide_elements,
    .largest_magnitude = avx2_largest_magnitude,
    .rotate_rows = avx2_rotate_rows,
    .rotate_complex_rows = portable_rotate_complex_rows,
    .row_dots = avx2_row_dots,
    .complex_row_sums = avx2_complex_row_sums,
    .symmetric_row = avx2_symmetric_row,
    .symmetric_rows = avx2_symmetric_rows,
    .hermitian_rows = avx2_hermitian_rows,
    .hermitian_row_from = avx2_hermitian_row_from,
    .add_unit_products = avx2_add_unit_products,
    .symmetric_element_cost = 4,
    .eliminate = avx2_elimination_step,
    .unit_lower_solve = avx2_unit_lower_solve,
    .transpose = avx2_transpose,
    .packed_product = gemm_packed<avx2_tile_kernel, double>,
    .packed_complex_product = split_product<avx2_tile_kernel>,
    .lane_maxima = maxima<avx2_lane_extremes<std::greater<double>>>,
    .lane_minima = minima<avx2_lane_extremes<std::less<double>>>,
    .fma_ramp = avx2_fma_ramp,
    .square_roots = avx2_sqrt,
    .fused = true,
};

// The AVX2 complex row sums and unit additions serve path 2 too: its 256-bit
// transposes cost less per element than 512-bit ones; so do the AVX2 ramp and
// square roots.
constexpr kernel_set avx512_set{
    .dot = avx512_dot,
    .scaled_add = avx512_scaled_add,
    .subtract_products = avx512_subtract_products,
    .subtract_complex_products = avx512_subtract_complex_products,
    .divide_elements = avx512_divide_elements,
    .largest_magnitude = avx512_largest_magnitude,
    .rotate_rows = avx512_rotate_rows,
    .rotate_complex_rows = avx512_rotate_complex_step,
    .row_dots = avx512_row_dots,
    .complex_row_sums = avx2_complex_row_sums,
    .symmetric_row = avx512_symmetric_row,
    .symmetric_rows = avx512_symmetric_rows,
    .hermitian_rows = avx512_hermitian_rows,
    .hermitian_row_from = avx512_hermitian_row_from,
    .add_unit_products = avx2_add_unit_products,
    .symmetric_element_cost = 4,
    .eliminate = avx512_elimination_step,
    .unit_lower_solve = avx512_unit_lower_solve,
    .transpose = avx512_transpose,
    .packed_product = gemm_packed<avx512_tile_kernel, double>,
    .packed_complex_product = split_product<avx512_tile_kernel>,
    .lane_maxima = maxima<avx512_lane_extremes<std::greater<double>>>,
    .lane_minima = minima<avx512_lane_extremes<std::less<double>>>,
    .fma_ramp = avx2_fma_ramp,
    .square_roots = avx2_sqrt,
    .fused = true,
};

}  // namespace

// Any code other than 1 or 2 yields the portable set, including 3, which is a cap and not a path.
// The sets are constants with static storage, so the reference stays valid for the whole run.
kernel_set const& kernel_set_for(std::uint8_t path) {
    if (path == gemm_path_avx512) return avx512_set;
    if (path == gemm_path_avx2) return avx2_set;
    return portable_set;
}

// Each call reads the cap again, so two calls within one routine could return different sets; keep
// the first reference instead.
kernel_set const& kernels_in_force() { return kernel_set_for(gemm_path_current()); }

// Depends on the processor's features and not on the cap, so lowering the cap does not shorten the
// list. With AVX2 and FMA but no AVX-512F it returns {0, 1}.
std::vector<std::uint8_t> runnable_paths() {
    std::vector<std::uint8_t> paths{gemm_path_portable};
    if (cpu_features().avx2_fma) paths.push_back(gemm_path_avx2);
    if (cpu_features().avx512f) paths.push_back(gemm_path_avx512);
    return paths;
}

}  // namespace veldra::detail
