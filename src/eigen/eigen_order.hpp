#pragma once
// Putting a tridiagonal solver's results in order: the eigenvectors it leaves
// as rows turned into result columns that follow their values, ascending
// (kernels/merge_support.hpp gives that order).

#include <complex>
#include <cstddef>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

// The n x n row-major V with V[r][i] = z[order[i]][r]: column i of V is row
// order[i] of z, copied as it is (never conjugated), by the tiled transpose
// on the pool.
template <class T>
buffer<T> columns_by_value(buffer<T> const& z, std::vector<std::size_t> const& order, std::size_t n);

extern template buffer<double> columns_by_value<double>(buffer<double> const&, std::vector<std::size_t> const&,
                                                        std::size_t);
extern template buffer<std::complex<double>> columns_by_value<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                                    std::vector<std::size_t> const&,
                                                                                    std::size_t);

}  // namespace veldra::detail
