/*
 * Carries errors between C++ exceptions and Python's error indicator, and holds the string, tuple
 * and keyword helpers that binding code shares. Helpers that meet a failed Python call throw
 * error_already_set and leave the Python error in place; set_cpp_error, called from a wrapper's
 * catch block, later turns whatever was thrown into a Python error and a null result.
 */
#include <exception>
#include <new>
#include <string>

#include "binding/call_wrapper.hpp"

namespace tarnwell::binding {

char const* error_already_set::what() const noexcept { return "a Python error is already set"; }

void throw_error_already_set() { throw error_already_set(); }

// The wrappers catch this cast_error and raise TypeError, for example "expected 2 argument(s), got
// 3".
void throw_arity_error(std::size_t expected, Py_ssize_t given) {
    throw cast_error("expected " + std::to_string(expected) + " argument(s), got " + std::to_string(given));
}

namespace {

// Passing the length keeps text after an embedded null byte, where PyErr_SetString would stop. If
// the string can't be built, the error from that failure stands instead.
void set_whole_message(PyObject* type, std::string_view text) {
    PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (message == nullptr) return;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

}  // namespace

PyObject* set_cpp_error(PyObject* type) {
    // The forced unwind that ends a thread carries no C++ object: a handler of
    // abi::__forced_unwind binds its reference to the null pointer the runtime
    // hands over in its place. It is told apart instead by having no
    // exception_ptr (the runtime makes none for an exception C++ did not
    // throw), and goes on.
    if (std::current_exception() == nullptr) throw;
    // Rethrowing sorts the active exception by type, so this works only inside a handler. The
    // bad_alloc clause must precede std::exception, its base, or it would never be reached.
    try {
        throw;
    } catch (error_already_set const&) {
    } catch (std::bad_alloc const&) {
        PyErr_NoMemory();
    } catch (whole_message const& e) {
        set_whole_message(type, e.text());
    } catch (std::exception const& e) {
        PyErr_SetString(type, e.what());
    } catch (...) {
        PyErr_SetString(type, "internal error");
    }
    return nullptr;
}

std::string py_type_name(PyObject* obj) {
    PyObject* type = PyObject_Type(obj);
    if (type == nullptr) return "?";
    PyObject* name = PyObject_GetAttrString(type, "__name__");
    Py_DECREF(type);
    if (name == nullptr) return "?";
    Py_ssize_t size = 0;
    // text points into name, so it is copied into result before name is released.
    char const* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    std::string result = text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : "?";
    Py_DECREF(name);
    return result;
}

std::string as_utf8(PyObject* obj) {
    Py_ssize_t size = 0;
    char const* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) throw_error_already_set();
    return std::string(text, static_cast<std::size_t>(size));
}

PyObject* new_tuple(Py_ssize_t size) {
    PyObject* tuple = PyTuple_New(size);
    if (tuple == nullptr) throw_error_already_set();
    return tuple;
}

// PyTuple_SetItem takes over the reference to item. A null item means its conversion has already
// set a Python error; the tuple then still belongs to the caller.
void fill_tuple_item(PyObject* tuple, Py_ssize_t index, PyObject* item) {
    if (item == nullptr) throw_error_already_set();
    PyTuple_SetItem(tuple, index, item);
}

std::uint64_t& registration_epoch() {
    static std::uint64_t epoch = 0;
    return epoch;
}

bool build_kw_spec(kw_spec& spec, std::vector<parameter> const& parameters, char const* class_name) {
    std::uint64_t const epoch = registration_epoch();
    // Epoch 0 marks a spec not yet filled. A second fill in the same epoch is refused before
    // anything changes, so the first registration stays intact.
    if (spec.epoch != 0 && spec.epoch == epoch) {
        PyErr_Format(PyExc_SystemError,
                     "%s: a function registered with keyword arguments takes one registration per module", class_name);
        return false;
    }
    // The spec owns its default values, so the old ones are released before a new epoch refills
    // it.
    for (PyObject* value : spec.defaults) Py_XDECREF(value);
    spec.names.clear();
    spec.format.clear();
    spec.defaults.clear();
    spec.optional_begun = false;
    spec.epoch = epoch;
    for (parameter const& p : parameters) {
        spec.names.push_back(p.name);
        // The bar goes in once, before the first optional parameter: one required and two optional
        // ones give "O|OO:" followed by the class name.
        if (p.optional && !spec.optional_begun) {
            spec.format += '|';
            spec.optional_begun = true;
        }
        spec.format += 'O';
        spec.defaults.push_back(p.default_value);
    }
    // Python's keyword parser finds the end of the name list by this null entry.
    spec.names.push_back(nullptr);
    spec.format += ':';
    spec.format += class_name;
    return true;
}

}  // namespace tarnwell::binding
