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

// x := x - (u_k^H x) u_k for the vectors k < count, stored as the rows of the
// n x n `rows`, in order.
template <class T>
void orthogonalise_against(buffer<T>& x, buffer<T> const& rows, std::size_t n, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        T const* u = rows.data() + k * n;
        T const projection = detail::conjugated_dot(u, 1, x.data(), n);
        for (std::size_t r = 0; r < n; ++r) x[r] -= detail::product(projection, u[r]);
    }
}

// The left basis of the Jacobi method, built vector by vector as rows (row i
// is column i of U_R). `projected[c]` is the squared length of the projection
// of the axis e_c on the vectors placed so far, so 1 - projected[c] is what
// e_c keeps after a Gram-Schmidt pass against them.
template <class T>
struct left_basis {
    buffer<T> rows;
    std::vector<double> projected;
    std::size_t n;
    std::size_t placed = 0;

    explicit left_basis(std::size_t order) : rows(order * order, T(0)), projected(order, 0.0), n(order) {}

    void place(buffer<T> const& x) {
        T* row = rows.data() + placed * n;
        for (std::size_t r = 0; r < n; ++r) {
            row[r] = x[r];
            projected[r] += detail::squared_modulus(x[r]);
        }
        ++placed;
    }

    // A unit vector orthogonal to the vectors placed so far, for a column of
    // negligible norm: of the axes e_c, the one with the shortest projection
    // on them (the lowest c on ties), after two Gram-Schmidt passes.
    buffer<T> completion() const {
        auto const shortest = std::min_element(projected.begin(), projected.end());
        std::size_t const c = static_cast<std::size_t>(shortest - projected.begin());
        buffer<T> x(n, T(0));
        x[c] = T(1);
        orthogonalise_against(x, rows, n, placed);
        orthogonalise_against(x, rows, n, placed);
        double const length = detail::scaled_norm(x.data(), n);
        for (T& y : x) y /= length;
        return x;
    }
};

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
// values, the normalised columns (completed where a norm is negligible) the
// left vectors of R, the accumulated rotations the right vectors; columns are
// ordered by descending norm, equal norms keeping their order.
template <class T>
factors<T> jacobi_factors(buffer<T> R, matrix<T> const& q, std::size_t n, double scale) {
    buffer<T> V0 = identity<T>(n);
    double const negligible = detail::one_sided_jacobi(R, V0, n, jacobi_sweeps);
    std::vector<double> norms(n);
    for (std::size_t j = 0; j < n; ++j) norms[j] = detail::scaled_norm(column_of(R, n, j).data(), n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t j, std::size_t k) { return norms[j] > norms[k]; });

    left_basis<T> left(n);
    buffer<T> VH(n * n, T(0));
    buffer<double> s(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const j = order[i];
        s[i] = scale * norms[j];
        for (std::size_t r = 0; r < n; ++r) VH[i * n + r] = detail::conjugate(V0[r * n + j]);
        if (norms[j] > negligible) {
            buffer<T> x = column_of(R, n, j);
            for (T& y : x) y /= norms[j];
            left.place(x);
        } else {
            left.place(left.completion());
        }
    }
    factors<T> f;
    f.values.data = std::move(s);
    f.u = q * columns_of(left.rows, n);
    f.vh = matrix<T>(n, n, std::move(VH));
    return f;
}

}  // namespace

template <class T>
void svd_decomposition<T>::factor(matrix<T> const& a, svd_method method) {
    std::size_t const m = a.rows;
    std::size_t const n = a.cols;
    double const scale = detail::entry_scale(a);
    buffer<T> w = detail::scaled_copy(a, scale);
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
