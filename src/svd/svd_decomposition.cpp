#include "svd/svd_decomposition.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/complex_arithmetic.hpp"
#include "factor/qr.hpp"
#include "kernels/gemm.hpp"
#include "kernels/iteration_budget.hpp"
#include "kernels/transpose.hpp"
#include "kernels/vector_kernels.hpp"
#include "svd/bidiagonal_divide.hpp"
#include "svd/bidiagonal_qr.hpp"
#include "svd/one_sided_jacobi.hpp"
#include "svd/working_matrix.hpp"

namespace veldra {

namespace {

using detail::thin_qr;

constexpr std::size_t jacobi_sweeps = 60;

template <class T>
buffer<T> scaled_copy(matrix<T> const& a, double scale) {
    buffer<T> w(a.data.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = a.data[i] / scale;
    return w;
}

template <class T>
buffer<T> identity(std::size_t n) {
    buffer<T> a(n * n, T(0));
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] = T(1);
    return a;
}

// Row form (row k the k-th basis vector) to column form, without conjugation.
template <class T>
matrix<T> columns_of(buffer<T> const& rows, std::size_t n) {
    buffer<T> columns(n * n);
    detail::transpose_into(rows.data(), n, n, n, columns.data(), n);
    return matrix<T>(n, n, std::move(columns));
}

// Row form to the conjugated rows of V^H, in place.
template <class T>
matrix<T> adjoint_rows_of(buffer<T> rows, std::size_t n) {
    if constexpr (!std::is_same_v<T, double>)
        for (T& x : rows) x = detail::conjugate(x);
    return matrix<T>(n, n, std::move(rows));
}

template <class T>
void solve_bidiagonal(svd_method method, buffer<double>& d, buffer<double>& e, buffer<T>& U, buffer<T>& V,
                      std::size_t n) {
    if (method == svd_method::bidiagonal_qr)
        detail::bidiagonal_qr(d, e, U, V, n, detail::shifted_iteration_budget(n));
    else
        detail::bidiagonal_divide_and_conquer(d, e, U, V, n);
}

template <class T>
buffer<T> column_of(buffer<T> const& a, std::size_t n, std::size_t j) {
    buffer<T> x(n);
    for (std::size_t r = 0; r < n; ++r) x[r] = a[r * n + j];
    return x;
}

// x := x - (u_k^H x) u_k for the columns k < count of the n x n U, in order.
template <class T>
void orthogonalise_against(buffer<T>& x, buffer<T> const& U, std::size_t n, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        T const projection = detail::conjugated_dot(U.data() + k, n, x.data(), n);
        for (std::size_t r = 0; r < n; ++r) x[r] -= detail::product(projection, U[r * n + k]);
    }
}

// A unit vector orthogonal to columns 0 .. i-1 of U, for a column of zero
// norm: of the axes e_c, the one that keeps the most length after one
// Gram-Schmidt pass (the lowest c on ties), after a second pass.
template <class T>
buffer<T> completion_column(buffer<T> const& U, std::size_t n, std::size_t i) {
    buffer<T> chosen;
    double best = -1.0;
    for (std::size_t c = 0; c < n; ++c) {
        buffer<T> x(n, T(0));
        x[c] = T(1);
        orthogonalise_against(x, U, n, i);
        double const length = detail::scaled_norm(x.data(), n);
        if (length > best) {
            best = length;
            chosen = std::move(x);
        }
    }
    orthogonalise_against(chosen, U, n, i);
    double const length = detail::scaled_norm(chosen.data(), n);
    for (T& x : chosen) x /= length;
    return chosen;
}

template <class T>
struct factors {
    vector<double> values;
    matrix<T> u;
    matrix<T> vh;
};

// The bidiagonal methods on the square working matrix w; q is the thin QR's
// Q on the tall route, empty on the direct one.
template <class T>
factors<T> bidiagonal_factors(buffer<T> w, matrix<T> const* q, std::size_t n, double scale, svd_method method) {
    buffer<double> d(n, 0.0), e(n, 0.0);
    buffer<T> U, V;
    detail::reduce_to_bidiagonal(w, n, d, e, U, V, true);
    w = buffer<T>();
    solve_bidiagonal(method, d, e, U, V, n);
    factors<T> f;
    matrix<T> left = columns_of(U, n);
    U = buffer<T>();
    f.vh = adjoint_rows_of(std::move(V), n);
    for (double& s : d) s *= scale;
    f.values.data = std::move(d);
    f.u = q ? *q * left : std::move(left);
    return f;
}

// One-sided Jacobi on the triangular factor: the column norms are the
// values, the normalised columns (completed where a norm is 0) the left
// vectors of R, the accumulated rotations the right vectors; columns are
// ordered by descending norm, equal norms keeping their order.
template <class T>
factors<T> jacobi_factors(buffer<T> R, matrix<T> const& q, std::size_t n, double scale) {
    buffer<T> V0 = identity<T>(n);
    detail::one_sided_jacobi(R, V0, n, jacobi_sweeps);
    std::vector<double> norms(n);
    for (std::size_t j = 0; j < n; ++j) norms[j] = detail::scaled_norm(column_of(R, n, j).data(), n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t j, std::size_t k) { return norms[j] > norms[k]; });

    buffer<T> UR(n * n, T(0)), VH(n * n, T(0));
    buffer<double> s(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const j = order[i];
        s[i] = scale * norms[j];
        for (std::size_t r = 0; r < n; ++r) VH[i * n + r] = detail::conjugate(V0[r * n + j]);
        if (norms[j] > 0.0) {
            for (std::size_t r = 0; r < n; ++r) UR[r * n + i] = R[r * n + j] / norms[j];
        } else {
            buffer<T> const x = completion_column(UR, n, i);
            for (std::size_t r = 0; r < n; ++r) UR[r * n + i] = x[r];
        }
    }
    factors<T> f;
    f.values.data = std::move(s);
    f.u = q * matrix<T>(n, n, std::move(UR));
    f.vh = matrix<T>(n, n, std::move(VH));
    return f;
}

}  // namespace

template <class T>
void svd_decomposition<T>::factor(matrix<T> const& a, svd_method method) {
    std::size_t const m = a.rows;
    std::size_t const n = a.cols;
    double const scale = detail::entry_scale(a);
    buffer<T> w = scaled_copy(a, scale);
    factors<T> f;
    if (m == n && method != svd_method::jacobi) {
        f = bidiagonal_factors<T>(std::move(w), nullptr, n, scale, method);
    } else {
        thin_qr<T> qr = detail::householder_qr(std::move(w), m, n);
        matrix<T> const q(m, n, std::move(qr.q));
        if (method == svd_method::jacobi)
            f = jacobi_factors<T>(std::move(qr.r), q, n, scale);
        else
            f = bidiagonal_factors<T>(std::move(qr.r), &q, n, scale, method);
    }
    values = std::move(f.values);
    u = std::move(f.u);
    vh = std::move(f.vh);
}

template struct svd_decomposition<double>;
template struct svd_decomposition<complex>;

}  // namespace veldra
