/*
 * Creates new tensors from Python numbers: filled, identity, stepped and evenly spaced ones.
 * Arguments are parsed and range-checked while still signed, then handed to the constructors in
 * veldra, and wrap turns the result into a Python object. Where the dtype can be chosen, a
 * truth-valued argument selects complex over double. C++ exceptions from the construction end in
 * set_cpp_error.
 */
#include <utility>
#include <vector>

#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "ops/constructors.hpp"

namespace veldra::module {

namespace {

// The value of _full as a complex number: the real part, then the imaginary
// part (0 for a number that is not complex); false with a Python error set.
bool read_complex(PyObject* value, complex& out) {
    double const re = PyComplex_RealAsDouble(value);
    // The error indicator is tested after each conversion, since the returned number alone cannot
    // tell failure from a genuine -1.0.
    if (PyErr_Occurred()) return false;
    double const im = PyComplex_ImagAsDouble(value);
    if (PyErr_Occurred()) return false;
    out = complex(re, im);
    return true;
}

}  // namespace

PyObject* module_full(PyObject*, PyObject* args) {
    PyObject* shape_arg;
    PyObject* value;
    int as_complex;
    if (!PyArg_ParseTuple(args, "OOp", &shape_arg, &value, &as_complex)) return nullptr;
    try {
        std::vector<std::size_t> shape;
        // The shape is read before the value, so when both are bad the shape's error is the one
        // reported.
        if (!read_shape(shape_arg, shape)) return nullptr;
        if (as_complex) {
            complex z;
            if (!read_complex(value, z)) return nullptr;
            return wrap(veldra::full(std::move(shape), z));
        }
        double const x = PyFloat_AsDouble(value);
        // PyFloat_AsDouble returns -1.0 on failure, which is also a legal fill value; only a
        // pending error tells them apart, and the cheap comparison skips that query for other
        // values.
        if (x == -1.0 && PyErr_Occurred()) return nullptr;
        return wrap(veldra::full(std::move(shape), x));
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_eye(PyObject*, PyObject* args) {
    Py_ssize_t n;
    int as_complex;
    if (!PyArg_ParseTuple(args, "np", &n, &as_complex)) return nullptr;
    // Must precede the cast below: -1 as std::size_t would be 2^64 − 1 on a 64-bit platform.
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
        return nullptr;
    }
    try {
        auto const size = static_cast<std::size_t>(n);
        if (as_complex) return wrap(veldra::eye<complex>(size));
        return wrap(veldra::eye<double>(size));
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_arange(PyObject*, PyObject* args) {
    double start, stop, step;
    if (!PyArg_ParseTuple(args, "ddd", &start, &stop, &step)) return nullptr;
    try {
        return wrap(veldra::arange(start, stop, step));
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_linspace(PyObject*, PyObject* args) {
    double start, stop;
    Py_ssize_t num;
    if (!PyArg_ParseTuple(args, "ddn", &start, &stop, &num)) return nullptr;
    if (num < 0) {
        PyErr_SetString(PyExc_ValueError, "linspace: the number of samples must be non-negative");
        return nullptr;
    }
    try {
        return wrap(veldra::linspace(start, stop, static_cast<std::size_t>(num)));
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
