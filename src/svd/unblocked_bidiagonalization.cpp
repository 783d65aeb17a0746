#include <algorithm>
#include <utility>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "factor/householder.hpp"
#include "factor/update_kernels.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonalization.hpp"

namespace veldra::detail {

namespace {

using complex = std::complex<double>;

// Whether some entry after the first is non-zero: exactly when the tail's
// guarded norm is non-zero, so when the segment needs a reflection.
template <class T>
bool tail_is_nonzero(buffer<T> const& x) {
    return std::any_of(x.begin() + 1, x.end(), [](T const& value) { return value != T(0); });
}

// The unit factor f with f a = |a|.
double unit_factor(double a) { return a < 0.0 ? -1.0 : 1.0; }
complex unit_factor(complex const& a) { return std::conj(phase_of(a)); }

double times(double x, double f) { return x * f; }
complex times(complex const& x, complex const& f) { return complex_product(x, f); }

// The row's product with the reflector: the path's dot for float64; for
// complex128 plain complex products summed from the first, serially.
double row_times(double const* row, double const* w, std::size_t m) { return dot_product(row, w, m); }
complex row_times(complex const* row, complex const* w, std::size_t m) {
    complex h(0.0, 0.0);
    for (std::size_t k = 0; k < m; ++k) h += complex_product(row[k], w[k]);
    return h;
}

// row -= h2 w^H, each product rounded before it is subtracted.
void subtract_reflection(double* row, double const* w, double h2, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) row[k] = row[k] - w[k] * h2;
}
void subtract_reflection(complex* row, complex const* w, complex const& h2, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) row[k] -= complex_product(h2, std::conj(w[k]));
}

// Rows first .. n-1 of A, columns from `col` on, become A (I - 2 w w^H):
// each row r gets r - (2 r w) w^H, one row per index of the loop.
template <class T>
void reflect_row_tails(buffer<T>& A, std::size_t n, buffer<T> const& w, std::size_t first, std::size_t col) {
    std::size_t const m = w.size();
    T* const a = A.data();
    parallel_for(n - first, 2 * m, [&](std::size_t q) {
        T* const row = a + (first + q) * n + col;
        T const h = row_times(row, w.data(), m);
        subtract_reflection(row, w.data(), h + h, m);
    });
}

}  // namespace

template <class T>
void bidiagonalize_unblocked(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<T>& U,
                             buffer<T>& V, bool vectors) {
    reflector_list<T> left(n);
    reflector_list<T> right(n);
    buffer<T> sigma(n, T(1));
    buffer<T> tau(n, T(1));
    T* const a = A.data();

    for (std::size_t i = 0; i < n; ++i) {
        // Column i below the diagonal.
        buffer<T> x(n - i);
        for (std::size_t r = i; r < n; ++r) x[r - i] = a[r * n + i];
        if (x.size() >= 2 && tail_is_nonzero(x)) {
            form_reflector(x);
            reflect_rows(A, n, x, i, i);
            left[i] = std::move(x);
        }
        // The diagonal made real and non-negative by scaling row i.
        T const f = unit_factor(a[i * n + i]);
        sigma[i] = f;
        for (std::size_t c = i; c < n; ++c) a[i * n + c] = times(a[i * n + c], f);
        d[i] = std::abs(a[i * n + i]);
        if (i + 1 == n) break;

        // Row i right of the superdiagonal, conjugated so that the reflector
        // of the column vector y^H acts from the right.
        buffer<T> y(n - i - 1);
        for (std::size_t c = i + 1; c < n; ++c) y[c - i - 1] = conjugate(a[i * n + c]);
        if (y.size() >= 2 && tail_is_nonzero(y)) {
            form_reflector(y);
            reflect_row_tails(A, n, y, i, i + 1);
            right[i] = std::move(y);
        }
        // The superdiagonal made real and non-negative by scaling column i+1.
        T const g = unit_factor(a[i * n + i + 1]);
        tau[i] = g;
        for (std::size_t r = i; r < n; ++r) a[r * n + i + 1] = times(a[r * n + i + 1], g);
        e[i] = std::abs(a[i * n + i + 1]);
    }
    if (n >= 1) e[n - 1] = 0.0;
    if (vectors) form_bidiagonal_bases(left, std::move(right), sigma, tau, n, U, V);
}

template void bidiagonalize_unblocked<double>(buffer<double>&, std::size_t, buffer<double>&, buffer<double>&,
                                              buffer<double>&, buffer<double>&, bool);
template void bidiagonalize_unblocked<complex>(buffer<complex>&, std::size_t, buffer<double>&, buffer<double>&,
                                               buffer<complex>&, buffer<complex>&, bool);

}  // namespace veldra::detail
