#include <string>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "einsum/einsum.hpp"
#include "module/entries.hpp"
#include "module/interpreter_lock.hpp"
#include "module/module_error.hpp"

namespace veldra::module {

namespace {

// The Python product that Tensor._matmul hands the cases it does not take.
PyObject* matmul_fallback = nullptr;

// The spec of self @ other by the ranks of self and other (each 1 or 2).
char const* const matmul_specs[2][2] = {{"i,i->", "i,ij->j"}, {"ij,j->i", "ij,jk->ik"}};

std::size_t rank_of(tensor_value const& v) { return shape_of(v).size(); }

bool is_vector_or_matrix(tensor_value const& v) { return rank_of(v) == 1 || rank_of(v) == 2; }

// einsum over operands of one dtype, without the interpreter lock when
// they hold more than lock_release_threshold elements together.
tensor_value evaluate(std::string const& spec, std::vector<tensor_value const*> const& operands) {
    std::size_t elements = 0;
    for (tensor_value const* operand : operands) elements += count_of(*operand);
    return without_lock_if_large(elements, [&] {
        return std::visit(
            [&](auto const& first) -> tensor_value {
                using T = typename std::decay_t<decltype(first.data)>::value_type;
                std::vector<tensor<T> const*> typed;
                typed.reserve(operands.size());
                for (tensor_value const* operand : operands) typed.push_back(&std::get<tensor<T>>(*operand));
                return einsum<T>(spec, typed);
            },
            *operands[0]);
    });
}

// The UTF-8 bytes of a str, embedded NULs kept; false with the interpreter's error set.
bool utf8_of(PyObject* text, std::string& out) {
    PyObject* bytes = PyUnicode_AsUTF8String(text);
    if (bytes == nullptr) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    bool const ok = PyBytes_AsStringAndSize(bytes, &data, &size) == 0;
    if (ok) out.assign(data, static_cast<std::size_t>(size));
    Py_DECREF(bytes);
    return ok;
}

// The single element of a rank-0 result as a Python float or complex.
PyObject* number_of(tensor_value const& v) {
    return std::visit([](auto const& t) { return to_python_number(t.data[0]); }, v);
}

PyObject* call_fallback(PyObject* self, PyObject* other) {
    if (matmul_fallback == nullptr) return raise_module_error("Tensor._matmul: veldra/__init__.py set no fallback");
    // The fallback may replace itself while it runs; hold it for the call.
    PyObject* fallback = matmul_fallback;
    Py_INCREF(fallback);
    PyObject* result = PyObject_CallFunctionObjArgs(fallback, self, other, nullptr);
    Py_DECREF(fallback);
    return result;
}

}  // namespace

PyObject* module_set_matmul_fallback(PyObject*, PyObject* f) {
    Py_INCREF(f);
    PyObject* previous = matmul_fallback;
    matmul_fallback = f;
    Py_XDECREF(previous);
    Py_RETURN_NONE;
}

PyObject* module_einsum(PyObject*, PyObject* args) {
    Py_ssize_t const n = PyTuple_Size(args);
    if (n < 2) return raise_module_error("einsum(spec, *operands) needs a spec and \u22651 operand");
    std::string spec;
    std::vector<tensor_value const*> operands;
    try {
        if (!utf8_of(PyTuple_GetItem(args, 0), spec)) return nullptr;
        operands.reserve(static_cast<std::size_t>(n - 1));
        for (Py_ssize_t i = 1; i < n; ++i) {
            tensor_value const* operand = as_tensor(PyTuple_GetItem(args, i));
            if (operand == nullptr) return nullptr;
            operands.push_back(operand);
        }
        for (tensor_value const* operand : operands)
            if (operand->index() != operands[0]->index())
                return raise_module_error("einsum operands must share one dtype");
        return wrap(evaluate(spec, operands));
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* tensor_matmul(PyObject* self, PyObject* other) {
    if (!tarnwell::binding::is_instance<tensor_value>(other)) return call_fallback(self, other);
    tensor_value const* a = as_tensor(self);
    tensor_value const* b = as_tensor(other);
    if (a == nullptr || b == nullptr) return nullptr;
    if (a->index() != b->index() || !is_vector_or_matrix(*a) || !is_vector_or_matrix(*b))
        return call_fallback(self, other);
    try {
        tensor_value result = evaluate(matmul_specs[rank_of(*a) - 1][rank_of(*b) - 1], {a, b});
        if (rank_of(*a) == 1 && rank_of(*b) == 1) return number_of(result);
        return wrap(std::move(result));
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
