#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* module_take(PyObject*, PyObject*) { return not_built_yet_here("_take"); }
PyObject* module_reshape(PyObject*, PyObject*) { return not_built_yet_here("_reshape"); }

}  // namespace veldra::module
