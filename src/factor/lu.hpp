#pragma once
// LU factorization with partial pivoting, P·A = L·U, and the routines that
// read it: the blocked solves, the inverse, the single right-hand-side solve,
// the determinant and the log-determinant.
//
// The factorization is right-looking and blocked: panels are factored in a
// column-major copy by a recursive routine. In the step after a panel each
// column strip right of it takes the panel's interchanges, solves its rows of
// U and updates its trailing rows through gemm, the strips beyond the next
// panel on the pool while the calling thread updates and factors the next
// panel. The columns of finished panels take the later interchanges in one
// parallel pass at the end.

#include <complex>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/tensor.hpp"

namespace veldra {

template <class T>
class lu_decomposition {
public:
    std::size_t n = 0;
    // Panel width: 32 up to n = 256, 64 from n = 257 on.
    std::size_t block = 32;
    // Row-major n×n: the multipliers of L strictly below the diagonal (the unit
    // diagonal is implied), U on and above it.
    buffer<T> factors;
    // permutation[i] is the row of the input that ended up as row i.
    std::vector<std::size_t> permutation;
    int sign = 1;
    // Set when a pivot column was exactly zero; the factorization still runs on.
    bool singular = false;
    // Columns before swap_limit have taken every interchange recorded: 0
    // while the factorization runs (finished panels take the later ones only
    // at its end), n once it is done.
    std::size_t swap_limit = 0;
    // Every interchange made, in the order performed, as (row, pivot row):
    // owed to A's columns outside the panel that made it until they take it
    // (right of the panel in the next step, left of it when the
    // factorization ends). Empty once the factorization is done.
    std::vector<std::pair<std::size_t, std::size_t>> deferred_swaps;

    // Takes over a's buffer (a is left empty) and factors it. Throws
    // dimension_error for a non-square matrix, then non_finite_error.
    explicit lu_decomposition(matrix<T>&& a);

    lu_decomposition(lu_decomposition const&) = delete;
    lu_decomposition& operator=(lu_decomposition const&) = delete;

    // Solves L·U·X = X in place for columns c0 … c1 − 1 of the row-major X of
    // leading dimension ldx, whose rows the caller has already permuted. The
    // identity flag promises X holds the identity, so columns that stay zero
    // in the forward pass are skipped.
    void solve_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1, bool identity) const;

    // Solves all nrhs columns of the n×nrhs X: unblocked for a few float64
    // columns, in column groups side by side when every thread can take a
    // group, else one blocked solve.
    void solve_rows(buffer<T>& X, std::size_t nrhs, bool identity) const;

    // A⁻¹ as an n×n matrix. The caller has refused a singular factorization.
    matrix<T> inverse() const;

private:
    void factorize();
    void factorize_panel(std::size_t j0, std::size_t j1);
    void factorize_columns(buffer<T>& panel, std::size_t h, std::size_t c0, std::size_t c1, std::size_t j0,
                           std::size_t j1);
    void factor_base_columns(buffer<T>& panel, std::size_t h, std::size_t c0, std::size_t c1, std::size_t j0,
                             std::size_t j1);
    void interchange_rows(buffer<T>& panel, std::size_t h, std::size_t k, std::size_t q, std::size_t j0,
                          std::size_t j1);
    // The interchanges of one panel, a stretch of deferred_swaps.
    using swap_span = std::span<std::pair<std::size_t, std::size_t> const>;
    void step(std::size_t e, std::size_t d, std::size_t next, swap_span swaps);
    void update_columns(std::size_t e, std::size_t d, std::size_t c0, std::size_t c1, swap_span swaps);
    void apply_later_interchanges();

    void solve_unblocked(buffer<T>& X, std::size_t nrhs) const;
    void forward_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1, bool identity) const;
    void backward_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1) const;
};

// The solution x of A·x = b for one right-hand side of n elements, by
// sequential forward and back substitution on the calling thread. The caller
// has checked b's length and refused a singular factorization.
template <class T>
buffer<T> solve_vector(lu_decomposition<T> const& lu, T const* b);

// The solution X of A·X = B for the n×nrhs row-major B: B's rows are copied
// in permuted order, then solved by solve_rows. The caller has checked B's row
// count and refused a singular factorization.
template <class T>
matrix<T> solve_matrix(lu_decomposition<T> const& lu, T const* b, std::size_t nrhs);

// det(A): the interchange sign times U's diagonal, multiplied in row order.
// The running product is rescaled by exact powers of two whenever it would
// leave the normal range, so a representable determinant neither overflows
// nor underflows on the way; a product that stays normal is the plain one.
template <class T>
T determinant(lu_decomposition<T> const& lu);

// (sign, log|det A|): sign 0 and −∞ for a singular factorization; otherwise
// the product of the diagonal's phases (±1 for float64) and the sum of the
// logarithms of their magnitudes.
template <class T>
std::pair<T, double> log_determinant(lu_decomposition<T> const& lu);

extern template class lu_decomposition<double>;
extern template class lu_decomposition<std::complex<double>>;

}  // namespace veldra
