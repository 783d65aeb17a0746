/*
 * Shrinks the problem before iterating: one scaled working buffer is handed from stage to stage,
 * and the scale taken out at the start is multiplied back into the values at the end.
 */
#include "svd/singular_values.hpp"

#include <algorithm>
#include <utility>

#include "core/complex_arithmetic.hpp"
#include "factor/qr.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/iteration_budget.hpp"
#include "kernels/transpose.hpp"
#include "svd/bidiagonal_qr.hpp"
#include "svd/working_matrix.hpp"

namespace veldra {

namespace {

// The tall copy of a divided by scale: a itself when m >= n, its adjoint
// otherwise.
template <class T>
buffer<T> scaled_tall_copy(matrix<T> const& a, double scale) {
    buffer<T> copy(a.rows * a.cols);
    if (a.rows >= a.cols) {
        for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = a.data[i] / scale;
    } else {
        // Row stride a.rows, since the copy is a.cols x a.rows: a 2 x 5 matrix becomes 5 x 2.
        detail::transpose_into(a.data.data(), a.cols, a.rows, a.cols, copy.data(), a.rows,
                               [scale](T const& x) { return detail::conjugate(x) / scale; });
    }
    return copy;
}

}  // namespace

namespace detail {

template <class T>
buffer<double> square_singular_values(buffer<T> w, std::size_t k) {
    // The reduction needs d and e zeroed on entry.
    buffer<double> d(k, 0.0), e(k, 0.0);
    buffer<T> U, V;
    reduce_to_bidiagonal(w, k, d, e, U, V, false);
    bidiagonal_qr(d, e, U, V, k, shifted_iteration_budget(k));
    return d;
}

template buffer<double> square_singular_values(buffer<double>, std::size_t);
template buffer<double> square_singular_values(buffer<complex>, std::size_t);

}  // namespace detail

template <class T>
vector<double> singular_values(matrix<T> const& a) {
    // Must precede entry_scale, whose std::max skips a NaN and would let an infinity turn finite
    // entries into 0.
    detail::require_finite_on_pool(a, "singular values");
    std::size_t const big = std::max(a.rows, a.cols);
    std::size_t const small = std::min(a.rows, a.cols);
    double const scale = detail::entry_scale(a);
    buffer<T> w = scaled_tall_copy(a, scale);
    // Q has orthonormal columns, so R keeps the singular values: a 1000 x 10 copy leaves only 10 x
    // 10 to reduce.
    if (big != small) w = std::move(detail::householder_reflect(std::move(w), big, small).r);
    vector<double> values{detail::square_singular_values(std::move(w), small)};
    // The scale is positive, 1 for a zero matrix, so the descending order survives.
    for (double& s : values.data) s *= scale;
    return values;
}

template vector<double> singular_values(matrix<double> const&);
template vector<double> singular_values(matrix<complex> const&);

}  // namespace veldra
