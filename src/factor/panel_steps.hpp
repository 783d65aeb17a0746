#pragma once
// The steps of LU's panel factorization on its column-major panel buffer:
// the pivot search, one elimination step and the forward substitution of the
// recursive split. Each runs on the kernel set it is given; float64 and
// complex128 differ only in the kernels behind them.

#include <complex>
#include <cstddef>

#include "kernels/elimination.hpp"
#include "kernels/kernel_set.hpp"

namespace veldra::detail {

// The pivot of panel column k (at column) over rows k … h − 1: the entry of
// largest magnitude, the lowest row among equals, a NaN never replacing an
// earlier candidate.
template <class T>
pivot_candidate pivot_of(kernel_set const& kernels, T const* column, std::size_t h, std::size_t k);

// One elimination step with column k's pivot in place: the multipliers of
// column k (true division by the pivot), then the updates of columns
// k + 1 … c1 − 1. True when the step also found the pivot of column k + 1,
// which it then stores in next.
bool eliminate(kernel_set const& kernels, double* b, std::size_t h, std::size_t k, std::size_t c1,
               pivot_candidate& next);
bool eliminate(kernel_set const& kernels, std::complex<double>* b, std::size_t h, std::size_t k, std::size_t c1,
               pivot_candidate& next);

// Rows c0 … m − 1 of panel column j by forward substitution with the unit
// lower triangle of panel columns c0 … m − 1.
void solve_unit_lower(kernel_set const& kernels, double* b, std::size_t h, std::size_t c0, std::size_t m,
                      std::size_t j);
void solve_unit_lower(kernel_set const& kernels, std::complex<double>* b, std::size_t h, std::size_t c0, std::size_t m,
                      std::size_t j);

}  // namespace veldra::detail
