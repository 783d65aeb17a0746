#include "factor/lu.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "factor/lu_kernels.hpp"
#include "factor/pivot_search.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra {

namespace {

// Columns beyond the next panel above which the trailing update is one full
// product instead of chunks overlapped with the next panel's factorization.
constexpr std::size_t look_ahead_columns = 1024;
// Width of the column strips of the triangular solves beside a panel.
constexpr std::size_t strip_width = 64;
// Panel columns at or below which the recursive panel routine stops splitting.
constexpr std::size_t base_columns = 16;

constexpr std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Index (from p) of the entry of largest magnitude among p[0 … len), the lowest
// among equals; a NaN never replaces the candidate. Also reports the magnitude.
std::size_t pivot_index(double const* p, std::size_t len, double& largest) {
    double max = std::fabs(p[0]);
    std::size_t index = 0;
    std::size_t const covered = detail::largest_magnitude_vectors<double>(p, len, max, index);
    for (std::size_t i = covered; i < len; ++i) {
        double const m = std::fabs(p[i]);
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

std::size_t pivot_index(std::complex<double> const* p, std::size_t len, double& largest) {
    double max = std::abs(p[0]);
    std::size_t index = 0;
    for (std::size_t i = 1; i < len; ++i) {
        double const m = std::abs(p[i]);
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

}  // namespace

template <class T>
lu_decomposition<T>::lu_decomposition(matrix<T>&& a) : n(a.rows), block(a.rows < 257 ? 32 : 64), swap_limit(a.rows) {
    if (a.rows != a.cols) throw dimension_error("LU decomposition requires a square matrix");
    detail::require_finite(a, "LU decomposition");
    factors = std::move(a.data);
    a.data.clear();
    a.rows = 0;
    a.cols = 0;
    permutation.resize(n);
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    factorize();
}

template <class T>
void lu_decomposition<T>::factorize() {
    if (n == 0) return;
    std::size_t d = std::min(block, n);
    factorize_panel(0, d);
    std::size_t e = 0;
    while (d < n) {
        std::size_t const next = std::min(n, d + block);
        solve_panel_rows(e, d);
        buffer<T> negated_l21((n - d) * (d - e));
        detail::copy_negated(factors.data() + d * n + e, n, n - d, d - e, negated_l21.data());
        update_trailing(negated_l21, e, d, d, next - d);
        if (n - next > look_ahead_columns) {
            update_trailing(negated_l21, e, d, next, n - next);
            factorize_panel(d, next);
        } else {
            look_ahead(negated_l21, e, d, next);
        }
        e = d;
        d = next;
    }
}

// A[d … n)[c0 … c0 + width) += (−L21)·U12 restricted to those columns, where
// −L21 holds rows d … n − 1 of the panel [e, d) and U12 its rows of U.
template <class T>
void lu_decomposition<T>::update_trailing(buffer<T> const& negated_l21, std::size_t e, std::size_t d, std::size_t c0,
                                          std::size_t width) {
    T* a = factors.data();
    detail::gemm<T>(n - d, width, d - e, negated_l21.data(), d - e, a + e * n + c0, n, a + d * n + c0, n);
}

// Updates the columns beyond the next panel in chunks on the pool while the
// calling thread factors that panel; its interchanges reach those columns
// afterwards, in the order they were made.
template <class T>
void lu_decomposition<T>::look_ahead(buffer<T> const& negated_l21, std::size_t e, std::size_t d, std::size_t next) {
    std::size_t const rest = n - next;
    std::uint64_t const work = std::uint64_t{rest} * (n - d) * (d - e);
    std::uint64_t parts = work < (std::uint64_t{1} << 18) ? 1 : work >> 18;
    parts = std::min<std::uint64_t>(parts, detail::thread_budget());
    std::size_t const chunk = std::max<std::size_t>(ceil_div(rest, 2 * parts), block);
    std::size_t const chunks = ceil_div(rest, chunk);
    std::size_t const cost = ((n - d) * (d - e) * chunk) >> 2;

    swap_limit = next;
    detail::parallel_for_beside(
        chunks, cost,
        [&](std::size_t c) {
            std::size_t const c0 = next + c * chunk;
            update_trailing(negated_l21, e, d, c0, std::min(n, c0 + chunk) - c0);
        },
        [&] { factorize_panel(d, next); });
    swap_limit = n;

    T* a = factors.data();
    for (auto const& [r1, r2] : deferred_swaps) std::swap_ranges(a + r1 * n + next, a + r1 * n + n, a + r2 * n + next);
    deferred_swaps.clear();
}

template <class T>
void lu_decomposition<T>::factorize_panel(std::size_t j0, std::size_t j1) {
    std::size_t const h = n - j0;
    std::size_t const width = j1 - j0;
    buffer<T> panel(h * width);
    T* a = factors.data();
    for (std::size_t r = 0; r < h; ++r) {
        T const* row = a + (j0 + r) * n + j0;
        for (std::size_t c = 0; c < width; ++c) panel[c * h + r] = row[c];
    }
    factorize_columns(panel, h, 0, width, j0, j1);
    for (std::size_t r = 0; r < h; ++r) {
        T* row = a + (j0 + r) * n + j0;
        for (std::size_t c = 0; c < width; ++c) row[c] = panel[c * h + r];
    }
}

// Factors panel columns c0 … c1 − 1 (column-major, height h). Wide enough
// column ranges with enough rows split in two halves, so that most of the work
// becomes one product of the left half's L with the right half's U.
template <class T>
void lu_decomposition<T>::factorize_columns(buffer<T>& panel, std::size_t h, std::size_t c0, std::size_t c1,
                                            std::size_t j0, std::size_t j1) {
    if (c1 - c0 <= base_columns || h - c0 < 2 * block) {
        factor_base_columns(panel, h, c0, c1, j0, j1);
        return;
    }
    std::size_t const m = c0 + (c1 - c0) / 2;
    factorize_columns(panel, h, c0, m, j0, j1);

    T* b = panel.data();
    // Rows c0 … m − 1 of the right half: forward substitution with the left
    // half's unit lower triangle, column by column.
    for (std::size_t j = m; j < c1; ++j) {
        T* column = b + j * h;
        for (std::size_t p = c0; p + 1 < m; ++p) detail::subtract_scaled(column + p + 1, b + p * h + p + 1, column[p], m - 1 - p);
    }
    // Rows m … h − 1 of the right half lose L21·U12: S is −U12 transposed, so
    // gemm sees the column-major panel as row-major columns.
    std::size_t const left = m - c0;
    buffer<T> s((c1 - m) * left);
    for (std::size_t j = m; j < c1; ++j)
        for (std::size_t p = c0; p < m; ++p) s[(j - m) * left + (p - c0)] = -b[j * h + p];
    detail::gemm<T>(c1 - m, h - m, left, s.data(), left, b + c0 * h + m, h, b + m * h + m, h);

    factorize_columns(panel, h, m, c1, j0, j1);
}

// Unblocked right-looking elimination of panel columns c0 … c1 − 1.
template <class T>
void lu_decomposition<T>::factor_base_columns(buffer<T>& panel, std::size_t h, std::size_t c0, std::size_t c1,
                                              std::size_t j0, std::size_t j1) {
    T* b = panel.data();
    for (std::size_t k = c0; k < c1; ++k) {
        T* column = b + k * h;
        double largest;
        std::size_t const q = k + pivot_index(column + k, h - k, largest);
        if (largest == 0) {
            singular = true;
            continue;
        }
        if (q != k) interchange_rows(panel, h, k, q, j0, j1);
        T const pivot = column[k];
        for (std::size_t r = k + 1; r < h; ++r) column[r] = column[r] / pivot;
        for (std::size_t j = k + 1; j < c1; ++j) detail::subtract_scaled(b + j * h + k + 1, column + k + 1, b[j * h + k], h - k - 1);
    }
}

// Exchanges panel rows k and q in the panel and in A's columns outside it that
// take interchanges now; queues the pair for the columns updated concurrently.
template <class T>
void lu_decomposition<T>::interchange_rows(buffer<T>& panel, std::size_t h, std::size_t k, std::size_t q,
                                           std::size_t j0, std::size_t j1) {
    T* b = panel.data();
    for (std::size_t c = 0; c < j1 - j0; ++c) std::swap(b[c * h + k], b[c * h + q]);
    std::size_t const r1 = j0 + k;
    std::size_t const r2 = j0 + q;
    T* a = factors.data();
    std::swap_ranges(a + r1 * n, a + r1 * n + j0, a + r2 * n);
    if (j1 < swap_limit) std::swap_ranges(a + r1 * n + j1, a + r1 * n + swap_limit, a + r2 * n + j1);
    if (swap_limit < n) deferred_swaps.emplace_back(r1, r2);
    std::swap(permutation[r1], permutation[r2]);
    sign = -sign;
}

// Rows e … d − 1 of U in columns d … n − 1: unit-lower triangular solve with
// the panel's L, in independent strips of columns.
template <class T>
void lu_decomposition<T>::solve_panel_rows(std::size_t e, std::size_t d) {
    T* a = factors.data();
    std::size_t const strips = ceil_div(n - d, strip_width);
    detail::parallel_for(strips, 32 * (d - e) * (d - e), [&](std::size_t s) {
        std::size_t const c0 = d + strip_width * s;
        std::size_t const w = std::min(n, c0 + strip_width) - c0;
        for (std::size_t i = e + 1; i < d; ++i)
            detail::subtract_row_products(a + i * n + c0, a + i * n + e, a + e * n + c0, n, i - e, w);
    });
}

template class lu_decomposition<double>;
template class lu_decomposition<std::complex<double>>;

}  // namespace veldra
