#pragma once
// Entries whose computation is not part of this build yet raise
// NotImplementedError naming themselves.

#include "binding/errors.hpp"

namespace veldra::module {

[[noreturn]] inline void not_built_yet(char const* entry) {
    PyErr_SetString(PyExc_NotImplementedError, entry);
    throw tarnwell::binding::error_already_set();
}

inline PyObject* not_built_yet_here(char const* entry) {
    PyErr_SetString(PyExc_NotImplementedError, entry);
    return nullptr;
}

}  // namespace veldra::module
