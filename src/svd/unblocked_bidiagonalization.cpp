#include <algorithm>
#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "factor/householder.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonalization.hpp"

namespace veldra::detail {

namespace {

// Whether some entry after the first is non-zero: exactly when the tail's
// guarded norm is non-zero, so when the segment needs a reflection.
template <class T>
bool tail_is_nonzero(buffer<T> const& x) {
    return std::any_of(x.begin() + 1, x.end(), [](T const& value) { return value != T(0); });
}

// The unit factor f with f a = |a|.
double unit_factor(double a) { return a < 0.0 ? -1.0 : 1.0; }
complex unit_factor(complex const& a) { return std::conj(phase_of(a)); }

// Rows handled by one index of the right reflection's loop.
constexpr std::size_t rows_per_group = 4;

// The products of `count` rows with the reflector. Float64: the path's dot
// of each row.
void row_products(double* const* rows, std::size_t count, double const* w, std::size_t m, double* h) {
    for (std::size_t r = 0; r < count; ++r) h[r] = dot_product(rows[r], w, m);
}

// Complex128: plain complex products summed in index order, real and
// imaginary parts apart. A full group runs its four rows' addition chains side
// by side; a row whose sum came out NaN is summed again under the full product
// rule, so every sum is the one of the product rule's terms.
void row_products(complex* const* rows, std::size_t count, complex const* w, std::size_t m, complex* h) {
    if (count != rows_per_group) {
        for (std::size_t r = 0; r < count; ++r) h[r] = complex_dot(rows[r], w, m);
        return;
    }
    double re[rows_per_group] = {}, im[rows_per_group] = {};
    for (std::size_t k = 0; k < m; ++k) {
        double const wr = w[k].real(), wi = w[k].imag();
        for (std::size_t r = 0; r < rows_per_group; ++r) {
            double const ar = rows[r][k].real(), ai = rows[r][k].imag();
            re[r] = re[r] + (ar * wr - ai * wi);
            im[r] = im[r] + (ar * wi + ai * wr);
        }
    }
    for (std::size_t r = 0; r < rows_per_group; ++r)
        h[r] = std::isnan(re[r]) || std::isnan(im[r]) ? complex_dot(rows[r], w, m) : complex(re[r], im[r]);
}

// row -= h2 w^H, each product rounded before it is subtracted.
void subtract_reflection(double* row, double const* w, double h2, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) row[k] = row[k] - w[k] * h2;
}
void subtract_reflection(complex* row, complex const* w, complex const& h2, std::size_t m) {
    if (!std::isfinite(h2.real()) || !std::isfinite(h2.imag())) {
        for (std::size_t k = 0; k < m; ++k) row[k] -= complex_product(h2, std::conj(w[k]));
        return;
    }
    // A finite h2 times the conjugate of an entry of a unit vector never
    // gives NaN, so the plain formula is the product rule here; written on
    // the parts, the loop vectorises.
    double const hr = h2.real(), hi = h2.imag();
    auto* const out = reinterpret_cast<double*>(row);
    auto const* const v = reinterpret_cast<double const*>(w);
    for (std::size_t k = 0; k < m; ++k) {
        double const wr = v[2 * k], wi = -v[2 * k + 1];
        out[2 * k] = out[2 * k] - (hr * wr - hi * wi);
        out[2 * k + 1] = out[2 * k + 1] - (hr * wi + hi * wr);
    }
}

// Rows first .. n-1 of A, columns from `col` on, become A (I - 2 w w^H):
// each row r gets r - (2 r w) w^H, four rows per index of the loop.
template <class T>
void reflect_row_tails(buffer<T>& A, std::size_t n, buffer<T> const& w, std::size_t first, std::size_t col) {
    std::size_t const m = w.size();
    std::size_t const rows = n - first;
    T* const a = A.data();
    parallel_for(blocks_of(rows, rows_per_group), rows_per_group * 2 * m, [&](std::size_t group) {
        std::size_t const r0 = group * rows_per_group;
        std::size_t const count = std::min(rows_per_group, rows - r0);
        T* row[rows_per_group];
        for (std::size_t r = 0; r < count; ++r) row[r] = a + (first + r0 + r) * n + col;
        T h[rows_per_group];
        row_products(row, count, w.data(), m, h);
        for (std::size_t r = 0; r < count; ++r) subtract_reflection(row[r], w.data(), h[r] + h[r], m);
    });
}

}  // namespace

template <class T>
bidiagonal_record<T> record_bidiagonal_unblocked(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e) {
    bidiagonal_record<T> record{reflector_list<T>(n), reflector_list<T>(n), buffer<T>(n, T(1)), buffer<T>(n, T(1))};
    reflector_list<T>& left = record.left;
    reflector_list<T>& right = record.right;
    buffer<T>& sigma = record.sigma;
    buffer<T>& tau = record.tau;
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
        for (std::size_t c = i; c < n; ++c) a[i * n + c] = product(a[i * n + c], f);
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
        for (std::size_t r = i; r < n; ++r) a[r * n + i + 1] = product(a[r * n + i + 1], g);
        e[i] = std::abs(a[i * n + i + 1]);
    }
    if (n >= 1) e[n - 1] = 0.0;
    return record;
}

template <class T>
void bidiagonalize_unblocked(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e, buffer<T>& U,
                             buffer<T>& V, bool vectors) {
    bidiagonal_record<T> record = record_bidiagonal_unblocked(A, n, d, e);
    if (vectors) form_bidiagonal_bases(record.left, std::move(record.right), record.sigma, record.tau, n, U, V);
}

template bidiagonal_record<double> record_bidiagonal_unblocked<double>(buffer<double>&, std::size_t, buffer<double>&,
                                                                       buffer<double>&);
template bidiagonal_record<complex> record_bidiagonal_unblocked<complex>(buffer<complex>&, std::size_t, buffer<double>&,
                                                                         buffer<double>&);
template void bidiagonalize_unblocked<double>(buffer<double>&, std::size_t, buffer<double>&, buffer<double>&,
                                              buffer<double>&, buffer<double>&, bool);
template void bidiagonalize_unblocked<complex>(buffer<complex>&, std::size_t, buffer<double>&, buffer<double>&,
                                               buffer<complex>&, buffer<complex>&, bool);

}  // namespace veldra::detail
