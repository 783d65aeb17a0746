/*
 * Backs two hand-written entries, one for element-wise arithmetic on two tensors and one for
 * reductions over a tensor. Each parses its Python arguments, refuses bad operators, names or
 * dtypes, then visits the held variant so that a template runs on the concrete element type. The
 * checks come first because the templates below do not repeat them. C++ exceptions from the
 * computation are caught at the entry and become Python errors.
 */
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "ops/binary.hpp"
#include "ops/broadcast.hpp"
#include "ops/reduce.hpp"

namespace veldra::module {

namespace {

// The length test also keeps out the empty string: strchr finds the terminating NUL of its own
// list, so an empty op would otherwise count as an operator.
bool is_binary_operator(char const* op) { return std::strlen(op) == 1 && std::strchr("+-*/^", op[0]) != nullptr; }

template <class T>
PyObject* binary_on(char op, tensor<T> const& a, tensor<T> const& b) {
    switch (op) {
        case '+': return wrap(broadcast_apply(a, b, detail::plus{}));
        case '-': return wrap(broadcast_apply(a, b, detail::minus{}));
        case '*': return wrap(broadcast_apply(a, b, detail::times{}));
        case '^': return wrap(veldra::pow(a, b));
        // Reached for '/' alone, since module_binary has already refused operators outside the
        // five.
        default: return wrap(broadcast_apply(a, b, detail::divides{}));
    }
}

enum class reduction { sum, mean, max, min };

std::optional<reduction> reduction_named(std::string_view name) {
    if (name == "sum") return reduction::sum;
    if (name == "mean") return reduction::mean;
    if (name == "max") return reduction::max;
    if (name == "min") return reduction::min;
    return std::nullopt;
}

PyObject* number_of(double v) { return PyFloat_FromDouble(v); }
PyObject* number_of(complex const& v) { return PyComplex_FromDoubles(v.real(), v.imag()); }

template <class T>
PyObject* reduce_all(reduction r, tensor<T> const& a) {
    std::size_t const n = a.data.size();
    // std::greater and std::less need an ordering, so this branch is compiled for float64 only. A
    // complex max or min would fall through to the sum; module_reduce refuses it beforehand.
    if constexpr (std::is_same_v<T, double>) {
        if (r == reduction::max) return number_of(detail::extreme_of(a, std::greater<double>{}));
        if (r == reduction::min) return number_of(detail::extreme_of(a, std::less<double>{}));
    }
    T const sum = detail::pairwise_sum(a.data.data(), n, 1);
    return number_of(r == reduction::mean ? detail::mean_from_sum(sum, n) : sum);
}

template <class T>
PyObject* reduce_along(reduction r, tensor<T> const& a, std::size_t axis) {
    if constexpr (std::is_same_v<T, double>) {
        if (r == reduction::max) return wrap(detail::extremes_along(a, axis, std::greater<double>{}));
        if (r == reduction::min) return wrap(detail::extremes_along(a, axis, std::less<double>{}));
    }
    return wrap(detail::sums_along(a, axis, r == reduction::mean));
}

}  // namespace

PyObject* module_binary(PyObject*, PyObject* args) {
    char const* op;
    PyObject* first;
    PyObject* second;
    if (!PyArg_ParseTuple(args, "sOO", &op, &first, &second)) return nullptr;
    if (!is_binary_operator(op)) {
        PyErr_SetString(PyExc_ValueError, "_binary: op is one of + - * / ^ (power)");
        return nullptr;
    }
    tensor_value const* a = as_tensor(first);
    if (a == nullptr) return nullptr;
    tensor_value const* b = as_tensor(second);
    if (b == nullptr) return nullptr;
    // Equal variant indices mean equal element types, so the std::get below cannot throw.
    if (a->index() != b->index()) return raise_module_error("element-wise operands must share one dtype");
    try {
        return std::visit(
            [op, b](auto const& x) {
                using tensor_type = std::decay_t<decltype(x)>;
                return binary_on(op[0], x, std::get<tensor_type>(*b));
            },
            *a);
    } catch (...) {
        // An exception must not unwind into the interpreter's C frames.
        return set_cpp_error();
    }
}

PyObject* module_reduce(PyObject*, PyObject* args) {
    char const* op;
    PyObject* source;
    Py_ssize_t axis;
    if (!PyArg_ParseTuple(args, "sOn", &op, &source, &axis)) return nullptr;
    tensor_value const* a = as_tensor(source);
    if (a == nullptr) return nullptr;
    std::optional<reduction> const r = reduction_named(op);
    if (!r) {
        PyErr_SetString(PyExc_ValueError, "_reduce: op is sum, mean, max or min");
        return nullptr;
    }
    // Must precede the visit, as the complex templates have no max or min branch.
    if ((*r == reduction::max || *r == reduction::min) && is_complex(*a)) {
        PyErr_SetString(PyExc_TypeError, "max and min take a float64 tensor: complex128 has no order");
        return nullptr;
    }
    try {
        return std::visit(
            [r, axis](auto const& t) {
                // A negative axis selects the whole tensor and does not count from the end: -1
                // reduces over all elements, 0 over the first axis.
                return axis < 0 ? reduce_all(*r, t) : reduce_along(*r, t, static_cast<std::size_t>(axis));
            },
            *a);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
