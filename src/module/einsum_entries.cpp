#include <vector>

#include "binding/class.hpp"
#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

namespace {

// The Python product that Tensor._matmul hands the cases it does not take.
PyObject* matmul_fallback = nullptr;

bool is_vector_or_matrix(tensor_value const& v) {
    std::size_t const rank = shape_of(v).size();
    return rank == 1 || rank == 2;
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
    try {
        Py_ssize_t const n = PyTuple_Size(args);
        if (n < 2) return raise_module_error("einsum(spec, *operands) needs a spec and \u22651 operand");
        PyObject* spec = PyUnicode_AsUTF8String(PyTuple_GetItem(args, 0));
        if (spec == nullptr) return nullptr;
        Py_DECREF(spec);
        std::vector<tensor_value const*> operands;
        for (Py_ssize_t i = 1; i < n; ++i) {
            tensor_value const* operand = as_tensor(PyTuple_GetItem(args, i));
            if (operand == nullptr) return nullptr;
            operands.push_back(operand);
        }
        for (tensor_value const* operand : operands)
            if (operand->index() != operands[0]->index())
                return raise_module_error("einsum operands must share one dtype");
        return not_built_yet_here("einsum");
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* tensor_matmul(PyObject* self, PyObject* other) {
    if (tarnwell::binding::is_instance<tensor_value>(other)) {
        tensor_value const* a = as_tensor(self);
        if (a == nullptr) return nullptr;
        tensor_value const* b = as_tensor(other);
        if (b == nullptr) return nullptr;
        if (a->index() == b->index() && is_vector_or_matrix(*a) && is_vector_or_matrix(*b))
            return not_built_yet_here("Tensor._matmul");
    }
    if (matmul_fallback == nullptr) return raise_module_error("Tensor._matmul: veldra/__init__.py set no fallback");
    return PyObject_CallFunctionObjArgs(matmul_fallback, self, other, nullptr);
}

}  // namespace veldra::module
