#pragma once
// Level-2 products: y = A*x for a dense row-major matrix, and y = A*x for a
// symmetric or Hermitian matrix of which only the lower triangle is read.
//
// The matrix-vector product hands its rows to the threads in portions of
// equal size, each row's value being its own dot product; the Hermitian
// product cuts its rows at fixed sizes, gives each thread a run of blocks of
// about equal work and adds the partial results in a fixed order, element by
// element. So results do not depend on the thread count. Each thread keeps
// the same rows from call to call (parallel_for_homed), so that a matrix its
// caches can hold is read from there. Kernels come from the kernel set of
// the path in force; complex matrix-vector values are the same on every path.

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/allocator.hpp"

namespace veldra::detail {

// y[i] = sum_j A[i][j]*x[j], unconjugated, A rows x cols with row i at A + i*cols.
// y[i] equals chunked_dot(row i, x, cols) on every path.
template <class T>
void matrix_times_vector(T const* A, std::size_t rows, std::size_t cols, T const* x, T* y);

// out[r] = dot_product<double>(A + r*lda, x, n) for r < nrows, bit for bit,
// taking four rows per pass over x.
template <class T>
void row_dots(T const* A, std::size_t lda, std::size_t nrows, T const* x, std::size_t n, T* out);
template <>
void row_dots<double>(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out);

// out[r] = avx2_dot / avx512_dot(A + r*lda, x, n) for r < nrows, bit for bit,
// taking three (AVX2) or four (AVX-512F) rows per pass over x.
void avx2_row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out);
void avx512_row_dots(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out);

// Complex row sums on interleaved data, lda and n counting complex elements:
// (out[2r], out[2r + 1]) = sum_j A[r][j]*x[j] for r < nrows, each product by
// the plain rule (a.re*x.re - a.im*x.im, a.re*x.im + a.im*x.re) with every
// product rounded, added in index order to +0, without the recovering rule.
// The AVX2 form sums eight rows side by side, the same values; path 2 uses
// it too, as its 256-bit transposes cost less per element than 512-bit ones.
void complex_row_sums(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n, double* out);
void avx2_complex_row_sums(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                           double* out);

// Work a caller joins to the two parallel loops of hermitian_product, so that
// it shares the product's threads instead of taking loops of its own:
// `beside` runs once on the calling thread while the row blocks are computed;
// `after_strip(j0, j1)` runs right after y[j0, j1) has been summed, on the
// thread that summed it. The strips are disjoint and cover [0, n); `strip_cost`
// is the work after_strip does per element, in the loops' cost unit.
struct hermitian_product_hooks {
    std::function<void()> beside;
    std::function<void(std::size_t, std::size_t)> after_strip;
    std::size_t strip_cost = 0;
};

// y = A*x, A n x n with row i at A + i*lda, using only A[i][j] for j <= i and
// taking A[j][i] as A[i][j] (float64) or conj(A[i][j]) (complex128); path 2's
// complex rows load whole aligned 64-byte blocks, so they may touch, never
// use, a few elements beside those within the rows of A. Each block
// of 32 rows accumulates into its own partial vector in workspace, which grows
// to ceil(n/32)*n elements when smaller and never shrinks; the partials are
// added in block order.
template <class T>
void hermitian_product(T const* A, std::size_t lda, std::size_t n, T const* x, T* y,
                       std::vector<T, default_init_allocator<T>>& workspace, hermitian_product_hooks const& hooks = {});

// One-row kernels of the float64 symmetric product: y[j] += x_r*row[j] for
// j < r and return sum_{j<r} row[j]*x[j], bit for bit the dot product of the
// same path. y must not overlap row or x.
template <class T>
T symmetric_row(T const* row, T const* x, T const& x_r, T* y, std::size_t r);
template <>
double symmetric_row<double>(double const* row, double const* x, double const& x_r, double* y, std::size_t r);
double avx2_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r);
double avx512_symmetric_row(double const* row, double const* x, double x_r, double* y, std::size_t r);

// Four-row kernels for rows r..r+3 (A_r = A + r*lda): y[j] += x[r+k]*A[r+k][j]
// for every j < r + k, and return the four row sums sum_{j<=r+k} A[r+k][j]*x[j],
// diagonal included. The first phase covers the columns below r rounded down to
// the SIMD width; symmetric_rows_tail finishes the rest without fusing.
template <class T>
std::array<T, 4> symmetric_rows(T const* A_r, std::size_t lda, T const* x, T* y, std::size_t r);
template <>
std::array<double, 4> symmetric_rows<double>(double const* A_r, std::size_t lda, double const* x, double* y,
                                             std::size_t r);
std::array<double, 4> avx2_symmetric_rows(double const* A_r, std::size_t lda, double const* x, double* y,
                                          std::size_t r);
std::array<double, 4> avx512_symmetric_rows(double const* A_r, std::size_t lda, double const* x, double* y,
                                            std::size_t r);

// Columns [c0, r + k) and the diagonal of rows r..r+3, after a first phase that
// covered [0, c0) and left its row sums in partial.
template <class T>
std::array<T, 4> symmetric_rows_tail(T const* A_r, std::size_t lda, T const* x, T* y, std::size_t r, std::size_t c0,
                                     std::array<T, 4> const& partial);
template <>
std::array<double, 4> symmetric_rows_tail<double>(double const* A_r, std::size_t lda, double const* x, double* y,
                                                  std::size_t r, std::size_t c0, std::array<double, 4> const& partial);

// Complex one-row kernels on interleaved data: y[j] += x_r*conj(row[j]) for
// j < r, fused; return sum_{j<r} row[j]*x[j].
std::complex<double> avx2_hermitian_row(double const* row, double const* x, double x_re, double x_im, double* y,
                                        std::size_t r);
std::complex<double> avx512_hermitian_row(double const* row, double const* x, double x_re, double x_im, double* y,
                                          std::size_t r);

// y[j] += complex_product(1, P[j]) on interleaved data, as long as that
// product has a part that is not NaN (else complex_product recomputes it):
// returns the first j where both parts are NaN, or n. Paths 1 and 2.
std::size_t avx2_add_unit_products(double* y, double const* P, std::size_t n);

// The vector accumulators of a complex one-row kernel part-way along its row
// (the AVX2 kernel uses the first four lanes of each).
struct hermitian_lane_sums {
    alignas(64) double p[8];
    double q[8];
};

// The one-row kernels resumed at column c0, a multiple of the vector width
// (2 for AVX2, 4 for AVX-512F), with the accumulators that columns [0, c0)
// left in start and y already updated there; from zero accumulators at c0 = 0
// they are the one-row kernels.
std::complex<double> avx2_hermitian_row_from(double const* row, double const* x, double x_re, double x_im, double* y,
                                             std::size_t r, std::size_t c0, hermitian_lane_sums const& start);
std::complex<double> avx512_hermitian_row_from(double const* row, double const* x, double x_re, double x_im, double* y,
                                               std::size_t r, std::size_t c0, hermitian_lane_sums const& start);

// The first phase of rows r..r+3 of the complex product (A_r = A + r*lda,
// interleaved, lda counting complex elements) on one pass over y: for the
// columns below c0 = r rounded down to the vector width, y[j] takes the four
// rows' updates in row order, and each row's accumulators go to sums[k].
// Returns c0; the *_hermitian_row_from kernels finish each row from there.
// The AVX-512F form reads the rows in aligned 64-byte blocks: when c0 > 0 it
// touches, without using, up to seven doubles before each row (within A, the
// rows starting at r >= 4) and up to three elements past column c0.
// The portable forms: a first phase that covers no column (it returns 0) and
// a one-row kernel that starts at column 0 only, with the library's complex
// product rule in both sums.
std::size_t portable_hermitian_rows(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                    hermitian_lane_sums (&sums)[4]);
std::complex<double> portable_hermitian_row_from(double const* row, double const* x, double x_re, double x_im,
                                                 double* y, std::size_t r, std::size_t c0,
                                                 hermitian_lane_sums const& start);
std::size_t avx2_hermitian_rows(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                hermitian_lane_sums (&sums)[4]);
std::size_t avx512_hermitian_rows(double const* A_r, std::size_t lda, double const* x, double* y, std::size_t r,
                                  hermitian_lane_sums (&sums)[4]);

}  // namespace veldra::detail
