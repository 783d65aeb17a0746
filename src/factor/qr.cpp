#include "factor/qr.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/transpose.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t panel_width = 32;

// Fresh result storage, zero-filled in parallel when large.
template <class T>
buffer<T> zeros(std::size_t n) {
    buffer<T> b(n);
    parallel_zero(b.data(), n);
    return b;
}

// Panel columns c .. w - 1 (storage rows of p elements), from element c on,
// become H times themselves.
void reflect_panel_columns(buffer<double>& panel, std::size_t p, buffer<double> const& v, std::size_t c,
                           std::size_t w) {
    std::size_t const length = v.size();
    for (std::size_t col = c; col < w; ++col) {
        double* y = panel.data() + col * p + c;
        double d = dot_product(v.data(), y, length);
        d = d + d;
        add_scaled(y, v.data(), -d, length);
    }
}

void reflect_panel_columns(buffer<std::complex<double>>& panel, std::size_t p, buffer<std::complex<double>> const& v,
                           std::size_t c, std::size_t w) {
    reflect_columns(panel, p, v, c, c, w);
}

}  // namespace

template <class T>
void factor_qr_panel(buffer<T>& A, std::size_t m, std::size_t lda, reflector_list<T>& list, std::size_t start,
                     std::size_t end) {
    std::size_t const p = m - start;
    std::size_t const w = end - start;
    T* const a = A.data() + start * lda + start;

    // Column c of the panel is storage row c, so every column is contiguous.
    buffer<T> panel(w * p);
    transpose_into(a, lda, p, w, panel.data(), p);

    for (std::size_t c = 0; c < w; ++c) {
        T const* column = panel.data() + c * p;
        buffer<T> v(column + c, column + p);
        if (!form_reflector(v)) continue;
        reflect_panel_columns(panel, p, v, c, w);
        list[start + c] = std::move(v);
    }

    transpose_into(panel.data(), p, w, p, a, lda);
}

template <class T>
qr_reflections<T> householder_reflect(buffer<T> A, std::size_t m, std::size_t n) {
    std::size_t const k = std::min(m, n);
    qr_reflections<T> result;
    if (k == 0) return result;
    reflector_list<T> list(k);
    result.r = zeros<T>(k * n);
    factor_qr_panel(A, m, n, list, 0, std::min(panel_width, k));
    result.blocks.push_back(gather_reflectors(list, 0, std::min(panel_width, k), m));
    for (std::size_t i = 0; i < k; i += panel_width) {
        std::size_t const e = std::min(i + panel_width, k);
        std::size_t const f = std::min(e + panel_width, k);
        reflector_block<T> const& block = result.blocks[i / panel_width];
        // The next panel [e, f) is updated, factored and gathered on the
        // calling thread while the pool updates the columns beyond it; the
        // cut changes no column when both parts keep the products' route.
        bool const ahead = e < f && f < n && cut_keeps_block_route(block, n - e, f - e) &&
                           cut_keeps_block_route(block, n - e, n - f);
        reflector_block<T> next;
        std::function<void()> const next_panel = [&] {
            if (ahead) apply_reflector_block(block, true, A, n, e, f);
            if (e == f) return;
            factor_qr_panel(A, m, n, list, e, f);
            next = gather_reflectors(list, e, f, m);
        };
        if (ahead) {
            apply_reflector_block_beside(block, true, A, n, f, n, next_panel);
        } else {
            if (e < n) apply_reflector_block(block, true, A, n, e, n);
            next_panel();
        }
        if (e < f) result.blocks.push_back(std::move(next));
    }
    for (std::size_t j = 0; j < k; ++j)
        std::copy(A.begin() + j * n + j, A.begin() + (j + 1) * n, result.r.begin() + j * n + j);
    return result;
}

template <class T>
thin_qr<T> householder_qr(buffer<T> A, std::size_t m, std::size_t n) {
    std::size_t const k = std::min(m, n);
    thin_qr<T> result;
    // No columns (or no rows): both factors are empty, and nothing may walk
    // the other extent, which can be huge.
    if (k == 0) return result;
    qr_reflections<T> factored = householder_reflect(std::move(A), m, n);
    result.r = std::move(factored.r);
    result.q = zeros<T>(m * k);
    for (std::size_t i = 0; i < k; ++i) result.q[i * k + i] = T(1);

    // Q = Q_block0 Q_block1 ... applied to the leading k columns of I, last
    // block first; a block acts as the identity on the columns before its
    // offset, which are still unit vectors there.
    for (auto block = factored.blocks.rbegin(); block != factored.blocks.rend(); ++block)
        apply_reflector_block(*block, false, result.q, k, block->offset, k);

    // Move the phase of each diagonal entry of R into Q's column, so that R's
    // diagonal becomes real and non-negative. Q is scaled row by row.
    buffer<T> phases(k);
    for (std::size_t i = 0; i < k; ++i) {
        phases[i] = phase_of(result.r[i * n + i]);
        T const inverse = conjugate(phases[i]);
        for (std::size_t j = i; j < n; ++j) result.r[i * n + j] = result.r[i * n + j] * inverse;
    }
    for (std::size_t row = 0; row < m; ++row)
        for (std::size_t i = 0; i < k; ++i) result.q[row * k + i] = result.q[row * k + i] * phases[i];
    return result;
}

template void factor_qr_panel<double>(buffer<double>&, std::size_t, std::size_t, reflector_list<double>&, std::size_t,
                                      std::size_t);
template void factor_qr_panel<std::complex<double>>(buffer<std::complex<double>>&, std::size_t, std::size_t,
                                                    reflector_list<std::complex<double>>&, std::size_t, std::size_t);
template qr_reflections<double> householder_reflect<double>(buffer<double>, std::size_t, std::size_t);
template qr_reflections<std::complex<double>> householder_reflect<std::complex<double>>(buffer<std::complex<double>>,
                                                                                        std::size_t, std::size_t);
template thin_qr<double> householder_qr<double>(buffer<double>, std::size_t, std::size_t);
template thin_qr<std::complex<double>> householder_qr<std::complex<double>>(buffer<std::complex<double>>, std::size_t,
                                                                            std::size_t);

}  // namespace veldra::detail

namespace veldra {

template <class T>
qr_factors<T> reduced_qr(matrix<T> a) {
    detail::require_finite_on_pool(a, "QR decomposition");
    std::size_t const m = a.rows, n = a.cols, k = std::min(m, n);
    detail::thin_qr<T> factors = detail::householder_qr(std::move(a.data), m, n);
    return {matrix<T>(m, k, std::move(factors.q)), matrix<T>(k, n, std::move(factors.r))};
}

template qr_factors<double> reduced_qr<double>(matrix<double>);
template qr_factors<std::complex<double>> reduced_qr<std::complex<double>>(matrix<std::complex<double>>);

}  // namespace veldra
