#pragma once
// The framework's two exception classes and the translation of a native
// exception into a Python error.

#include <stdexcept>
#include <string>

#include "binding/python.hpp"

namespace tarnwell::binding {

// An argument that cannot be converted; raised in Python as TypeError.
struct cast_error : std::runtime_error {
    explicit cast_error(std::string const& message) : std::runtime_error(message) {}
};

// A Python call failed and its error is pending; translation leaves it in place.
struct error_already_set : std::exception {
    char const* what() const noexcept override;
};

// Called inside a catch handler: sets the Python error for the exception in
// flight (`type` for library errors) and returns null.
PyObject* set_cpp_error(PyObject* type);

// The __name__ of the object's type, or "?".
std::string py_type_name(PyObject* obj);

// The UTF-8 text of a str; error_already_set when it cannot be encoded.
std::string as_utf8(PyObject* obj);

// Out-of-line failure parts: allocate the exception and throw.
[[noreturn]] void throw_error_already_set();

}  // namespace tarnwell::binding
