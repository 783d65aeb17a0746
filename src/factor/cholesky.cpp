#include "factor/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/transpose.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra {

namespace {

constexpr std::size_t strip_rows = 64;
constexpr std::size_t update_columns = 64;

// Small matrices are one serial block; larger ones spend their time in the
// matrix products of the trailing update.
std::size_t block_width(std::size_t n) {
    if (n <= 39) return 64;
    if (n <= 128) return 16;
    if (n <= 256) return 32;
    return 64;
}

// A piece of the trailing update: rows row .. row + rows - 1 of the strip of
// columns from `column` (both relative to the trailing matrix).
struct update_piece {
    std::size_t column;
    std::size_t row;
    std::size_t rows;
};

// Long strips are cut into pieces of at least piece_rows rows so that the
// threads get even shares. A piece that tall (times at least one column)
// passes the matrix product's packed-size rule whenever the whole strip does,
// and so do the real products of the complex split: every piece takes the
// route of the whole strip, and every element gets the same value.
constexpr std::size_t piece_rows = 256;

std::vector<update_piece> update_pieces(std::size_t t) {
    std::vector<update_piece> pieces;
    for (std::size_t column = 0; column < t; column += update_columns) {
        std::size_t const height = t - column;
        std::size_t const count = std::max<std::size_t>(1, height / piece_rows);
        for (std::size_t q = 0; q < count; ++q) {
            std::size_t const row = column + q * piece_rows;
            std::size_t const rows = q + 1 == count ? t - row : piece_rows;
            pieces.push_back({column, row, rows});
        }
    }
    return pieces;
}

}  // namespace

template <class T>
cholesky_decomposition<T>::cholesky_decomposition(matrix<T>&& a) : n(a.rows), block(block_width(a.rows)) {
    if (a.cols != a.rows) throw dimension_error("Cholesky decomposition requires a square matrix");
    detail::require_finite_on_pool(a, "Cholesky decomposition");
    data = std::move(a.data);
    trailing_operands operands;
    for (std::size_t j0 = 0; j0 < n; j0 += block) {
        std::size_t const j1 = std::min(j0 + block, n);
        factor_diagonal_block(j0, j1);
        if (j1 < n) {
            factor_rows_below(j0, j1, operands);
            update_trailing(j1, operands);
        }
    }
    zero_upper_triangle();
}

template <class T>
void cholesky_decomposition<T>::factor_diagonal_block(std::size_t j0, std::size_t j1) {
    T* const a = data.data();
    for (std::size_t i = j0; i < j1; ++i) {
        T* const row = a + i * n;
        for (std::size_t c = j0; c <= i; ++c) {
            T const* const pivot_row = a + c * n;
            // Columns before j0 were subtracted by the earlier trailing updates.
            T r = row[c];
            for (std::size_t q = j0; q < c; ++q) r -= row[q] * detail::conjugate(pivot_row[q]);
            if (c == i) {
                double const rho = detail::real_part(r);
                if (rho <= 0.0) throw not_positive_definite_error("Cholesky: matrix is not positive-definite");
                row[i] = T(std::sqrt(rho));
            } else {
                row[c] = r / pivot_row[c];
            }
        }
    }
}

template <class T>
void cholesky_decomposition<T>::factor_rows_below(std::size_t j0, std::size_t j1, trailing_operands& operands) {
    std::size_t const b = j1 - j0;
    std::size_t const t = n - j1;
    std::size_t const strips = (t + strip_rows - 1) / strip_rows;
    T* const a = data.data();
    operands.minus_l21.resize(t * b);
    operands.l21h.resize(b * t);
    detail::parallel_for(strips, b * b * 64 / 2, [&](std::size_t s) {
        std::size_t const r0 = j1 + s * strip_rows;
        std::size_t const h = std::min(strip_rows, n - r0);
        // Column-major copy of the strip: column q holds A[r0 .. r0 + h - 1][j0 + q].
        buffer<T> strip(b * h);
        detail::transpose_into(a + r0 * n + j0, n, h, b, strip.data(), h);
        // Forward substitution of X L11^H = A21, one column at a time: each
        // column gets all its subtractions, in ascending order of the earlier
        // columns, just before it is divided.
        buffer<T> coef(b);
        for (std::size_t q = 0; q < b; ++q) {
            T* const col = strip.data() + q * h;
            T const pivot = a[(j0 + q) * n + j0 + q];
            for (std::size_t i = 0; i < h; ++i) col[i] = col[i] / pivot;
            if (q + 1 == b) break;
            T const* const l11_row = a + (j0 + q + 1) * n + j0;
            std::transform(l11_row, l11_row + q + 1, coef.begin(), detail::conjugated<T>);
            detail::subtract_rows(col + h, coef.data(), strip.data(), h, q + 1, h);
        }
        detail::transpose_into(strip.data(), h, b, h, a + r0 * n + j0, n);
        // The strip's share of the trailing update's operands.
        std::size_t const first = r0 - j1;
        detail::transpose_into(strip.data(), h, b, h, operands.minus_l21.data() + first * b, b, detail::negated<T>);
        for (std::size_t q = 0; q < b; ++q)
            std::transform(strip.data() + q * h, strip.data() + (q + 1) * h, operands.l21h.data() + q * t + first,
                           detail::conjugated<T>);
    });
}

template <class T>
void cholesky_decomposition<T>::update_trailing(std::size_t j1, trailing_operands const& operands) {
    std::size_t const t = n - j1;
    std::size_t const b = operands.minus_l21.size() / t;
    T* const a = data.data();
    // Each 64-column strip from its diagonal row down: the lower triangle (and
    // the upper halves of the 64 x 64 diagonal squares) receive -L21 L21^H.
    // The strips are independent, so they run side by side, each product
    // serially on its thread (a product's result does not depend on how it
    // is threaded); one loop per block instead of one per strip. The cost is
    // the average piece's, a quarter multiply-add per unit as the row-wise
    // product counts.
    std::vector<update_piece> const pieces = update_pieces(t);
    std::size_t work = 0;
    for (update_piece const& p : pieces) work += p.rows * std::min(t - p.column, update_columns) * b;
    detail::parallel_for(pieces.size(), work / 4 / pieces.size(), [&](std::size_t i) {
        update_piece const& p = pieces[i];
        detail::gemm<T>(p.rows, std::min(t - p.column, update_columns), b, operands.minus_l21.data() + p.row * b, b,
                        operands.l21h.data() + p.column, t, a + (j1 + p.row) * n + j1 + p.column, n);
    });
}

template <class T>
void cholesky_decomposition<T>::zero_upper_triangle() {
    detail::parallel_for(n, n / 2, [&](std::size_t i) {
        std::fill(data.begin() + i * n + i + 1, data.begin() + (i + 1) * n, T(0));
    });
}

template class cholesky_decomposition<double>;
template class cholesky_decomposition<std::complex<double>>;

}  // namespace veldra
