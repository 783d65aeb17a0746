/*
 * Computes Cholesky and reduced QR factors of a rank-2 tensor, keeping its dtype. The rank check
 * runs before without_lock_if_large, and the work inside uses C++ values only, which it must while
 * the interpreter lock may be released.
 */
#include <utility>

#include "factor/cholesky.hpp"
#include "factor/qr.hpp"
#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"

namespace veldra::module {

namespace {

template <class T>
tensor_value cholesky_factor(tensor<T> const& a) {
    cholesky_decomposition<T> factor(matrix_from(a));
    std::size_t const n = factor.n;
    // The factor is a local, so its storage is moved into the result instead of being duplicated.
    return tensor<T>(matrix<T>(n, n, std::move(factor.data)));
}

template <class T>
std::tuple<tensor_value, tensor_value> qr_factor(tensor<T> const& a) {
    qr_factors<T> factors = reduced_qr(matrix_from(a));
    // The order of the pair, q then r, is what the caller receives.
    return {tensor<T>(std::move(factors.q)), tensor<T>(std::move(factors.r))};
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
                                 [&] { return std::visit([](auto const& t) { return qr_factor(t); }, a); });
}

}  // namespace veldra::module
