#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

std::tuple<tensor_value, tensor_value> eigh(tensor_value const& a, std::string const& method) {
    require_method(method, {"tridiagonal_ql", "jacobi", "divide_and_conquer"});
    require_matrix(a, "eigh");
    not_built_yet("eigh");
}

tensor_value eigvalsh(tensor_value const& a) {
    require_matrix(a, "eigvalsh");
    not_built_yet("eigvalsh");
}

}  // namespace veldra::module
