#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* module_negate(PyObject*, PyObject*) { return not_built_yet_here("_negate"); }
PyObject* module_equal(PyObject*, PyObject*) { return not_built_yet_here("_equal"); }
PyObject* module_unary(PyObject*, PyObject*) { return not_built_yet_here("_unary"); }

}  // namespace veldra::module
