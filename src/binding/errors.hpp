#pragma once
// The framework's two exception classes and the translation of a native
// exception into a Python error.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The whole text of a message that may hold NUL bytes (it quotes a caller's
// string), where what() ends at the first one. An exception class that mixes
// this in reaches Python with all of its message.
class whole_message {
public:
    explicit whole_message(std::string const& text) : text_(std::make_shared<std::string const>(text)) {}
    std::string_view text() const noexcept { return *text_; }

private:
    std::shared_ptr<std::string const> text_;  // shared: copying an exception never throws
};

// A standard exception class Base carrying its whole message.
template <class Base>
struct with_whole_message : Base, whole_message {
    explicit with_whole_message(std::string const& message) : Base(message), whole_message(message) {}
};

// Called inside a catch handler: sets the Python error for the exception in
// flight (`type` for library errors) and returns null. The forced unwind
// that ends a thread at interpreter exit, like any exception C++ did not
// throw, is not translated: it is rethrown.
PyObject* set_cpp_error(PyObject* type);

// The __name__ of the object's type, or "?".
std::string py_type_name(PyObject* obj);

// The UTF-8 text of a str; error_already_set when it cannot be encoded.
std::string as_utf8(PyObject* obj);

// Out-of-line failure parts: allocate the exception and throw.
[[noreturn]] void throw_error_already_set();

}  // namespace tarnwell::binding
