/*
 * Chooses a conversion at compile time from the native type, through specializations of one
 * template. Argument conversions check the Python type before reading the value and report a
 * mismatch as cast_error, while a failure whose Python error should survive travels as
 * error_already_set. Some specializations offer one direction only, so using such a type the other
 * way doesn't compile. Tuple results convert their elements through the same casters.
 */
#pragma once
// Stateless conversions between Python objects and native values. The argument
// side is `load` (Python -> native), the result side `to_python` (native ->
// new reference). A value type bound as a class (class.hpp) is converted by
// the primary template: unwrapped by reference, wrapped by move.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "binding/errors.hpp"

namespace tarnwell::binding {

template <class T>
T& class_unwrap(PyObject* obj);
template <class T>
PyObject* wrap_value(T&& value);

namespace flags {
// These are bit positions in CPython's type flags. Subclasses inherit them, so a bool passes the
// int check and loads as 0 or 1.
constexpr unsigned long int_subclass = 1UL << 24;
constexpr unsigned long str_subclass = 1UL << 28;
}  // namespace flags

inline bool has_type_flag(PyObject* obj, unsigned long flag) {
    PyTypeObject* type = Py_TYPE(obj);
    return (PyType_GetFlags(type) & flag) != 0;
}

// The unused second parameter leaves room for specializations selected by a condition on T. Since
// to_python takes an rvalue, a result has to be a temporary or be moved in.
template <class T, class = void>
struct caster {
    static std::reference_wrapper<T> load(PyObject* obj) { return std::ref(class_unwrap<T>(obj)); }
    static PyObject* to_python(T&& value) { return wrap_value<T>(std::move(value)); }
};

template <>
struct caster<int> {
    static int load(PyObject* obj) {
        if (!has_type_flag(obj, flags::int_subclass)) throw cast_error("expected int, got " + py_type_name(obj));
        long long const v = PyLong_AsLongLong(obj);
        // -1 is both a valid value and the error marker, so only a pending Python error tells them
        // apart. That error is cleared because cast_error replaces it with a TypeError.
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            throw cast_error("int out of range");
        }
        // A value such as 3000000000 fits in long long but not in int, and without this check the
        // cast would silently change it.
        if (v < -2147483648LL || v > 2147483647LL) throw cast_error("int out of range");
        return static_cast<int>(v);
    }
    static PyObject* to_python(int value) { return PyLong_FromLongLong(value); }
};

template <>
struct caster<std::size_t> {
    static std::size_t load(PyObject* obj) {
        if (!has_type_flag(obj, flags::int_subclass)) throw cast_error("expected int, got " + py_type_name(obj));
        unsigned long long const v = PyLong_AsUnsignedLongLong(obj);
        // Negative ints fail in the conversion and end up here, so -1 is reported as out of range
        // instead of wrapping to a huge count. The largest 64-bit value is legitimate and passes,
        // as no error is pending.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            throw cast_error("int out of range");
        }
        return static_cast<std::size_t>(v);
    }
    static PyObject* to_python(std::size_t value) { return PyLong_FromUnsignedLongLong(value); }
};

template <>
struct caster<std::string> {
    static std::string load(PyObject* obj) {
        if (!has_type_flag(obj, flags::str_subclass)) throw cast_error("expected str, got " + py_type_name(obj));
        return as_utf8(obj);
    }
    static PyObject* to_python(std::string const& value) {
        return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
    }
};

template <>
struct caster<bool> {
    static PyObject* to_python(bool value) { return PyBool_FromLong(value); }
};

template <>
struct caster<PyObject*> {
    // The argument is passed through as a borrowed reference; a function that keeps it must take
    // its own.
    static PyObject* load(PyObject* obj) { return obj; }
    // Ownership of value passes to the caller, so the native function must return a new reference.
    // Null signals that it failed with a Python error set.
    static PyObject* to_python(PyObject* value) {
        if (value == nullptr) throw_error_already_set();
        return value;
    }
};

template <>
struct caster<std::optional<PyObject*>> {
    // None becomes an empty optional, so the native function sees "not given" without comparing
    // against Py_None itself.
    static std::optional<PyObject*> load(PyObject* obj) {
        if (obj == Py_None) return std::nullopt;
        return obj;
    }
};

void fill_tuple_item(PyObject* tuple, Py_ssize_t index, PyObject* item);
PyObject* new_tuple(Py_ssize_t size);

template <class... Ts>
struct caster<std::tuple<Ts...>> {
    // Builds a tuple of fixed size and fills it from left to right; each element conversion must
    // yield a new reference, which the tuple then owns.
    static PyObject* to_python(std::tuple<Ts...>&& value) {
        PyObject* tuple = new_tuple(sizeof...(Ts));
        try {
            fill(tuple, std::move(value), std::index_sequence_for<Ts...>{});
        } catch (...) {
            // If the second of three elements fails, the first is already owned by the tuple and
            // the other slots are null, so dropping the tuple releases everything built so far.
            Py_DECREF(tuple);
            throw;
        }
        return tuple;
    }

private:
    template <std::size_t... I>
    static void fill(PyObject* tuple, std::tuple<Ts...>&& value, std::index_sequence<I...>) {
        (fill_tuple_item(tuple, I, caster<Ts>::to_python(std::move(std::get<I>(value)))), ...);
    }
};

}  // namespace tarnwell::binding
