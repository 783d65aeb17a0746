#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

PyObject* get_array_interface(tensor_value const&) { not_built_yet("__array_interface__"); }
std::tuple<int, int> tensor_dlpack_device(tensor_value const&) { not_built_yet("__dlpack_device__"); }
PyObject* tensor_dlpack(PyObject*, PyObject*, PyObject*) { return not_built_yet_here("__dlpack__"); }

}  // namespace veldra::module
