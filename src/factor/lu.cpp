#include "factor/lu.hpp"

#include <algorithm>
#include <numeric>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "factor/panel_steps.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/transpose.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra {

namespace {

// Columns per strip of the step after a panel, at the least; a strip's
// product packs the panel's L21 anew, which wider strips repay.
constexpr std::size_t min_strip_width = 64;
// Strip widths are multiples of this, a whole number of every tile kernel's
// column panels.
constexpr std::size_t strip_columns_multiple = 16;
// Strips per thread that the step aims for, so that uneven strips and uneven
// cores still even out.
constexpr std::size_t strips_per_thread = 3;
// Multiply-adds of a strip per unit of its work estimate. A strip's columns
// move between cores from step to step, so a helping thread must bring
// several times the work of a plain loop's: small matrices stay on fewer
// threads, and more threads never cost time.
constexpr std::size_t strip_cost_divisor = 16;
// Width of the sub-strips in which a strip takes its interchanges and solves
// its rows of U, so that the rows touched stay in cache.
constexpr std::size_t solve_strip_width = 64;
// Panel columns at or below which the recursive panel routine stops splitting.
constexpr std::size_t base_columns = 16;

// Rows per block of the parallel copies between A and the scratch buffers.
constexpr std::size_t copy_rows = 64;
// Work estimate of copying one element across A's rows: the copies are bound
// by the latency of touching rows far apart, not by arithmetic.
constexpr std::size_t copy_cost = 4;
// Work estimate of exchanging two elements in the final pass over finished
// panels: their rows are close in cache, and a helping thread would have to
// fetch them from the calling thread's.
constexpr std::size_t swap_cost = 1;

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
lu_decomposition<T>::lu_decomposition(matrix<T>&& a) : n(a.rows), block(a.rows < 257 ? 32 : 64) {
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
    // One interchange at most per column: appending never moves the list
    // while the strips of a step read the interchanges of the panel before.
    deferred_swaps.reserve(n);
    std::size_t d = std::min(block, n);
    factorize_panel(0, d);
    std::size_t e = 0;
    std::size_t panel_swaps = 0;
    while (d < n) {
        std::size_t const next = std::min(n, d + block);
        swap_span const swaps = swap_span(deferred_swaps).subspan(panel_swaps);
        panel_swaps = deferred_swaps.size();
        step(e, d, next, swaps);
        e = d;
        d = next;
    }
    apply_later_interchanges();
    deferred_swaps.clear();
    swap_limit = n;
}

// The step after panel [e, d): every column from d on takes the panel's
// interchanges, its rows e … d − 1 of U and the update of its rows from d
// on. The pool runs the columns beyond the next panel in strips while the
// calling thread updates the next panel's columns and factors it; that
// panel's interchanges reach the strips' columns in the step after.
template <class T>
void lu_decomposition<T>::step(std::size_t e, std::size_t d, std::size_t next, swap_span swaps) {
    auto const next_panel = [&] {
        update_columns(e, d, d, next, swaps);
        factorize_panel(d, next);
    };
    std::size_t const rest = n - next;
    if (rest == 0) {
        next_panel();
        return;
    }
    std::size_t const threads = detail::thread_budget();
    std::size_t width = rest;
    // One thread takes the columns as one product; more cut them in strips,
    // but only where every strip's product keeps the route of the whole.
    if (threads > 1) {
        std::size_t const cut = std::max(min_strip_width, detail::blocks_of(rest, strips_per_thread * threads));
        std::size_t const rounded = detail::blocks_of(cut, strip_columns_multiple) * strip_columns_multiple;
        if (detail::gemm_cut_keeps_route<T>(n - d, rest, d - e, n - d, detail::smallest_block(rest, rounded)))
            width = rounded;
    }
    std::size_t const strips = detail::blocks_of(rest, width);
    std::size_t const cost = (n - d) * (d - e) * width / strip_cost_divisor;
    detail::parallel_for_beside(
        strips, cost,
        [&](std::size_t s) {
            std::size_t const c0 = next + s * width;
            update_columns(e, d, c0, std::min(n, c0 + width), swaps);
        },
        next_panel);
}

// Columns c0 … c1 − 1 after panel [e, d): the panel's interchanges, then
// rows e … d − 1 of U by the unit-lower solve with the panel's L, sub-strip
// by sub-strip, then A[d … n)[c0 … c1) += (−L21)·U12, L21 negated while
// packed. Nothing writes L21 meanwhile: the next panel's interchanges reach
// it when the factorization ends.
template <class T>
void lu_decomposition<T>::update_columns(std::size_t e, std::size_t d, std::size_t c0, std::size_t c1,
                                         swap_span swaps) {
    T* a = factors.data();
    detail::kernel_set const& kernels = detail::kernels_in_force();
    for (std::size_t s0 = c0; s0 < c1; s0 += solve_strip_width) {
        std::size_t const s1 = std::min(c1, s0 + solve_strip_width);
        for (auto const& [r1, r2] : swaps) std::swap_ranges(a + r1 * n + s0, a + r1 * n + s1, a + r2 * n + s0);
        for (std::size_t i = e + 1; i < d; ++i)
            detail::subtract_rows(kernels, a + i * n + s0, a + i * n + e, a + e * n + s0, n, i - e, s1 - s0);
    }
    detail::gemm_operand<T> const minus_l21{a + d * n + e, n, detail::operand_form::as_is, true};
    detail::gemm_op<T>(n - d, c1 - c0, d - e, minus_l21, {a + e * n + c0, n}, a + d * n + c0, n);
}

// Factors the panel of columns j0 … j1 − 1 in a column-major copy. Its row
// interchanges are made in the copy as they are found and recorded for A's
// other columns: those right of the panel take them in the next step, those
// left of it when the factorization ends. Nothing reads them before.
template <class T>
void lu_decomposition<T>::factorize_panel(std::size_t j0, std::size_t j1) {
    std::size_t const h = n - j0;
    std::size_t const width = j1 - j0;
    buffer<T> panel(h * width);
    T* a = factors.data() + j0 * n + j0;
    copy_to_panel(a, n, h, width, panel.data());
    factorize_columns(panel, h, 0, width, j0, j1);
    copy_from_panel(panel.data(), h, width, a, n);
}

// The columns of every finished panel take the interchanges recorded after
// it, in order, panel by panel on the pool. The list is ordered by its first
// row, the column whose pivot made the interchange.
template <class T>
void lu_decomposition<T>::apply_later_interchanges() {
    if (deferred_swaps.empty()) return;
    T* a = factors.data();
    std::size_t const panels = detail::blocks_of(n, block);
    std::size_t const cost = swap_cost * block * deferred_swaps.size() / 2;
    detail::parallel_for(panels, cost, [&](std::size_t p) {
        std::size_t const c0 = p * block;
        std::size_t const c1 = std::min(n, c0 + block);
        auto const later = std::partition_point(deferred_swaps.begin(), deferred_swaps.end(),
                                                [c1](auto const& pair) { return pair.first < c1; });
        for (auto it = later; it != deferred_swaps.end(); ++it)
            std::swap_ranges(a + it->first * n + c0, a + it->first * n + c1, a + it->second * n + c0);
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
    detail::kernel_set const& kernels = detail::kernels_in_force();
    for (std::size_t j = m; j < c1; ++j) detail::solve_unit_lower(kernels, b, h, c0, m, j);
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
    detail::kernel_set const& kernels = detail::kernels_in_force();
    detail::pivot_candidate next{};
    bool next_known = false;
    for (std::size_t k = c0; k < c1; ++k) {
        detail::pivot_candidate const pivot = next_known ? next : detail::pivot_of(kernels, b + k * h, h, k);
        next_known = false;
        if (pivot.magnitude == 0) {
            singular = true;
            continue;
        }
        if (pivot.row != k) interchange_rows(panel, h, k, pivot.row, j0, j1);
        next_known = detail::eliminate(kernels, b, h, k, c1, next);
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

template class lu_decomposition<double>;
template class lu_decomposition<std::complex<double>>;

}  // namespace veldra
