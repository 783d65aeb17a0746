#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* module_full(PyObject*, PyObject*) { return not_built_yet_here("_full"); }
PyObject* module_eye(PyObject*, PyObject*) { return not_built_yet_here("_eye"); }
PyObject* module_arange(PyObject*, PyObject*) { return not_built_yet_here("_arange"); }
PyObject* module_linspace(PyObject*, PyObject*) { return not_built_yet_here("_linspace"); }

}  // namespace veldra::module
