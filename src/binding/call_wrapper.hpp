#pragma once
// The frames that turn native functions into Python callables: module
// functions (call_wrapper), methods of the bound class (call_method) and its
// read-only attributes (property_getter). Each checks the argument count,
// converts the arguments last to first, calls, converts the result, and
// translates exceptions: cast_error -> TypeError, everything else through
// set_cpp_error with the module's error type.

#include <string>

#include "binding/class.hpp"

namespace tarnwell::binding {

[[noreturn]] void throw_arity_error(std::size_t expected, Py_ssize_t given);

inline PyObject* report_as_type_error(cast_error const& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
    return nullptr;
}

template <error_type_accessor Err, auto F>
PyObject* call_wrapper(PyObject*, PyObject* args) {
    constexpr std::size_t n = function_traits<decltype(F)>::arity;
    try {
        Py_ssize_t const given = PyTuple_Size(args);
        if (given != static_cast<Py_ssize_t>(n)) throw_arity_error(n, given);
        PyObject* items[n + 1] = {};
        for (std::size_t i = 0; i < n; ++i) items[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
        return call_to_python<F>(items);
    } catch (cast_error const& e) {
        return report_as_type_error(e);
    } catch (...) {
        return set_cpp_error(Err());
    }
}

template <class T, error_type_accessor Err, auto F>
PyObject* call_method(PyObject* self, PyObject* args) {
    constexpr std::size_t n = function_traits<decltype(F)>::arity - 1;
    try {
        Py_ssize_t const given = PyTuple_Size(args);
        if (given != static_cast<Py_ssize_t>(n)) throw_arity_error(n, given);
        using result = typename function_traits<decltype(F)>::result;
        return caster<std::remove_cv_t<result>>::to_python(F(class_unwrap<T>(self)));
    } catch (cast_error const& e) {
        return report_as_type_error(e);
    } catch (...) {
        return set_cpp_error(Err());
    }
}

template <class T, error_type_accessor Err, auto Get>
PyObject* property_getter(PyObject* self, void*) {
    try {
        using result = typename function_traits<decltype(Get)>::result;
        return caster<std::remove_cv_t<result>>::to_python(Get(class_unwrap<T>(self)));
    } catch (cast_error const& e) {
        return report_as_type_error(e);
    } catch (...) {
        return set_cpp_error(Err());
    }
}

}  // namespace tarnwell::binding
