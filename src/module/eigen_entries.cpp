/*
 * Runs the symmetric and Hermitian eigensolvers on a tensor of either dtype. Both entries check
 * their arguments first, then visit the variant inside without_lock_if_large, so the solver works
 * on plain C++ data and touches no Python object.
 */
#include <type_traits>
#include <utility>

#include "eigen/symmetric_eigen.hpp"
#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"

namespace veldra::module {

namespace {

// Picks the solver's result type: symmetric_eigen for float64, hermitian_eigen for complex128.
template <class T>
using decomposition_of = std::conditional_t<std::is_same_v<T, double>, symmetric_eigen, hermitian_eigen>;

template <class T>
std::tuple<tensor_value, tensor_value> eigenpairs(tensor<T> const& a, eigen_method method) {
    decomposition_of<T> result(matrix_from(a), method);
    // Eigenvalues of a Hermitian matrix are real, so they form a float64 tensor even for complex
    // input, while the vectors keep the input's dtype.
    return {tensor<double>(result.values), tensor<T>(std::move(result.vectors))};
}

template <class T>
tensor_value eigenvalues(tensor<T> const& a) {
    return tensor<double>(symmetric_eigenvalues(matrix_from(a)));
}

}  // namespace

std::tuple<tensor_value, tensor_value> eigh(tensor_value const& a, std::string const& method_name) {
    // The name is resolved before the rank check, so a call wrong in both reports the unknown
    // method.
    eigen_method const method = method_named<eigen_method>(method_name,
                                                           {
                                                               {"divide_and_conquer", eigen_method::divide_and_conquer},
                                                               {"tridiagonal_ql", eigen_method::tridiagonal_ql},
                                                               {"jacobi", eigen_method::jacobi},
                                                           });
    require_matrix(a, "eigh");
    return without_lock_if_large(count_of(a), [&] {
        return std::visit([method](auto const& t) { return eigenpairs(t, method); }, a);
    });
}

tensor_value eigvalsh(tensor_value const& a) {
    require_matrix(a, "eigvalsh");
    return without_lock_if_large(count_of(a),
                                 [&] { return std::visit([](auto const& t) { return eigenvalues(t); }, a); });
}

}  // namespace veldra::module
