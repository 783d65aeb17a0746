/*
 * Applies named functions, negation and equality to whole tensors. Each entry unwraps its
 * arguments with as_tensor, whose null result means a Python error is already set, and dispatches
 * on the held element type through std::visit. The unary and negation entries wrap a new tensor,
 * and equality gives a Python bool.
 */
#include <cstring>
#include <string_view>
#include <variant>

#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "ops/compare.hpp"
#include "ops/unary.hpp"

namespace veldra::module {

namespace {

template <class T>
PyObject* unary_on(std::string_view name, tensor<T> const& a) {
    // The name is looked up once per call, before any element is processed, so an unknown one
    // costs no computation.
    std::optional<unary_function> const f = unary_function_named(name);
    if (!f) {
        PyErr_SetString(PyExc_ValueError, "_unary: name is exp, log, sqrt, sin, cos, tan, tanh or abs");
        return nullptr;
    }
    // abs is the one function whose result dtype can differ from its input's.
    if (*f == unary_function::abs) return wrap(magnitude(a));
    return wrap(apply_unary(*f, a));
}

}  // namespace

PyObject* module_unary(PyObject*, PyObject* args) {
    char const* name;
    PyObject* source;
    if (!PyArg_ParseTuple(args, "sO", &name, &source)) return nullptr;
    tensor_value const* a = as_tensor(source);
    if (a == nullptr) return nullptr;
    try {
        std::string_view const full_name(name, std::strlen(name));
        // The visitor's return type is PyObject* for both dtypes, which lets unary_on report an
        // unknown name by returning null with the error set.
        return std::visit([&](auto const& t) { return unary_on(full_name, t); }, *a);
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_negate(PyObject*, PyObject* args) {
    PyObject* source;
    if (!PyArg_ParseTuple(args, "O", &source)) return nullptr;
    tensor_value const* a = as_tensor(source);
    if (a == nullptr) return nullptr;
    try {
        return std::visit([](auto const& t) { return wrap(-t); }, *a);
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_equal(PyObject*, PyObject* args) {
    PyObject* first;
    PyObject* second;
    if (!PyArg_ParseTuple(args, "OO", &first, &second)) return nullptr;
    tensor_value const* a = as_tensor(first);
    if (a == nullptr) return nullptr;
    tensor_value const* b = as_tensor(second);
    if (b == nullptr) return nullptr;
    // Element counts are compared here, not shapes: 2×3 and 3×2 tensors both hold 6 elements and
    // go on to elements_equal. The index test is what makes the std::get below valid.
    if (a->index() != b->index() || count_of(*a) != count_of(*b))
        return raise_module_error("_equal: the tensors differ in dtype or size");
    bool const equal = std::visit(
        [b](auto const& x) {
            using tensor_type = std::decay_t<decltype(x)>;
            return elements_equal(x, std::get<tensor_type>(*b));
        },
        *a);
    return PyBool_FromLong(equal);
}

}  // namespace veldra::module
