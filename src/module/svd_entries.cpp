#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> lstsq(tensor_value const& a, tensor_value const& b) {
    std::size_t const b_rank = shape_of(b).size();
    if (shape_of(a).size() != 2 || b_rank < 1 || b_rank > 2)
        throw std::runtime_error("lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b");
    if (a.index() != b.index()) throw std::runtime_error("lstsq operands must share one dtype");
    not_built_yet("lstsq");
}

std::size_t matrix_rank(tensor_value const& a) {
    require_matrix(a, "matrix_rank");
    not_built_yet("matrix_rank");
}

tensor_value pinv(tensor_value const& a) {
    require_matrix(a, "pinv");
    not_built_yet("pinv");
}

std::tuple<tensor_value, tensor_value, tensor_value> svd(tensor_value const& a, std::string const& method) {
    require_method(method, {"bidiagonal_qr", "jacobi", "divide_and_conquer"});
    require_matrix(a, "svd");
    not_built_yet("svd");
}

}  // namespace veldra::module
