#include "eigen/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "eigen/cyclic_jacobi.hpp"
#include "eigen/eigen_order.hpp"
#include "eigen/tridiagonal_basis.hpp"
#include "eigen/tridiagonal_divide_and_conquer.hpp"
#include "eigen/tridiagonal_ql.hpp"
#include "eigen/tridiagonalize.hpp"
#include "kernels/iteration_budget.hpp"
#include "kernels/merge_support.hpp"

namespace veldra {

namespace {

// The names the two decompositions and the eigenvalue routine report under.
constexpr char const* symmetric_name = "symmetric eigendecomposition";
constexpr char const* hermitian_name = "Hermitian eigendecomposition";
constexpr char const* eigenvalues_name = "symmetric eigenvalues";

// Square and finite in the lower triangle, in that order.
template <class T>
void require_square_finite_lower(matrix<T> const& a, char const* what, char const* verb) {
    if (a.rows != a.cols) throw dimension_error(std::string(what) + " " + verb + " a square matrix");
    detail::require_finite_lower(a, what);
}

// The largest magnitude of the lower triangle (for complex input the real
// part of the diagonal and the moduli below it), or 1 when that is 0.
double nonzero(double largest) { return largest == 0.0 ? 1.0 : largest; }

double scale_of(matrix<double> const& a) {
    double largest = 0.0;
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j <= i; ++j) largest = std::max(largest, std::fabs(a(i, j)));
    return nonzero(largest);
}

double scale_of(matrix<complex> const& a) {
    double largest = 0.0;
    for (std::size_t i = 0; i < a.rows; ++i) {
        for (std::size_t k = 0; k < i; ++k) largest = std::max(largest, std::abs(a(i, k)));
        largest = std::max(largest, std::fabs(a(i, i).real()));
    }
    return nonzero(largest);
}

// The lower triangle divided by h (for complex input the diagonal by its real
// part alone), the upper triangle zero.
buffer<double> scaled_lower(matrix<double> const& a, double h) {
    std::size_t const n = a.rows;
    buffer<double> copy(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) copy[i * n + j] = a(i, j) / h;
    return copy;
}

buffer<complex> scaled_lower(matrix<complex> const& a, double h) {
    std::size_t const n = a.rows;
    buffer<complex> copy(n * n, complex(0.0, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) copy[i * n + k] = a(i, k) / h;
        copy[i * n + i] = complex(a(i, i).real() / h, 0.0);
    }
    return copy;
}

// The tridiagonal solve on the reduction of the scaled copy: leaves the
// eigenvalues in d and returns the eigenvectors as rows. Only the value 0
// selects QL; every method but Jacobi, which never comes here, is divide and
// conquer.
template <class T>
buffer<T> solve_tridiagonal(buffer<double>& d, buffer<double>& e, detail::tridiagonal_reduction<T> const& reduction,
                            std::size_t n, eigen_method method) {
    if (method != eigen_method::tridiagonal_ql) return detail::tridiagonal_divide_and_conquer<T>(d, e, reduction, n);
    buffer<T> z = detail::tridiagonal_basis(reduction, n);
    detail::tridiagonal_ql<T>(d, e, z, n, detail::shifted_iteration_budget(n));
    return z;
}

// Steps shared by both element types once the input is checked: scale,
// reduce, solve, sort the values and turn the vector rows into columns.
template <class T>
void decompose(matrix<T> const& a, eigen_method method, vector<double>& values, matrix<T>& vectors) {
    double const h = scale_of(a);
    std::size_t const n = a.rows;
    if (n == 0) return;
    buffer<double> d(n, 0.0);
    buffer<T> z;
    {
        buffer<T> copy = scaled_lower(a, h);
        buffer<double> e(n, 0.0);
        detail::tridiagonal_reduction<T> const reduction = detail::tridiagonalize<T>(copy, n, d, e);
        z = solve_tridiagonal<T>(d, e, reduction, n, method);
    }
    std::vector<std::size_t> const order = detail::ascending_order(d.data(), 0, n);
    values.data.resize(n);
    for (std::size_t i = 0; i < n; ++i) values.data[i] = d[order[i]] * h;
    vectors = matrix<T>(n, n, detail::columns_by_value(z, order, n));
}

}  // namespace

symmetric_eigen::symmetric_eigen(matrix<double> const& a, eigen_method method) : n(a.rows) {
    require_square_finite_lower(a, symmetric_name, "requires");
    if (method == eigen_method::jacobi) {
        detail::jacobi_eigenpairs const pairs = detail::cyclic_jacobi(a, scale_of(a));
        extract_sorted(pairs.values, pairs.vectors);
        return;
    }
    decompose(a, method, values, vectors);
}

void symmetric_eigen::extract_sorted(buffer<double> const& d, buffer<double> const& rows) {
    std::vector<std::size_t> const order = detail::ascending_order(d.data(), 0, d.size());
    vector<double> sorted{buffer<double>(n)};
    for (std::size_t i = 0; i < n; ++i) sorted.data[i] = d[order[i]];
    values = std::move(sorted);
    vectors = matrix<double>(n, n, detail::columns_by_value(rows, order, n));
}

hermitian_eigen::hermitian_eigen(matrix<complex> const& a, eigen_method method) : n(a.rows) {
    if (method == eigen_method::jacobi)
        throw std::invalid_argument("Hermitian eigendecomposition: the Jacobi method is for real symmetric matrices");
    require_square_finite_lower(a, hermitian_name, "requires");
    decompose(a, method, values, vectors);
}

template <class T>
vector<double> symmetric_eigenvalues(matrix<T> const& a) {
    require_square_finite_lower(a, eigenvalues_name, "require");
    std::size_t const n = a.rows;
    vector<double> values;
    if (n == 0) return values;
    double const h = scale_of(a);
    buffer<double> d(n, 0.0);
    {
        buffer<T> copy = scaled_lower(a, h);
        buffer<double> e(n, 0.0);
        detail::tridiagonalize<T>(copy, n, d, e);
        buffer<double> no_basis;
        detail::tridiagonal_ql<double>(d, e, no_basis, n, detail::shifted_iteration_budget(n));
    }
    std::sort(d.begin(), d.end());
    for (double& value : d) value = value * h;
    values.data = std::move(d);
    return values;
}

template vector<double> symmetric_eigenvalues<double>(matrix<double> const&);
template vector<double> symmetric_eigenvalues<complex>(matrix<complex> const&);

}  // namespace veldra
