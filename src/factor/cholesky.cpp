#include "factor/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "factor/transpose.hpp"
#include "factor/update_kernels.hpp"
#include "kernels/gemm.hpp"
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

double real_part(double x) { return x; }
double real_part(std::complex<double> const& x) { return x.real(); }

// col -= coef * other on a strip column of h elements.
void subtract_column(double* col, double const* other, double coef, std::size_t h) {
    detail::add_scaled(col, other, -coef, h);
}
void subtract_column(std::complex<double>* col, std::complex<double> const* other, std::complex<double> const& coef,
                     std::size_t h) {
    detail::subtract_scaled(col, coef, other, h);
}

}  // namespace

template <class T>
cholesky_decomposition<T>::cholesky_decomposition(matrix<T>&& a) : n(a.rows), block(block_width(a.rows)) {
    if (a.cols != a.rows) throw dimension_error("Cholesky decomposition requires a square matrix");
    detail::require_finite(a, "Cholesky decomposition");
    data = std::move(a.data);
    for (std::size_t j0 = 0; j0 < n; j0 += block) {
        std::size_t const j1 = std::min(j0 + block, n);
        factor_diagonal_block(j0, j1);
        if (j1 < n) {
            factor_rows_below(j0, j1);
            update_trailing(j0, j1);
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
                double const rho = real_part(r);
                if (rho <= 0.0) throw not_positive_definite_error("Cholesky: matrix is not positive-definite");
                row[i] = T(std::sqrt(rho));
            } else {
                row[c] = r / pivot_row[c];
            }
        }
    }
}

template <class T>
void cholesky_decomposition<T>::factor_rows_below(std::size_t j0, std::size_t j1) {
    std::size_t const b = j1 - j0;
    std::size_t const strips = (n - j1 + strip_rows - 1) / strip_rows;
    T* const a = data.data();
    detail::parallel_for(strips, b * b * 64 / 2, [&](std::size_t s) {
        std::size_t const r0 = j1 + s * strip_rows;
        std::size_t const h = std::min(strip_rows, n - r0);
        // Column-major copy of the strip: column q holds A[r0 .. r0 + h - 1][j0 + q].
        buffer<T> strip(b * h);
        detail::transpose_into(a + r0 * n + j0, n, h, b, strip.data(), h);
        // Forward substitution of X L11^H = A21, one column at a time: each
        // column gets all its subtractions just before it is divided.
        for (std::size_t q = 0; q < b; ++q) {
            T* const col = strip.data() + q * h;
            T const pivot = a[(j0 + q) * n + j0 + q];
            for (std::size_t t = 0; t < h; ++t) col[t] = col[t] / pivot;
            if (q + 1 == b) break;
            T* const next = col + h;
            T const* const l11_row = a + (j0 + q + 1) * n + j0;
            for (std::size_t p = 0; p <= q; ++p)
                subtract_column(next, strip.data() + p * h, detail::conjugate(l11_row[p]), h);
        }
        detail::transpose_into(strip.data(), h, b, h, a + r0 * n + j0, n);
    });
}

template <class T>
void cholesky_decomposition<T>::update_trailing(std::size_t j0, std::size_t j1) {
    std::size_t const b = j1 - j0;
    std::size_t const t = n - j1;
    T* const a = data.data();
    // -L21 (t x b) and L21^H (b x t): the product's accumulation subtracts.
    buffer<T> minus_l21(t * b);
    buffer<T> l21h(b * t);
    T const* const l21 = a + j1 * n + j0;
    for (std::size_t r = 0; r < t; ++r)
        for (std::size_t q = 0; q < b; ++q) minus_l21[r * b + q] = -l21[r * n + q];
    detail::transpose_into(l21, n, t, b, l21h.data(), t, [](T const& x) { return detail::conjugate(x); });
    // Each 64-column strip from its diagonal row down: the lower triangle (and
    // the upper halves of the 64 x 64 diagonal squares) receive -L21 L21^H.
    // The strips are independent, so they run side by side, each product
    // serially on its thread (a product's result does not depend on how it
    // is threaded); one loop per block instead of one per strip.
    std::size_t const strips = (t + update_columns - 1) / update_columns;
    std::size_t const average_height = t / 2 + update_columns / 2;
    detail::parallel_for(strips, average_height * update_columns * b, [&](std::size_t s) {
        std::size_t const N = s * update_columns;
        std::size_t const M = t - N;
        detail::gemm<T>(M, std::min(M, update_columns), b, minus_l21.data() + N * b, b, l21h.data() + N, t,
                        a + (j1 + N) * n + j1 + N, n);
    });
}

template <class T>
void cholesky_decomposition<T>::zero_upper_triangle() {
    for (std::size_t i = 0; i < n; ++i) std::fill(data.begin() + i * n + i + 1, data.begin() + (i + 1) * n, T(0));
}

template class cholesky_decomposition<double>;
template class cholesky_decomposition<std::complex<double>>;

}  // namespace veldra
