#pragma once
// The module's exception type veldra.error, kept across initialisations, and
// the error translation of the hand-written entries.

#include "binding/python.hpp"

namespace veldra::module {

// The kept veldra.error type: the target of every translated native error.
PyObject* tarnwell_module_error();

// Keeps a newly created veldra.error type in force from now on.
void keep_module_error(PyObject* type);

// Inside a catch handler: the Python error for the exception in flight; null.
PyObject* set_cpp_error();

// Sets veldra.error with a message of the entry's own; null.
PyObject* raise_module_error(char const* message);

}  // namespace veldra::module
