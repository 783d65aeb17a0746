/*
 * Keeps one process-wide exception type and reads it afresh for each error, so keep_module_error
 * must run first and a later type takes over at once.
 */
#include "module/module_error.hpp"

#include "binding/errors.hpp"

namespace veldra::module {

namespace {

PyObject* kept_error_type = nullptr;

}  // namespace

PyObject* tarnwell_module_error() { return kept_error_type; }

void keep_module_error(PyObject* type) { kept_error_type = type; }

PyObject* set_cpp_error() { return tarnwell::binding::set_cpp_error(kept_error_type); }

PyObject* raise_module_error(char const* message) {
    PyErr_SetString(kept_error_type, message);
    return nullptr;
}

}  // namespace veldra::module
