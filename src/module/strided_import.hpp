#pragma once
// The copy of a foreign array into a new contiguous veldra.Tensor, whatever its
// strides, element type and byte order.

#include <cstddef>
#include <vector>

#include "binding/python.hpp"
#include "module/typestr.hpp"

namespace veldra::module {

// A new veldra.Tensor (complex128 when `to_complex`, else float64) holding
// the `count` elements at data + Σ index[k]·strides[k] in row-major order of
// `shape`; null with a Python error set. The caller guarantees that count is
// the product of the shape, that shape and strides have equal lengths and
// that every addressed element is readable. The lock is released for large
// copies that need no byte swapping.
PyObject* tensor_from_elements(unsigned char const* data, std::vector<std::size_t> const& shape,
                               std::vector<long> const& strides, std::size_t count,
                               veldra::detail::element_type const& type, bool to_complex);

}  // namespace veldra::module
