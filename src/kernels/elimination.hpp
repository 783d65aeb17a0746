#pragma once
// One step of the unblocked float64 panel elimination in a single pass over
// the rows: the multipliers of column k, the updates of columns k + 1 … c1 − 1
// and the pivot search of column k + 1. Each element gets the same operations
// as in separate column passes (a true division, then one fused multiply-add
// per later column), so the results are those of the separate kernels.

#include <cstddef>

namespace veldra::detail {

struct pivot_candidate {
    std::size_t row;   // panel row of the entry of largest magnitude
    double magnitude;  // its magnitude; NaN when the first entry is NaN
};

// On the column-major panel b of height h (column j at b + j·h), with the
// pivot of column k at row k: b[k+1 … h−1][k] /= pivot, then
// b[k+1 … h−1][j] −= b[k][j]·b[k+1 … h−1][k] for j = k + 1 … c1 − 1. Returns
// the pivot of column k + 1 over rows k + 1 … h − 1 (lowest row among equal
// magnitudes, NaN never chosen over an earlier entry) when k + 1 < c1.
// avx512_ only where the processor has AVX-512F, avx2_ where it has AVX2.
pivot_candidate avx512_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1);
pivot_candidate avx2_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1);

// Rows c0 … m − 1 of panel column j by forward substitution with the unit
// lower triangle of columns c0 … m − 1: for p = c0 … m − 2 in order,
// b[p+1 … m−1][j] −= b[p][j]·b[p+1 … m−1][p], one fused multiply-add per
// element and term, as the column update kernel does. Paths 2 and 1.
void avx512_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j);
void avx2_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j);

// The same steps in column passes: column k's multipliers by
// divide(x, len, pivot), then each later column by subtract(dst, src, a, len)
// (dst −= a·src); the forward substitution likewise, term by term.
template <class T, class Divide, class Subtract>
void eliminate_by_columns(T* b, std::size_t h, std::size_t k, std::size_t c1, Divide const& divide,
                          Subtract const& subtract) {
    T* column = b + k * h;
    divide(column + k + 1, h - k - 1, column[k]);
    for (std::size_t j = k + 1; j < c1; ++j) subtract(b + j * h + k + 1, column + k + 1, b[j * h + k], h - k - 1);
}

template <class T, class Subtract>
void solve_unit_lower_by_columns(T* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j,
                                 Subtract const& subtract) {
    T* column = b + j * h;
    for (std::size_t p = c0; p + 1 < m; ++p) subtract(column + p + 1, b + p * h + p + 1, column[p], m - 1 - p);
}

// The portable set's steps: the column passes with true division and
// rounded products.
void portable_eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1);
void portable_unit_lower_solve(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j);

}  // namespace veldra::detail
