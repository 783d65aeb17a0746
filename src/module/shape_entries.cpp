/*
 * Gives a tensor a new shape or copies a strided selection out of it. Python sequences are first
 * read into native vectors, a selection is then checked against the tensor's shape, and only after
 * that does std::visit run the typed operation and wrap its result. Bad arguments return null with
 * a Python error set, and C++ exceptions are translated by set_cpp_error.
 */
#include <utility>
#include <variant>
#include <vector>

#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "ops/reshape.hpp"

namespace veldra::module {

namespace {

// Fills out with the integers of a Python sequence; false with the
// interpreter's error set (OverflowError beyond the signed 64-bit range).
bool read_integers(PyObject* seq, std::vector<long>& out) {
    Py_ssize_t const n = PySequence_Size(seq);
    if (n < 0) return false;
    out.assign(static_cast<std::size_t>(n), 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(seq, i);
        if (item == nullptr) return false;
        Py_ssize_t const v = PyNumber_AsSsize_t(item, PyExc_OverflowError);
        Py_DECREF(item);
        // -1 is also a valid value, for example a backward step, so only a pending error marks a
        // failure.
        if (v == -1 && PyErr_Occurred()) return false;
        out[static_cast<std::size_t>(i)] = v;
    }
    return true;
}

// The four lists of _take, one entry per axis each.
struct take_lists {
    std::vector<long> starts, steps, counts, keep;
};

// Indexes all four lists by the length of starts, so the caller must have checked that they are
// equally long. Starts {1, 0}, steps {1, 2}, counts {1, 2} and keep {0, 1} become {1, 1, 1, false}
// and {0, 2, 2, true}.
std::vector<axis_range> ranges_of(take_lists const& lists) {
    std::vector<axis_range> ranges(lists.starts.size());
    for (std::size_t k = 0; k < ranges.size(); ++k)
        ranges[k] = {lists.starts[k], lists.steps[k], lists.counts[k], lists.keep[k] != 0};
    return ranges;
}

bool any_range_leaves(std::vector<axis_range> const& ranges, std::vector<std::size_t> const& shape) {
    for (std::size_t k = 0; k < ranges.size(); ++k)
        if (detail::range_leaves_axis(ranges[k], shape[k])) return true;
    return false;
}

// Also false for no ranges at all, so taking from a rank-0 tensor gives a number.
bool keeps_an_axis(std::vector<axis_range> const& ranges) {
    for (axis_range const& r : ranges)
        if (r.keep) return true;
    return false;
}

}  // namespace

PyObject* module_reshape(PyObject*, PyObject* args) {
    PyObject* source;
    PyObject* shape_arg;
    if (!PyArg_ParseTuple(args, "OO", &source, &shape_arg)) return nullptr;
    tensor_value const* a = as_tensor(source);
    if (a == nullptr) return nullptr;
    try {
        std::vector<std::size_t> shape;
        if (!read_shape(shape_arg, shape)) return nullptr;
        // The visitor runs once, for the alternative held, so shape can be moved from.
        return std::visit([&](auto const& t) { return wrap(veldra::reshape(t, std::move(shape))); }, *a);
    } catch (...) {
        return set_cpp_error();
    }
}

PyObject* module_take(PyObject*, PyObject* args) {
    PyObject* source;
    PyObject* lists_in[4];
    if (!PyArg_ParseTuple(args, "OOOOO", &source, &lists_in[0], &lists_in[1], &lists_in[2], &lists_in[3]))
        return nullptr;
    tensor_value const* t = as_tensor(source);
    if (t == nullptr) return nullptr;
    try {
        take_lists lists;
        // Same order as the arguments in lists_in, which are matched by position.
        std::vector<long>* targets[4] = {&lists.starts, &lists.steps, &lists.counts, &lists.keep};
        for (int i = 0; i < 4; ++i)
            if (!read_integers(lists_in[i], *targets[i])) return nullptr;
        std::vector<std::size_t> const& shape = shape_of(*t);
        // ranges_of and any_range_leaves index without bounds checks and rely on this test.
        for (std::vector<long>* list : targets)
            if (list->size() != shape.size()) return raise_module_error("_take: one range per axis");
        std::vector<axis_range> const ranges = ranges_of(lists);
        if (any_range_leaves(ranges, shape)) {
            PyErr_SetString(PyExc_IndexError, "_take: a range leaves its axis");
            return nullptr;
        }
        return std::visit(
            [&](auto const& source_tensor) -> PyObject* {
                auto taken = veldra::take(source_tensor, ranges);
                // With no kept axis the one selected element is returned as a number.
                if (!keeps_an_axis(ranges)) return to_python_number(taken.data[0]);
                return wrap(std::move(taken));
            },
            *t);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
