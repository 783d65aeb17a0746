#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

tensor_value solve(tensor_value const&, tensor_value const&) { not_built_yet("solve"); }
tensor_value inverse(tensor_value const&) { not_built_yet("inverse"); }
PyObject* module_determinant(PyObject*, PyObject*) { return not_built_yet_here("determinant"); }
PyObject* module_slogdet(PyObject*, PyObject*) { return not_built_yet_here("slogdet"); }

}  // namespace veldra::module
