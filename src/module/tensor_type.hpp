#pragma once
// The veldra.Tensor class: constructor body, attribute getters and tolist,
// bound into the class by the registration function.

#include <optional>
#include <string>

#include "module/tensor_value.hpp"

namespace veldra::module {

tensor_value tensor_factory(PyObject* data, std::optional<PyObject*> shape, std::string dtype);

PyObject* get_shape(tensor_value const& v);
std::size_t get_ndim(tensor_value const& v);
std::size_t get_size(tensor_value const& v);
std::string get_dtype(tensor_value const& v);

PyObject* tensor_tolist(PyObject* self, PyObject*);

}  // namespace veldra::module
