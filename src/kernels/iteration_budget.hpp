#pragma once
// The step budget of the implicit-shift iterations: the tridiagonal QL of the
// eigensolvers and the bidiagonal QR of the SVD both give an order-n problem
// 30 n steps over the whole call before they report that it did not
// converge. Every solve that runs one of them passes this budget; only tests
// pass smaller ones to reach the failure.

#include <cstddef>

namespace veldra::detail {

constexpr std::size_t shifted_iteration_budget(std::size_t n) noexcept { return 30 * n; }

}  // namespace veldra::detail
