/*
 * Solves linear systems, inverts matrices and takes determinants, each call through one fresh LU
 * factorisation. The solve and inverse functions work on tensor values and report bad input by
 * throwing, while the two module_ entries parse their own argument tuple and turn exceptions into
 * Python errors themselves. In all four the rank is checked first, with the interpreter lock held.
 * The factorisation may then run without the lock, and Python results are built after it is held
 * again.
 */
#include <stdexcept>
#include <utility>

#include "core/errors.hpp"
#include "factor/lu.hpp"
#include "module/entries.hpp"
#include "module/entry_checks.hpp"
#include "module/interpreter_lock.hpp"
#include "module/module_error.hpp"

namespace veldra::module {

namespace {

// Only the size of a counts, since it sets the cost of factoring: 63×63 = 3969 elements keep the
// lock, 64×64 = 4096 release it.
bool releases_lock(tensor_value const& a) { return count_of(a) > lock_release_threshold; }

template <class T>
tensor<T> solve_system(tensor<T> const& a, tensor<T> const& b) {
    lu_decomposition<T> const lu(matrix_from(a));
    bool const vector_rhs = b.shape.size() == 1;
    // This must precede the calls below, which get b as a bare pointer without its length. It also
    // comes before the singular test, so a singular 3×3 matrix with a 2-element b gives the
    // dimension error.
    if (b.shape[0] != lu.n)
        throw dimension_error(vector_rhs ? "solve: right-hand side size differs from the matrix"
                                         : "solve: right-hand side row count differs from the matrix");
    if (lu.singular) throw singular_matrix_error("solve: matrix is singular");
    // The result takes the rank of b: shape {3} gives {3}, and {3, 2} gives a matrix with one
    // solution per column.
    if (vector_rhs) return tensor<T>({lu.n}, solve_vector(lu, b.data.data()));
    return tensor<T>(solve_matrix(lu, b.data.data(), b.shape[1]));
}

template <class T>
tensor<T> invert(tensor<T> const& a) {
    lu_decomposition<T> const lu(matrix_from(a));
    if (lu.singular) throw singular_matrix_error("inverse: matrix is singular");
    return tensor<T>(lu.inverse());
}

// The one Tensor argument of determinant and slogdet, or null with the
// parser's or veldra.error set.
tensor_value const* matrix_argument(PyObject* args, char const* rank_message) {
    // Format "O" yields a borrowed reference; args keeps the object alive for the whole call, even
    // while the lock is released.
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O", &object)) return nullptr;
    tensor_value const* a = as_tensor(object);
    if (a == nullptr) return nullptr;
    if (shape_of(*a).size() != 2) {
        raise_module_error(rank_message);
        return nullptr;
    }
    return a;
}

PyObject* slogdet_tuple(double sign, double log_magnitude) { return Py_BuildValue("(dd)", sign, log_magnitude); }

PyObject* slogdet_tuple(complex const& sign, double log_magnitude) {
    PyObject* s = to_python_number(sign);
    if (s == nullptr) return nullptr;
    // "N" hands the reference s over to the tuple, so no Py_DECREF follows; "O" would leak it.
    return Py_BuildValue("(Nd)", s, log_magnitude);
}

}  // namespace

tensor_value solve(tensor_value const& a, tensor_value const& b) {
    std::size_t const b_rank = shape_of(b).size();
    if (shape_of(a).size() != 2 || (b_rank != 1 && b_rank != 2))
        throw std::runtime_error("solve(a, b) needs a rank-2 a and a rank-1 or rank-2 b");
    // Equal variant indices mean equal element types, so the std::get on b below cannot throw.
    if (a.index() != b.index()) throw std::runtime_error("solve operands must share one dtype");
    return without_lock_if(releases_lock(a), [&] {
        return std::visit(
            [&](auto const& ta) -> tensor_value {
                using T = typename std::decay_t<decltype(ta.data)>::value_type;
                return solve_system(ta, std::get<tensor<T>>(b));
            },
            a);
    });
}

tensor_value inverse(tensor_value const& a) {
    require_matrix(a, "inverse");
    return without_lock_if(releases_lock(a),
                           [&] { return std::visit([](auto const& ta) -> tensor_value { return invert(ta); }, a); });
}

PyObject* module_determinant(PyObject*, PyObject* args) {
    tensor_value const* a = matrix_argument(args, "determinant expects a matrix (rank-2 tensor)");
    if (a == nullptr) return nullptr;
    try {
        return std::visit(
            [&](auto const& ta) -> PyObject* {
                using T = typename std::decay_t<decltype(ta.data)>::value_type;
                // Just the plain number d leaves the unlocked part; to_python_number needs the
                // lock.
                T const d = without_lock_if(releases_lock(*a),
                                            [&] { return determinant(lu_decomposition<T>(matrix_from(ta))); });
                return to_python_number(d);
            },
            *a);
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_slogdet(PyObject*, PyObject* args) {
    tensor_value const* a = matrix_argument(args, "slogdet expects a matrix (rank-2 tensor)");
    if (a == nullptr) return nullptr;
    try {
        return std::visit(
            [&](auto const& ta) -> PyObject* {
                using T = typename std::decay_t<decltype(ta.data)>::value_type;
                std::pair<T, double> const result = without_lock_if(releases_lock(*a), [&] {
                    return log_determinant(lu_decomposition<T>(matrix_from(ta)));
                });
                return slogdet_tuple(result.first, result.second);
            },
            *a);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
