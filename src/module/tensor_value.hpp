#pragma once
// What a veldra.Tensor holds and the helpers through which every Python entry
// reaches tensors: unwrap an argument, wrap a result, read a shape, copy a
// matrix out.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <variant>
#include <vector>

#include "binding/python.hpp"
#include "core/complex_arithmetic.hpp"
#include "core/tensor.hpp"
#include "parallel/parallel_for.hpp"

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

// Elements per block of parallel_copy.
inline constexpr std::size_t copy_block = 32768;

// A copy of data in parallel blocks: for a large operand the cost is the
// first touch of fresh pages, which spreads over cores.
template <class T>
buffer<T> parallel_copy(buffer<T> const& data) {
    std::size_t const count = data.size();
    buffer<T> copy(count);
    T const* const from = data.data();
    T* const to = copy.data();
    detail::parallel_for(detail::blocks_of(count, copy_block), copy_block, [&](std::size_t b) {
        std::size_t const begin = b * copy_block;
        std::copy(from + begin, from + std::min(count, begin + copy_block), to + begin);
    });
    return copy;
}

// The rank-2 tensor t copied into a matrix by parallel_copy; callers check
// the rank first.
template <class T>
matrix<T> matrix_from(tensor<T> const& t) {
    return matrix<T>(t.shape[0], t.shape[1], parallel_copy(t.data));
}

inline std::vector<std::size_t> const& shape_of(tensor_value const& v) {
    return std::visit([](auto const& t) -> std::vector<std::size_t> const& { return t.shape; }, v);
}

inline bool is_complex(tensor_value const& v) { return v.index() == 1; }

// One element as a new Python float or complex; null on failure.
inline PyObject* to_python_number(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_python_number(complex const& v) { return PyComplex_FromDoubles(v.real(), v.imag()); }

}  // namespace veldra::module
