/*
 * Allocates a cols x rows buffer, fills it through the shared transpose kernel with each entry
 * conjugated, and moves it into the returned matrix; the input is only read.
 */
#include "svd/adjoint.hpp"

#include "core/complex_arithmetic.hpp"
#include "kernels/transpose.hpp"

namespace veldra::detail {

template <class T>
matrix<T> adjoint(matrix<T> const& a) {
    buffer<T> result(a.rows * a.cols);
    transpose_into(a.data.data(), a.cols, a.rows, a.cols, result.data(), a.rows, conjugated<T>);
    return matrix<T>(a.cols, a.rows, std::move(result));
}

template matrix<double> adjoint(matrix<double> const&);
template matrix<std::complex<double>> adjoint(matrix<std::complex<double>> const&);

}  // namespace veldra::detail
