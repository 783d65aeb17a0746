#include "svd/adjoint.hpp"

#include "factor/transpose.hpp"

namespace veldra::detail {

namespace {

double conjugate(double x) { return x; }
std::complex<double> conjugate(std::complex<double> const& z) { return {z.real(), -z.imag()}; }

}  // namespace

template <class T>
matrix<T> adjoint(matrix<T> const& a) {
    buffer<T> result(a.rows * a.cols);
    transpose_into(a.data.data(), a.cols, a.rows, a.cols, result.data(), a.rows,
                   [](T const& x) { return conjugate(x); });
    return matrix<T>(a.cols, a.rows, std::move(result));
}

template matrix<double> adjoint(matrix<double> const&);
template matrix<std::complex<double>> adjoint(matrix<std::complex<double>> const&);

}  // namespace veldra::detail
