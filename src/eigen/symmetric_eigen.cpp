#include "eigen/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
#include "parallel/parallel_for.hpp"

namespace veldra {

namespace {

// The names the two decompositions and the eigenvalue routine report under.
constexpr char const* symmetric_name = "symmetric eigendecomposition";
constexpr char const* hermitian_name = "Hermitian eigendecomposition";
constexpr char const* eigenvalues_name = "symmetric eigenvalues";

// The square test, worded for the caller.
template <class T>
void require_square(matrix<T> const& a, char const* what, char const* verb) {
    if (a.rows != a.cols) throw dimension_error(std::string(what) + " " + verb + " a square matrix");
}

// Rows per index of the parallel passes over the lower triangle of a square
// matrix; each band counts the elements of its longest possible row.
constexpr std::size_t band_rows = 16;

template <class F>
void for_row_bands(std::size_t n, std::size_t element_cost, F const& rows) {
    detail::parallel_for(detail::blocks_of(n, band_rows), band_rows * n * element_cost, [&](std::size_t b) {
        std::size_t const first = b * band_rows;
        rows(first, std::min(n, first + band_rows));
    });
}

// Whether row i of the lower triangle is finite, and its largest magnitude
// (for complex input the real part of the diagonal and the moduli below it).
bool row_is_finite(double const* row, std::size_t i) { return !detail::holds_non_finite(row, i + 1); }
bool row_is_finite(complex const* row, std::size_t i) {
    return !detail::holds_non_finite(reinterpret_cast<double const*>(row), 2 * i) && std::isfinite(row[i].real());
}

double row_largest(double const* row, std::size_t i) {
    double largest = 0.0;
    for (std::size_t j = 0; j <= i; ++j) largest = std::max(largest, std::fabs(row[j]));
    return largest;
}
// The moduli of a complex row are first compared by their squares: where the
// largest square lies well inside the range of doubles, the squares hold
// within a few rounding errors, so only the entries whose square comes within
// a factor 1 - 2^-30 of the largest can have the largest modulus, and only
// their moduli are taken. Otherwise every modulus is.
double row_largest(complex const* row, std::size_t i) {
    auto const square = [](complex const& z) { return z.real() * z.real() + z.imag() * z.imag(); };
    double largest_square = 0.0;
    for (std::size_t k = 0; k < i; ++k) largest_square = std::max(largest_square, square(row[k]));
    bool const squares_hold = largest_square >= 0x1p-900 && largest_square <= 0x1p900;
    double const candidate = squares_hold ? largest_square * (1.0 - 0x1p-30) : 0.0;
    double largest = 0.0;
    for (std::size_t k = 0; k < i; ++k)
        if (square(row[k]) >= candidate) largest = std::max(largest, std::abs(row[k]));
    return std::max(largest, std::fabs(row[i].real()));
}

// Refuses a lower triangle that holds an infinite or NaN entry and returns
// the scale h: its largest magnitude, or 1 when that is 0. One pass in
// parallel row bands; the maximum of exact magnitudes is the same in any
// order.
template <class T>
double finite_scale(matrix<T> const& a, char const* what) {
    std::size_t const n = a.rows;
    std::vector<double> band_largest(detail::blocks_of(n, band_rows), 0.0);
    std::vector<char> band_finite(band_largest.size(), 1);
    for_row_bands(n, std::is_same_v<T, double> ? 1 : 8, [&](std::size_t first, std::size_t end) {
        double largest = 0.0;
        for (std::size_t i = first; i < end; ++i) {
            T const* const row = a.data.data() + i * n;
            if (!row_is_finite(row, i)) {
                band_finite[first / band_rows] = 0;
                return;
            }
            largest = std::max(largest, row_largest(row, i));
        }
        band_largest[first / band_rows] = largest;
    });
    if (std::find(band_finite.begin(), band_finite.end(), 0) != band_finite.end())
        throw non_finite_error(detail::non_finite_message(what));
    double largest = 0.0;
    for (double const band : band_largest) largest = std::max(largest, band);
    return largest == 0.0 ? 1.0 : largest;
}

// Row i of the n x n lower triangle divided by h (for complex input the
// diagonal by its real part alone), the rest of the row zero. A complex
// row's zeros are already there.
void scale_row(double const* row, std::size_t i, std::size_t n, double h, double* to) {
    for (std::size_t j = 0; j <= i; ++j) to[j] = row[j] / h;
    std::fill(to + i + 1, to + n, 0.0);
}
void scale_row(complex const* row, std::size_t i, std::size_t, double h, complex* to) {
    for (std::size_t k = 0; k < i; ++k) to[k] = row[k] / h;
    to[i] = complex(row[i].real() / h, 0.0);
}

// Storage for the scaled copy: float64 rows are written whole; complex
// storage comes zeroed from the system, untouched until the rows are
// written, rather than zeroed element by element on the calling thread.
// Either is backed by huge pages where the system allows: the reduction
// reads its columns with a stride of one row.
buffer<double> unwritten(std::size_t count, double) { return buffer<double>(count); }
buffer<complex> unwritten(std::size_t count, complex) {
    buffer<complex> copy(count, detail::default_init_allocator<complex>(detail::zeroed));
    detail::advise_huge_pages(copy.data(), count * sizeof(complex));
    return copy;
}

// The lower triangle divided by h, the upper triangle zero, in parallel row
// bands, so that the pages are first touched by many threads.
template <class T>
buffer<T> scaled_lower(matrix<T> const& a, double h) {
    std::size_t const n = a.rows;
    buffer<T> copy = unwritten(n * n, T());
    for_row_bands(n, 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) scale_row(a.data.data() + i * n, i, n, h, copy.data() + i * n);
    });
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
void decompose(matrix<T> const& a, double h, eigen_method method, vector<double>& values, matrix<T>& vectors) {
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
    require_square(a, symmetric_name, "requires");
    double const h = finite_scale(a, symmetric_name);
    if (method == eigen_method::jacobi) {
        detail::jacobi_eigenpairs const pairs = detail::cyclic_jacobi(a, h);
        extract_sorted(pairs.values, pairs.vectors);
        return;
    }
    decompose(a, h, method, values, vectors);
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
    require_square(a, hermitian_name, "requires");
    decompose(a, finite_scale(a, hermitian_name), method, values, vectors);
}

template <class T>
vector<double> symmetric_eigenvalues(matrix<T> const& a) {
    require_square(a, eigenvalues_name, "require");
    double const h = finite_scale(a, eigenvalues_name);
    std::size_t const n = a.rows;
    vector<double> values;
    if (n == 0) return values;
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
