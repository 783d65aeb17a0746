#include <algorithm>
#include <utility>

#include "factor/cholesky.hpp"
#include "factor/qr.hpp"
#include "kernels/finite_check.hpp"
#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"

namespace veldra::module {

namespace {

template <class T>
tensor_value cholesky_factor(tensor<T> const& a) {
    cholesky_decomposition<T> factor(matrix_from(a));
    std::size_t const n = factor.n;
    return tensor<T>(matrix<T>(n, n, std::move(factor.data)));
}

template <class T>
std::tuple<tensor_value, tensor_value> reduced_qr(tensor<T> const& a) {
    matrix<T> m = matrix_from(a);
    detail::require_finite_on_pool(m, "QR decomposition");
    std::size_t const rows = m.rows;
    std::size_t const cols = m.cols;
    std::size_t const k = std::min(rows, cols);
    detail::thin_qr<T> factors = detail::householder_qr(std::move(m.data), rows, cols);
    return {tensor<T>(matrix<T>(rows, k, std::move(factors.q))), tensor<T>(matrix<T>(k, cols, std::move(factors.r)))};
}

}  // namespace

tensor_value cholesky(tensor_value const& a) {
    require_matrix(a, "cholesky");
    return without_lock_if_large(count_of(a),
                                 [&] { return std::visit([](auto const& t) { return cholesky_factor(t); }, a); });
}

std::tuple<tensor_value, tensor_value> qr(tensor_value const& a) {
    require_matrix(a, "qr");
    return without_lock_if_large(count_of(a),
                                 [&] { return std::visit([](auto const& t) { return reduced_qr(t); }, a); });
}

}  // namespace veldra::module
