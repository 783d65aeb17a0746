#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* module_binary(PyObject*, PyObject*) { return not_built_yet_here("_binary"); }
PyObject* module_reduce(PyObject*, PyObject*) { return not_built_yet_here("_reduce"); }

}  // namespace veldra::module
