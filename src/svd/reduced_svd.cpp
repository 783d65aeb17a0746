/*
 * Gives the driver the tall or square matrix it requires, then turns the factors back to the shape
 * of the input. The inner function trusts its callers for finite entries; the public entry checks
 * them first and then delegates to it.
 */
#include "svd/reduced_svd.hpp"

#include <utility>

#include "kernels/finite_check.hpp"
#include "svd/adjoint.hpp"

namespace veldra::detail {

template <class T>
svd_decomposition<T> reduced_svd(matrix<T> const& a, svd_method method) {
    svd_decomposition<T> f;
    if (a.rows < a.cols) {
        f.factor(adjoint(a), method);
        // a^H = u S vh means a = vh^H S u^H. The new u waits in a local because the next line
        // still reads the old f.u. A 2 x 5 matrix ends with u 2 x 2 and vh 2 x 5.
        matrix<T> u = adjoint(f.vh);
        f.vh = adjoint(f.u);
        f.u = std::move(u);
    } else {
        f.factor(a, method);
    }
    return f;
}

template svd_decomposition<double> reduced_svd(matrix<double> const&, svd_method);
template svd_decomposition<std::complex<double>> reduced_svd(matrix<std::complex<double>> const&, svd_method);

}  // namespace veldra::detail

namespace veldra {

template <class T>
svd_decomposition<T> singular_value_decomposition(matrix<T> const& a, svd_method method) {
    detail::require_finite_on_pool(a, "SVD");
    return detail::reduced_svd(a, method);
}

template svd_decomposition<double> singular_value_decomposition(matrix<double> const&, svd_method);
template svd_decomposition<std::complex<double>> singular_value_decomposition(matrix<std::complex<double>> const&,
                                                                              svd_method);

}  // namespace veldra
