/*
 * Converts between Python objects and tensor values, in both directions. Construction settles the
 * extents, then reads the data item by item into a buffer of the chosen dtype; tolist walks the
 * same row-major order back into nested lists. Two error styles meet here: the construction path
 * clears any pending Python error and throws a C++ exception, while functions returning a pointer
 * or bool to Python-facing callers leave the Python error set and return null or false. New
 * references are released or handed to a container on each failure path of the C API calls.
 */
#include "module/tensor_type.hpp"

#include <stdexcept>

#include "binding/class.hpp"
#include "module/module_error.hpp"

namespace veldra::module {

namespace {

// Stands for the data pointer of a tensor without elements, so that exported
// and imported buffers never carry a null pointer.
alignas(16) unsigned char const placeholder[16] = {};

// The unused pointer argument only selects the overload by element type. A failed conversion shows
// as a pending Python error, which the caller must check.
double element_from(PyObject* item, double*) { return PyFloat_AsDouble(item); }
complex element_from(PyObject* item, complex*) {
    double const re = PyComplex_RealAsDouble(item);
    double const im = PyComplex_ImagAsDouble(item);
    return {re, im};
}

// Without a shape the result is rank 1 with len(data) as its extent; a given shape may have any
// rank, including 0.
std::vector<std::size_t> constructor_shape(PyObject* data, std::optional<PyObject*> shape) {
    std::vector<std::size_t> extents;
    if (!shape) {
        Py_ssize_t const length = PySequence_Size(data);
        if (length < 0) {
            PyErr_Clear();
            throw std::runtime_error("Tensor: data has no length to infer a shape from");
        }
        extents.push_back(static_cast<std::size_t>(length));
        return extents;
    }
    if (!read_shape(*shape, extents)) {
        PyErr_Clear();
        throw std::runtime_error("Tensor: invalid shape");
    }
    return extents;
}

template <class T>
tensor<T> read_elements(PyObject* data, std::vector<std::size_t> shape) {
    char const* unreadable = "Tensor: could not read the data buffer";
    Py_ssize_t const n = PySequence_Size(data);
    if (n < 0) {
        PyErr_Clear();
        throw std::runtime_error(unreadable);
    }
    buffer<T> elements;
    elements.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(data, i);
        if (item == nullptr) {
            PyErr_Clear();
            throw std::runtime_error(unreadable);
        }
        T const value = element_from(item, static_cast<T*>(nullptr));
        // The item is released before the error check, so the throw below cannot leak it.
        Py_DECREF(item);
        // The value alone cannot signal failure: PyFloat_AsDouble returns -1.0 on error, which is
        // also a valid element.
        if (PyErr_Occurred()) {
            PyErr_Clear();
            throw std::runtime_error(unreadable);
        }
        elements.push_back(value);
    }
    return tensor<T>(std::move(shape), std::move(elements));
}

// Appends count elements from data[index...] to list as Python numbers.
template <class T>
bool fill_leaf(PyObject* list, T const* data, std::size_t count, std::size_t& index) {
    for (std::size_t k = 0; k < count; ++k) {
        // index belongs to the caller and runs on across leaves, so each leaf starts where the
        // previous one stopped.
        PyObject* item = to_python_number(data[index++]);
        if (item == nullptr) return false;
        // PyList_SetItem takes over the reference to item, so no Py_DECREF follows.
        PyList_SetItem(list, static_cast<Py_ssize_t>(k), item);
    }
    return true;
}

// Nested lists in row-major order, built with an explicit stack so that any
// rank is safe: each frame is a list being filled and the next slot in it.
template <class T>
PyObject* nested(T const* data, std::vector<std::size_t> const& shape) {
    // Needs rank 1 or more, as shape[0] is read at once; tensor_tolist handles rank 0 itself.
    std::size_t const rank = shape.size();
    std::size_t index = 0;
    PyObject* root = PyList_New(static_cast<Py_ssize_t>(shape[0]));
    if (root == nullptr) return nullptr;
    if (rank == 1) {
        if (!fill_leaf(root, data, shape[0], index)) {
            Py_DECREF(root);
            return nullptr;
        }
        return root;
    }
    struct frame {
        PyObject* list;
        std::size_t next;
    };
    std::vector<frame> stack{{root, 0}};
    while (!stack.empty()) {
        std::size_t const depth = stack.size() - 1;
        frame& top = stack.back();
        // An extent of 0 finishes a list immediately: shape {0, 3} gives [], and {2, 0} gives [[],
        // []].
        if (top.next == shape[depth]) {
            stack.pop_back();
            continue;
        }
        PyObject* child = PyList_New(static_cast<Py_ssize_t>(shape[depth + 1]));
        if (child == nullptr) {
            Py_DECREF(root);
            return nullptr;
        }
        // Attaching the child before filling it makes root own the whole tree, so one
        // Py_DECREF(root) frees everything on failure. The slot is advanced here because the
        // push_back below may reallocate the stack and invalidate top.
        PyList_SetItem(top.list, static_cast<Py_ssize_t>(top.next++), child);
        // The child is a leaf when its axis is the last. For shape {2, 3} both children are filled
        // here, from data[0..2] and then data[3..5], and no frame is pushed.
        if (depth + 2 == rank) {
            if (!fill_leaf(child, data, shape[depth + 1], index)) {
                Py_DECREF(root);
                return nullptr;
            }
        } else {
            stack.push_back({child, 0});
        }
    }
    return root;
}

}  // namespace

// The returned pointer refers to the value held by obj, not to a copy, so it must not outlive obj.
tensor_value* as_tensor(PyObject* obj) {
    using tarnwell::binding::class_object;
    using tarnwell::binding::is_instance;
    if (!is_instance<tensor_value>(obj)) {
        raise_module_error("expected a veldra.Tensor");
        return nullptr;
    }
    tensor_value* value = tarnwell::binding::object_of<tensor_value>(obj)->value;
    if (value == nullptr) raise_module_error("uninitialized veldra.Tensor");
    return value;
}

PyObject* wrap(tensor_value v) { return tarnwell::binding::wrap_value<tensor_value>(std::move(v)); }

// Extents read before a failure stay in out: (2, -1) returns false with 2 already appended.
// Callers must discard out then.
bool read_shape(PyObject* seq, std::vector<std::size_t>& out) {
    Py_ssize_t const n = PySequence_Size(seq);
    if (n < 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) return false;
        long const v = PyLong_AsLong(item);
        Py_DECREF(item);
        // PyLong_AsLong returns -1 for errors too, so this test comes before the sign test to keep
        // the original error.
        if (PyErr_Occurred()) return false;
        if (v < 0) {
            raise_module_error("shape extents must be non-negative");
            return false;
        }
        out.push_back(static_cast<std::size_t>(v));
    }
    return true;
}

PyObject* shape_tuple(tensor_value const& v) {
    std::vector<std::size_t> const& shape = shape_of(v);
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(shape.size()));
    if (tuple == nullptr) return nullptr;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        PyObject* extent = PyLong_FromSize_t(shape[i]);
        if (extent == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), extent);
    }
    return tuple;
}

// Counts the stored elements rather than multiplying the extents.
std::size_t count_of(tensor_value const& v) {
    return std::visit([](auto const& t) { return t.data.size(); }, v);
}

void const* data_of(tensor_value const& v) {
    void const* data = std::visit([](auto const& t) -> void const* { return t.data.data(); }, v);
    // data() of an empty vector may be null, hence the substitute.
    return data != nullptr ? data : placeholder;
}

tensor_value tensor_factory(PyObject* data, std::optional<PyObject*> shape, std::string dtype) {
    // The extents are settled before dtype is looked at, so a bad shape is reported ahead of a bad
    // dtype.
    std::vector<std::size_t> extents = constructor_shape(data, shape);
    if (dtype == "float64") return read_elements<double>(data, std::move(extents));
    if (dtype == "complex128") return read_elements<complex>(data, std::move(extents));
    throw std::runtime_error("dtype must be 'float64' or 'complex128'");
}

PyObject* get_shape(tensor_value const& v) { return shape_tuple(v); }
std::size_t get_ndim(tensor_value const& v) { return shape_of(v).size(); }
std::size_t get_size(tensor_value const& v) { return count_of(v); }
std::string get_dtype(tensor_value const& v) { return is_complex(v) ? "complex128" : "float64"; }

PyObject* tensor_tolist(PyObject* self, PyObject*) {
    tensor_value const* value = as_tensor(self);
    if (value == nullptr) return nullptr;
    try {
        return std::visit(
            [](auto const& t) -> PyObject* {
                // Rank 0 yields a bare number rather than a list.
                if (t.shape.empty()) return to_python_number(t.data[0]);
                return nested(t.data.data(), t.shape);
            },
            *value);
    } catch (...) {
        // A C++ exception, such as a failed allocation of the stack in nested, becomes a Python
        // error here instead of passing into the interpreter.
        return set_cpp_error();
    }
}

}  // namespace veldra::module
