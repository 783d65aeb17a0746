#include "factor/lu.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "factor/finite_check.hpp"
#include "core/errors.hpp"
#include "factor/panel_steps.hpp"
#include "factor/update_kernels.hpp"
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

// Width of the column strips in which recorded interchanges are applied.
constexpr std::size_t swap_strip_width = 256;


// Rows per block of the parallel copies between A and the scratch buffers.
constexpr std::size_t copy_rows = 64;
// Work estimate of copying one element across A's rows: the copies are bound
// by the latency of touching rows far apart, not by arithmetic.
constexpr std::size_t copy_cost = 4;

// The h × width block of A at a (leading dimension lda) into the
// column-major panel of height h, in blocks of A's rows.
template <class T>
void copy_to_panel(T const* a, std::size_t lda, std::size_t h, std::size_t width, T* panel) {
    detail::parallel_for(detail::blocks_of(h, copy_rows), copy_rows * width * copy_cost, [&](std::size_t b) {
        std::size_t const r0 = b * copy_rows;
        detail::transpose_block(a + r0 * lda, lda, std::min(h, r0 + copy_rows) - r0, width, panel + r0, h);
    });
}

// The column-major panel of height h back into A.
template <class T>
void copy_from_panel(T const* panel, std::size_t h, std::size_t width, T* a, std::size_t lda) {
    detail::parallel_for(detail::blocks_of(h, copy_rows), copy_rows * width * copy_cost, [&](std::size_t b) {
        std::size_t const r0 = b * copy_rows;
        detail::transpose_block(panel + r0, h, width, std::min(h, r0 + copy_rows) - r0, a + r0 * lda, lda);
    });
}

}  // namespace

template <class T>
lu_decomposition<T>::lu_decomposition(matrix<T>&& a) : n(a.rows), block(a.rows < 257 ? 32 : 64), swap_limit(a.rows) {
    if (a.rows != a.cols) throw dimension_error("LU decomposition requires a square matrix");
    detail::require_finite_on_pool(a, "LU decomposition");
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
        update_trailing(e, d, d, next - d);
        if (n - next > look_ahead_columns) {
            update_trailing(e, d, next, n - next);
            factorize_panel(d, next);
        } else {
            look_ahead(e, d, next);
        }
        e = d;
        d = next;
    }
}

// A[d … n)[c0 … c0 + width) += (−L21)·U12 restricted to those columns, where
// L21 is rows d … n − 1 of the panel [e, d), negated while packed, and U12
// its rows of U. Nothing writes L21 meanwhile: a look-ahead panel's
// interchanges reach it after the join.
template <class T>
void lu_decomposition<T>::update_trailing(std::size_t e, std::size_t d, std::size_t c0, std::size_t width) {
    T* a = factors.data();
    detail::gemm_operand<T> const minus_l21{a + d * n + e, n, detail::operand_form::as_is, true};
    detail::gemm_op<T>(n - d, width, d - e, minus_l21, {a + e * n + c0, n}, a + d * n + c0, n);
}

// Updates the columns beyond the next panel in chunks on the pool while the
// calling thread factors that panel; its interchanges reach those columns
// afterwards, in the order they were made.
template <class T>
void lu_decomposition<T>::look_ahead(std::size_t e, std::size_t d, std::size_t next) {
    std::size_t const rest = n - next;
    std::uint64_t const work = std::uint64_t{rest} * (n - d) * (d - e);
    std::uint64_t parts = work < (std::uint64_t{1} << 18) ? 1 : work >> 18;
    parts = std::min<std::uint64_t>(parts, detail::thread_budget());
    std::size_t const chunk = std::max<std::size_t>(detail::blocks_of(rest, 2 * parts), block);
    std::size_t const chunks = detail::blocks_of(rest, chunk);
    std::size_t const cost = ((n - d) * (d - e) * chunk) >> 2;

    swap_limit = next;
    detail::parallel_for_beside(
        chunks, cost,
        [&](std::size_t c) {
            std::size_t const c0 = next + c * chunk;
            update_trailing(e, d, c0, std::min(n, c0 + chunk) - c0);
        },
        [&] { factorize_panel(d, next); });
    swap_limit = n;
    apply_interchanges(0, d);
    apply_interchanges(next, n);
    deferred_swaps.clear();
}

// Factors the panel of columns j0 … j1 − 1 in a column-major copy. Its row
// interchanges are made in the copy as they are found and reach A's other
// columns when the panel is done, in the order found: nothing outside the panel
// is read meanwhile, so the outcome is that of exchanging at once.
template <class T>
void lu_decomposition<T>::factorize_panel(std::size_t j0, std::size_t j1) {
    std::size_t const h = n - j0;
    std::size_t const width = j1 - j0;
    buffer<T> panel(h * width);
    deferred_swaps.reserve(deferred_swaps.size() + width);
    T* a = factors.data() + j0 * n + j0;
    copy_to_panel(a, n, h, width, panel.data());
    factorize_columns(panel, h, 0, width, j0, j1);
    copy_from_panel(panel.data(), h, width, a, n);
    // Beside a trailing update every other column takes the interchanges
    // after the join, on the whole pool: those left of the panel are read by
    // nobody meanwhile, those from swap_limit on are being updated.
    if (swap_limit < n) return;
    apply_interchanges(0, j0);
    apply_interchanges(j1, n);
    deferred_swaps.clear();
}

// Exchanges the rows of each pair in deferred_swaps, in order, within columns
// c0 … c1 − 1, strip by strip so that a strip's rows stay in cache.
template <class T>
void lu_decomposition<T>::apply_interchanges(std::size_t c0, std::size_t c1) {
    if (c0 >= c1 || deferred_swaps.empty()) return;
    T* a = factors.data();
    std::size_t const strips = detail::blocks_of(c1 - c0, swap_strip_width);
    detail::parallel_for(strips, 2 * deferred_swaps.size() * swap_strip_width, [&](std::size_t s) {
        std::size_t const begin = c0 + s * swap_strip_width;
        std::size_t const end = std::min(c1, begin + swap_strip_width);
        for (auto const& [r1, r2] : deferred_swaps)
            std::swap_ranges(a + r1 * n + begin, a + r1 * n + end, a + r2 * n + begin);
    });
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
    for (std::size_t j = m; j < c1; ++j) detail::solve_unit_lower(b, h, c0, m, j);
    // Rows m … h − 1 of the right half lose L21·U12. The product sees the
    // column-major panel as row-major columns: U12 transposed is the right
    // half's rows c0 … m − 1 as they are, negated while packed.
    std::size_t const left = m - c0;
    detail::gemm_operand<T> const minus_u12t{b + m * h + c0, h, detail::operand_form::as_is, true};
    detail::gemm_op<T>(c1 - m, h - m, left, minus_u12t, {b + c0 * h + m, h}, b + m * h + m, h);

    factorize_columns(panel, h, m, c1, j0, j1);
}

// Unblocked right-looking elimination of panel columns c0 … c1 − 1.
template <class T>
void lu_decomposition<T>::factor_base_columns(buffer<T>& panel, std::size_t h, std::size_t c0, std::size_t c1,
                                              std::size_t j0, std::size_t j1) {
    T* b = panel.data();
    detail::pivot_candidate next{};
    bool next_known = false;
    for (std::size_t k = c0; k < c1; ++k) {
        detail::pivot_candidate const pivot = next_known ? next : detail::pivot_of(b + k * h, h, k);
        next_known = false;
        if (pivot.magnitude == 0) {
            singular = true;
            continue;
        }
        if (pivot.row != k) interchange_rows(panel, h, k, pivot.row, j0, j1);
        next_known = detail::eliminate(b, h, k, c1, next);
    }
}

// Exchanges panel rows k and q in the copy and records the pair for A's
// columns outside the panel.
template <class T>
void lu_decomposition<T>::interchange_rows(buffer<T>& panel, std::size_t h, std::size_t k, std::size_t q,
                                           std::size_t j0, std::size_t j1) {
    T* b = panel.data();
    for (std::size_t c = 0; c < j1 - j0; ++c) std::swap(b[c * h + k], b[c * h + q]);
    deferred_swaps.emplace_back(j0 + k, j0 + q);
    std::swap(permutation[j0 + k], permutation[j0 + q]);
    sign = -sign;
}

// Rows e … d − 1 of U in columns d … n − 1: unit-lower triangular solve with
// the panel's L, in independent strips of columns.
template <class T>
void lu_decomposition<T>::solve_panel_rows(std::size_t e, std::size_t d) {
    T* a = factors.data();
    std::size_t const strips = detail::blocks_of(n - d, strip_width);
    detail::parallel_for(strips, 32 * (d - e) * (d - e), [&](std::size_t s) {
        std::size_t const c0 = d + strip_width * s;
        std::size_t const w = std::min(n, c0 + strip_width) - c0;
        for (std::size_t i = e + 1; i < d; ++i)
            detail::subtract_rows(a + i * n + c0, a + i * n + e, a + e * n + c0, n, i - e, w);
    });
}

template class lu_decomposition<double>;
template class lu_decomposition<std::complex<double>>;

}  // namespace veldra
