#pragma once
// The kernels of one kernel path, as one set: a routine looks up the set of
// the path in force once, when it starts, and hands it to its inner steps, so
// the whole call runs on one path even if the cap changes meanwhile. Only
// this header's lookups read the path code; everything else asks the set.
//
// Each member has the contract of the kernel family it comes from (vector,
// matrix-vector, rotation, LU panel and product headers). The AVX2 set holds
// the avx2_ kernels, the AVX-512F set the avx512_ kernels where they exist and
// the AVX2 ones elsewhere; the portable set never fuses a multiply-add.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/elimination.hpp"
#include "kernels/gemm_operand.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/rotation_kernels.hpp"

namespace veldra::detail {

struct kernel_set {
    // Level 1 (vector_kernels.hpp): the path's dot product; y += alpha x
    // (fused on the SIMD sets, product rounded on the portable one); the
    // multi-row updates row -= sum_p coef[p] B[p] on float64 and interleaved
    // complex rows; x /= divisor by true division; the eight-lane pivot scan.
    double (*dot)(double const* x, double const* y, std::size_t n);
    void (*scaled_add)(double* y, double const* x, double alpha, std::size_t n);
    void (*subtract_products)(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                              std::size_t n);
    void (*subtract_complex_products)(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                                      std::size_t n);
    void (*divide_elements)(double* x, std::size_t len, double divisor);
    std::size_t (*largest_magnitude)(double const* p, std::size_t len, double& max, std::size_t& index);

    // The rotation step of the path on float64 and complex128 rows.
    rotation_step<double> rotate_rows;
    rotation_step<std::complex<double>> rotate_complex_rows;

    // Level 2 (matrix_vector.hpp): float64 row dots, complex row sums, the
    // symmetric one- and four-row kernels, the complex Hermitian four-row
    // first phase and the one-row kernel resumed from it, and the exact
    // complex partial sums. The portable Hermitian pass covers no column
    // (it returns 0) and its one-row kernel starts only at column 0; its
    // partial sums take no element (it returns 0).
    void (*row_dots)(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out);
    void (*complex_row_sums)(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                             double* out);
    double (*symmetric_row)(double const* row, double const* x, double x_r, double* y, std::size_t r);
    std::array<double, 4> (*symmetric_rows)(double const* A_r, std::size_t lda, double const* x, double* y,
                                            std::size_t r);
    std::size_t (*hermitian_rows)(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                  hermitian_lane_sums (&sums)[4]);
    std::complex<double> (*hermitian_row_from)(double const* row, double const* x, double x_re, double x_im, double* y,
                                               std::size_t r, std::size_t c0, hermitian_lane_sums const& start);
    std::size_t (*add_unit_products)(double* y, double const* P, std::size_t n);
    // Work of one element of a float64 symmetric block, in the units with
    // which the product admits threads.
    std::size_t symmetric_element_cost;

    // LU's panel (elimination.hpp, transpose.hpp): one elimination step,
    // true when it also found the next column's pivot (stored in next); the
    // forward substitution of one panel column; the transposed block copy.
    bool (*eliminate)(double* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate& next);
    void (*unit_lower_solve)(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j);
    void (*transpose)(double const* src, std::size_t lds, std::size_t rows, std::size_t cols, double* dst,
                      std::size_t ldd);

    // The packed route of the matrix product (gemm.hpp) with the path's tile
    // policy: float64, and complex128 (the real split on the SIMD sets).
    void (*packed_product)(std::size_t m, std::size_t n, std::size_t k, gemm_operand<double> const& A,
                           gemm_operand<double> const& B, double* C, std::size_t ldc);
    void (*packed_complex_product)(std::size_t m, std::size_t n, std::size_t k,
                                   gemm_operand<std::complex<double>> const& A,
                                   gemm_operand<std::complex<double>> const& B, std::complex<double>* C,
                                   std::size_t ldc);

    // Element loops of the reductions and constructors (lane_extremes.hpp,
    // simd_loops.hpp): the eight-lane step of the contiguous maximum and
    // minimum, the fused ramp out[i] = fma(delta, i, start), square roots.
    bool (*lane_maxima)(double const* x, std::size_t groups, double* lane);
    bool (*lane_minima)(double const* x, std::size_t groups, double* lane);
    void (*fma_ramp)(double* out, std::size_t n, double delta, double start);
    void (*square_roots)(double const* in, double* out, std::size_t n);

    // True when the float64 row updates and the packed product both take
    // every term by one fused multiply-add, so that one may stand in for
    // the other without changing a bit.
    bool fused;
};

// The set of a path code (0, 1 or 2); the caller makes sure the processor
// can run it.
kernel_set const& kernel_set_for(std::uint8_t path);

// The set of the path in force now.
kernel_set const& kernels_in_force();

// The path codes this processor can run, ascending (0 always among them).
std::vector<std::uint8_t> runnable_paths();

}  // namespace veldra::detail
