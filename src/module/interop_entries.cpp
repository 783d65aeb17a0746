#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* module_asarray(PyObject*, PyObject*, PyObject*) { return not_built_yet_here("asarray"); }

}  // namespace veldra::module
