#pragma once
// What a veldra.Tensor holds and the helpers through which every Python entry
// reaches tensors: unwrap an argument, wrap a result, read a shape, copy a
// matrix out.

#include <complex>
#include <cstddef>
#include <variant>
#include <vector>

#include "binding/python.hpp"
#include "core/complex_arithmetic.hpp"
#include "core/tensor.hpp"

namespace veldra::module {

// Alternative 0 is dtype "float64", alternative 1 "complex128".
using tensor_value = std::variant<tensor<double>, tensor<complex>>;

// The held value of a Tensor argument, or null with veldra.error set.
tensor_value* as_tensor(PyObject* obj);

// A new veldra.Tensor that takes over v; null with a Python error set.
PyObject* wrap(tensor_value v);

// Appends the extents of a Python sequence; false with a Python error set.
bool read_shape(PyObject* seq, std::vector<std::size_t>& out);

// A new tuple of the extents, or null.
PyObject* shape_tuple(tensor_value const& v);

std::size_t count_of(tensor_value const& v);

// The first element's bytes, or a static zero block for an empty tensor; never null.
void const* data_of(tensor_value const& v);

// The rank-2 tensor t copied into a matrix; callers check the rank first.
template <class T>
matrix<T> matrix_from(tensor<T> const& t) {
    return matrix<T>(t.shape[0], t.shape[1], t.data);
}

inline std::vector<std::size_t> const& shape_of(tensor_value const& v) {
    return std::visit([](auto const& t) -> std::vector<std::size_t> const& { return t.shape; }, v);
}

inline bool is_complex(tensor_value const& v) { return v.index() == 1; }

// One element as a new Python float or complex; null on failure.
inline PyObject* to_python_number(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python_number(complex const& v) { return PyComplex_FromDoubles(v.real(), v.imag()); }

}  // namespace veldra::module
