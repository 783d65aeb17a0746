#include <utility>

#include "factor/finite_check.hpp"
#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"
#include "module/not_built.hpp"
#include "svd/adjoint.hpp"
#include "svd/rank.hpp"
#include "svd/singular_values.hpp"
#include "svd/svd_decomposition.hpp"

namespace veldra::module {

namespace {

svd_method svd_method_named(std::string const& method) {
    require_method(method, {"bidiagonal_qr", "jacobi", "divide_and_conquer"});
    if (method == "bidiagonal_qr") return svd_method::bidiagonal_qr;
    if (method == "jacobi") return svd_method::jacobi;
    return svd_method::divide_and_conquer;
}

// U, S and Vh of any m x n matrix: a wide one is factored as its adjoint and
// the two bases exchange places, so the driver always sees m >= n.
template <class T>
std::tuple<tensor_value, tensor_value, tensor_value> reduced_svd(tensor<T> const& a, svd_method method) {
    matrix<T> A = matrix_from(a);
    detail::require_finite_on_pool(A, "SVD");
    svd_decomposition<T> f;
    if (A.rows < A.cols) {
        matrix<T> const B = detail::adjoint(A);
        A = matrix<T>();
        f.factor(B, method);
        std::swap(f.u, f.v);
    } else {
        f.factor(A, method);
        A = matrix<T>();
    }
    matrix<T> vh = detail::adjoint(f.v);
    f.v = matrix<T>();
    return {tensor<T>(std::move(f.u)), tensor<double>(f.values), tensor<T>(std::move(vh))};
}

template <class T>
std::size_t rank_of(tensor<T> const& a) {
    matrix<T> const A = matrix_from(a);
    vector<double> const s = singular_values(A);
    return detail::numerical_rank(s.data, A.rows, A.cols);
}

}  // namespace

std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> lstsq(tensor_value const& a, tensor_value const& b) {
    std::size_t const b_rank = shape_of(b).size();
    if (shape_of(a).size() != 2 || b_rank < 1 || b_rank > 2)
        throw std::runtime_error("lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b");
    if (a.index() != b.index()) throw std::runtime_error("lstsq operands must share one dtype");
    not_built_yet("lstsq");
}

std::size_t matrix_rank(tensor_value const& a) {
    require_matrix(a, "matrix_rank");
    return without_lock_if_large(count_of(a), [&] { return std::visit([](auto const& t) { return rank_of(t); }, a); });
}

tensor_value pinv(tensor_value const& a) {
    require_matrix(a, "pinv");
    not_built_yet("pinv");
}

std::tuple<tensor_value, tensor_value, tensor_value> svd(tensor_value const& a, std::string const& method) {
    svd_method const chosen = svd_method_named(method);
    require_matrix(a, "svd");
    return without_lock_if_large(count_of(a), [&] {
        return std::visit([chosen](auto const& t) { return reduced_svd(t, chosen); }, a);
    });
}

}  // namespace veldra::module
