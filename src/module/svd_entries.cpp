/*
 * Runs four SVD-based operations on tensor_value operands. Each entry checks its operands first,
 * then passes the numerical work to without_lock_if_large along with the element count of a.
 * Inside that callback the variant's alternative selects the double or complex template, which
 * copies the tensor into a matrix and calls the library routine.
 */
#include <utility>

#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"
#include "svd/least_squares.hpp"
#include "svd/pseudo_inverse.hpp"
#include "svd/rank.hpp"
#include "svd/reduced_svd.hpp"
#include "svd/svd_decomposition.hpp"

namespace veldra::module {

namespace {

// U, S and Vh of any m x n matrix (the library exchanges the bases of a wide one).
template <class T>
std::tuple<tensor_value, tensor_value, tensor_value> svd_factors(tensor<T> const& a, svd_method method) {
    // Not const, so that u and vh can be moved out; the singular values are real for either T.
    svd_decomposition<T> f = singular_value_decomposition(matrix_from(a), method);
    return {tensor<T>(std::move(f.u)), tensor<double>(f.values), tensor<T>(std::move(f.vh))};
}

template <class T>
std::size_t rank_of(tensor<T> const& a) {
    return numerical_rank(matrix_from(a));
}

// A rank-1 b is one right-hand side, and so is its x.
template <class T>
std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> do_lstsq(tensor<T> const& a, tensor<T> const& b) {
    bool const single = b.shape.size() == 1;
    // A b of shape {5} becomes a 5 x 1 matrix; matrix_from would read a shape[1] that it does not
    // have.
    matrix<T> const B = single ? matrix<T>(b.shape[0], 1, parallel_copy(b.data)) : matrix_from(b);
    least_squares_solution<T> solution = least_squares(matrix_from(a), B);
    // One column means x.data holds exactly rows elements, so they fit shape {n}; a rank-2 b of
    // shape {m, 1} still gives x as {n, 1}.
    tensor<T> x = single ? tensor<T>({solution.x.rows}, std::move(solution.x.data)) : tensor<T>(std::move(solution.x));
    return {std::move(x), tensor<double>(solution.residuals), static_cast<std::size_t>(solution.rank),
            tensor<double>(solution.values)};
}

template <class T>
tensor_value pseudo_inverse(tensor<T> const& a) {
    // The matrix argument selects the library's pinv, not the entry of the same name below, which
    // takes a tensor_value.
    return tensor<T>(pinv(matrix_from(a)));
}

}  // namespace

std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> lstsq(tensor_value const& a, tensor_value const& b) {
    std::size_t const b_rank = shape_of(b).size();
    if (shape_of(a).size() != 2 || b_rank < 1 || b_rank > 2)
        throw std::runtime_error("lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b");
    // Both operands are read at a's index below, so a mismatch would make std::get throw; nothing
    // is promoted, and float64 with complex128 is refused.
    if (a.index() != b.index()) throw std::runtime_error("lstsq operands must share one dtype");
    return without_lock_if_large(count_of(a),
                                 [&]() -> std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> {
                                     if (a.index() == 0) return do_lstsq(std::get<0>(a), std::get<0>(b));
                                     return do_lstsq(std::get<1>(a), std::get<1>(b));
                                 });
}

std::size_t matrix_rank(tensor_value const& a) {
    require_matrix(a, "matrix_rank");
    return without_lock_if_large(count_of(a), [&] { return std::visit([](auto const& t) { return rank_of(t); }, a); });
}

tensor_value pinv(tensor_value const& a) {
    require_matrix(a, "pinv");
    return without_lock_if_large(count_of(a),
                                 [&] { return std::visit([](auto const& t) { return pseudo_inverse(t); }, a); });
}

std::tuple<tensor_value, tensor_value, tensor_value> svd(tensor_value const& a, std::string const& method) {
    svd_method const chosen = method_named<svd_method>(method,
                                                       {
                                                           {"bidiagonal_qr", svd_method::bidiagonal_qr},
                                                           {"jacobi", svd_method::jacobi},
                                                           {"divide_and_conquer", svd_method::divide_and_conquer},
                                                       });
    require_matrix(a, "svd");
    return without_lock_if_large(count_of(a), [&] {
        // std::visit needs one return type for both alternatives, which the tensor_value elements
        // of the tuple provide.
        return std::visit([chosen](auto const& t) { return svd_factors(t, chosen); }, a);
    });
}

}  // namespace veldra::module
