/*
 * Turns eigenvectors stored as rows of an n x n buffer into the columns of a new one, taking the
 * rows in the sequence given by order.
 */
#include "eigen/eigen_order.hpp"

#include "kernels/transpose.hpp"

namespace veldra::detail {

template <class T>
buffer<T> columns_by_value(buffer<T> const& z, std::vector<std::size_t> const& order, std::size_t n) {
    // For float64 this buffer starts unwritten, so the transpose must fill every element.
    buffer<T> v(n * n);
    parallel_transpose_rows_into(z.data(), n, order.data(), n, n, v.data(), n);
    return v;
}

template buffer<double> columns_by_value<double>(buffer<double> const&, std::vector<std::size_t> const&, std::size_t);
template buffer<std::complex<double>> columns_by_value<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                             std::vector<std::size_t> const&,
                                                                             std::size_t);

}  // namespace veldra::detail
