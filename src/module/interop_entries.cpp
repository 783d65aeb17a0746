// asarray: Tensors, Python numbers and foreign arrays exposing NumPy's array
// interface (capsule form __array_struct__, dictionary form
// __array_interface__) become veldra.Tensor objects.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binding/class.hpp"
#include "binding/errors.hpp"
#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "module/strided_import.hpp"
#include "module/typestr.hpp"

namespace veldra::module {

namespace {

using detail::element_type;

// A strong reference released when the scope ends.
class owned {
public:
    explicit owned(PyObject* object) : object_(object) {}
    // A copy would release the same reference twice.
    owned(owned const&) = delete;
    owned& operator=(owned const&) = delete;
    // Accepts null, so a failed or absent lookup can be wrapped first and tested afterwards.
    ~owned() { Py_XDECREF(object_); }
    PyObject* get() const { return object_; }

private:
    PyObject* object_;
};

// The value none means that the caller gave no dtype, so the source decides between float64 and
// complex128.
enum class requested_dtype { none, float64, complex128 };

// NumPy's array-interface structure, read through the __array_struct__ capsule.
struct array_struct {
    int two;
    int nd;
    char typekind;
    int itemsize;
    int flags;
    std::intptr_t* shape;
    std::intptr_t* strides;
    void* data;
    PyObject* descr;
};

// The structure is filled in by foreign code and read here through a cast, so each field must sit
// at the exporter's offset. For example, typekind takes one byte at 8 and padding puts itemsize at
// 12.
static_assert(offsetof(array_struct, nd) == 4 && offsetof(array_struct, typekind) == 8 &&
              offsetof(array_struct, itemsize) == 12 && offsetof(array_struct, flags) == 16 &&
              offsetof(array_struct, shape) == 24 && offsetof(array_struct, strides) == 32 &&
              offsetof(array_struct, data) == 40 && offsetof(array_struct, descr) == 48);

// The data are in the host's byte order.
constexpr int array_struct_not_swapped = 0x200;

constexpr char const* unsupported_typestr =
    "asarray: unsupported typestr (bool, integers, float32/64 and complex64/128 are read)";
constexpr char const* complex_to_real =
    "asarray: refusing to cast a complex array to float64 (discards the imaginary part)";
constexpr char const* count_overflows = "asarray: the shape's element count overflows";
constexpr char const* null_address = "asarray: __array_interface__ gives a null data address";

// The product of the extents, or nothing when a partial product would pass
// 2^60 − 1; a zero extent makes every later partial product 0.
std::optional<std::size_t> element_count(std::vector<std::size_t> const& shape) {
    constexpr std::size_t limit = (std::size_t{1} << 60) - 1;
    std::size_t count = 1;
    for (std::size_t extent : shape) {
        // Dividing the limit tests the product without forming it. For extents 2^30 and 2^30,
        // limit / extent is 2^30 − 1, the count 2^30 exceeds it and the shape is refused. Order
        // matters: {0, 2^40, 2^40} gives 0, but {2^40, 2^40, 0} is refused before the zero is
        // seen.
        if (extent != 0 && count > limit / extent) return std::nullopt;
        count *= extent;
    }
    // An empty shape leaves the count at 1, the single element of a scalar.
    return count;
}

// C-ordered byte strides; computed without sign so that the huge extents of
// an empty array (nothing is read) cannot overflow.
std::vector<long> contiguous_strides(std::vector<std::size_t> const& shape, std::size_t element_size) {
    std::vector<long> strides(shape.size());
    std::size_t stride = element_size;
    // Walks from the last axis to the first, so each stride is the byte size of everything inside
    // it: shape {2, 3} with 8-byte elements gives strides {24, 8}.
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = static_cast<long>(stride);
        stride *= shape[k];
    }
    return strides;
}

// Whether the result is complex128; a complex source is never narrowed.
std::optional<bool> complex_target(element_type const& type, requested_dtype dtype) {
    bool const complex_source = type.kind == 'c';
    // Nothing here means a refused cast, not a real result; callers must test the optional before
    // reading the bool inside it.
    if (complex_source && dtype == requested_dtype::float64) return std::nullopt;
    return complex_source || dtype == requested_dtype::complex128;
}

PyObject* widened(tensor<double> const& t) {
    buffer<complex> values(t.data.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = complex(t.data[i], 0.0);
    return wrap(tensor<complex>(t.shape, std::move(values)));
}

PyObject* from_tensor(PyObject* obj, requested_dtype dtype) {
    tensor_value const* value = as_tensor(obj);
    if (value == nullptr) return nullptr;
    bool const complex_value = is_complex(*value);
    // With no dtype, or one that already matches, the same Tensor object comes back with a new
    // reference and no element is copied. What passes this test is either complex to float64,
    // refused below, or float64 to complex128, which is widened.
    if (dtype == requested_dtype::none || complex_value == (dtype == requested_dtype::complex128)) {
        Py_INCREF(obj);
        return obj;
    }
    if (complex_value)
        return raise_module_error("asarray: refusing to cast complex128 to float64 (discards the imaginary part)");
    return widened(std::get<tensor<double>>(*value));
}

PyObject* from_complex_number(PyObject* obj, requested_dtype dtype) {
    double const re = PyComplex_RealAsDouble(obj);
    double const im = PyComplex_ImagAsDouble(obj);
    if (PyErr_Occurred()) return nullptr;
    if (dtype == requested_dtype::float64) return raise_module_error(complex_to_real);
    // The empty shape with one value makes a rank-0 tensor.
    return wrap(tensor<complex>({}, buffer<complex>{complex(re, im)}));
}

PyObject* from_real_number(PyObject* obj, requested_dtype dtype) {
    double const x = PyFloat_AsDouble(obj);
    // A Python integer too large for a double raises OverflowError, which is passed on here.
    // Integers above 2^53 that do fit may be rounded.
    if (PyErr_Occurred()) return nullptr;
    if (dtype == requested_dtype::complex128) return wrap(tensor<complex>({}, buffer<complex>{complex(x, 0.0)}));
    return wrap(tensor<double>({}, buffer<double>{x}));
}

// The array-interface structure behind a capsule attribute, or null when the
// capsule cannot be read (not a capsule, a named one, a wrong version field,
// or a missing shape for a non-scalar); such capsules are skipped.
array_struct const* readable_struct(PyObject* capsule) {
    // The result points into memory that belongs to the exporter, so the caller must keep the
    // capsule alive while using it.
    auto const* s = static_cast<array_struct const*>(PyCapsule_GetPointer(capsule, nullptr));
    // PyCapsule_GetPointer leaves an error pending on failure. It is cleared because the caller
    // goes on to try the dictionary form.
    if (s == nullptr || s->two != 2) {
        PyErr_Clear();
        return nullptr;
    }
    if (s->nd >= 1 && s->shape == nullptr) return nullptr;
    return s;
}

std::string struct_typestr(array_struct const& s) {
    // Rebuilds the text form so that both interfaces share one parser. An 8-byte float gives "=f8"
    // with the not-swapped flag and ">f8" without it; one-byte elements have no byte order and get
    // '|'.
    char const order = s.itemsize == 1 ? '|' : (s.flags & array_struct_not_swapped) != 0 ? '=' : '>';
    return std::string{order, s.typekind} + std::to_string(s.itemsize);
}

PyObject* from_array_struct(array_struct const& s, requested_dtype dtype) {
    std::optional<element_type> const type = detail::parse_typestr(struct_typestr(s));
    if (!type) return raise_module_error(unsupported_typestr);
    std::vector<std::size_t> shape;
    std::vector<long> strides;
    // A rank of 0 leaves shape and strides empty, which describes one element.
    if (s.nd >= 1) {
        auto const rank = static_cast<std::size_t>(s.nd);
        // Converts signed extents to unsigned ones, so a negative extent turns into a huge value
        // that the INTPTR_MAX test below refuses.
        shape.assign(s.shape, s.shape + rank);
        if (s.strides != nullptr)
            strides.assign(s.strides, s.strides + rank);
        else
            strides = contiguous_strides(shape, type->size);
    }
    std::optional<bool> const to_complex = complex_target(*type, dtype);
    if (!to_complex) return raise_module_error(complex_to_real);
    // Extents of 2^63 and above are negative in the exporter's own signed type.
    for (std::size_t extent : shape)
        if (extent > std::size_t(INTPTR_MAX)) return raise_module_error(count_overflows);
    std::optional<std::size_t> const count = element_count(shape);
    if (!count) return raise_module_error(count_overflows);
    // An empty array may have a null address because it has no element to read; a scalar counts as
    // one and may not.
    if (s.data == nullptr && *count != 0) return raise_module_error(null_address);
    return tensor_from_elements(static_cast<unsigned char const*>(s.data), shape, strides, *count, *type, *to_complex);
}

// The byte strides of the dictionary form, or false with a Python error set.
bool read_strides(PyObject* value, std::size_t rank, std::vector<long>& strides) {
    Py_ssize_t const length = PySequence_Size(value);
    // An object without a length leaves its own error pending; it is dropped so that the length
    // message is the one reported.
    if (length < 0) PyErr_Clear();
    if (length < 0 || static_cast<std::size_t>(length) != rank) {
        raise_module_error("asarray: strides and shape differ in length");
        return false;
    }
    for (Py_ssize_t k = 0; k < length; ++k) {
        owned item(PySequence_GetItem(value, k));
        if (item.get() == nullptr) return false;
        Py_ssize_t const stride = PyLong_AsSsize_t(item.get());
        // -1 is both a valid stride and the failure value of PyLong_AsSsize_t, so only the pending
        // error tells them apart.
        if (PyErr_Occurred()) return false;
        strides.push_back(static_cast<long>(stride));
    }
    return true;
}

// A borrowed dictionary value made strong: reading the other entries may run
// Python code that changes the dictionary.
PyObject* strong_item(PyObject* dict, char const* key) {
    PyObject* value = PyDict_GetItemString(dict, key);
    Py_XINCREF(value);
    return value;
}

PyObject* from_interface_dict(PyObject* dict, requested_dtype dtype) {
    if (!PyDict_Check(dict)) return raise_module_error("asarray: __array_interface__ is not a dict");
    // All four values are made strong before any of them is interpreted. Only strides may be
    // missing; the test below demands the other three, and a tuple with at least one item for
    // data.
    owned strides_value(strong_item(dict, "strides"));
    owned typestr_value(strong_item(dict, "typestr"));
    owned shape_value(strong_item(dict, "shape"));
    owned data_value(strong_item(dict, "data"));
    if (typestr_value.get() == nullptr || shape_value.get() == nullptr || data_value.get() == nullptr ||
        !PyTuple_Check(data_value.get()) || PyTuple_Size(data_value.get()) < 1)
        return raise_module_error("asarray: malformed __array_interface__");

    std::optional<element_type> const type = detail::parse_typestr(tarnwell::binding::as_utf8(typestr_value.get()));
    if (!type) return raise_module_error(unsupported_typestr);
    // The cast is judged from the type alone, so a refused one is reported before the shape is
    // read.
    std::optional<bool> const to_complex = complex_target(*type, dtype);
    if (!to_complex) return raise_module_error(complex_to_real);

    std::vector<std::size_t> shape;
    if (!read_shape(shape_value.get(), shape)) return nullptr;
    std::optional<std::size_t> const count = element_count(shape);
    if (!count) return raise_module_error(count_overflows);

    std::vector<long> strides;
    // A missing entry and None both mean C order without gaps.
    if (strides_value.get() == nullptr || strides_value.get() == Py_None)
        strides = contiguous_strides(shape, type->size);
    else if (!read_strides(strides_value.get(), shape.size(), strides))
        return nullptr;

    // The first tuple item is the address and further items are not looked at. The item is
    // borrowed, and data_value keeps its tuple alive.
    void* address = PyLong_AsVoidPtr(PyTuple_GetItem(data_value.get(), 0));
    // A null result can be a genuine address of 0, so failure is recognised by the pending error.
    if (PyErr_Occurred()) return nullptr;
    if (address == nullptr && *count != 0) return raise_module_error(null_address);
    return tensor_from_elements(static_cast<unsigned char const*>(address), shape, strides, *count, *type, *to_complex);
}

// An attribute, or null: with no error pending when the object simply lacks
// it, with the exporter's own error pending when looking it up failed.
PyObject* optional_attribute(PyObject* obj, char const* name) {
    PyObject* value = PyObject_GetAttrString(obj, name);
    // Only AttributeError counts as absence. Other errors stay pending, so callers must check
    // PyErr_Occurred after a null result.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return value;
}

PyObject* from_foreign_array(PyObject* obj, requested_dtype dtype) {
    {
        // The capsule form is tried first, and the capsule is held until from_array_struct has
        // returned. An unreadable capsule falls through to the dictionary, but once it is readable
        // its errors, such as an unsupported type, are final. The inner scope releases the capsule
        // before the dictionary is fetched.
        owned capsule(optional_attribute(obj, "__array_struct__"));
        if (capsule.get() == nullptr && PyErr_Occurred()) return nullptr;
        if (capsule.get() != nullptr)
            if (array_struct const* s = readable_struct(capsule.get())) return from_array_struct(*s, dtype);
    }
    owned dict(optional_attribute(obj, "__array_interface__"));
    if (dict.get() == nullptr) {
        if (PyErr_Occurred()) return nullptr;
        return raise_module_error("asarray: object exposes no __array_interface__");
    }
    return from_interface_dict(dict.get(), dtype);
}

// Two kinds of absence are kept apart: a null text gives requested_dtype::none, while an unknown
// name gives an empty optional, which the caller reports as an error.
std::optional<requested_dtype> parse_dtype(char const* text) {
    if (text == nullptr) return requested_dtype::none;
    if (std::strcmp(text, "float64") == 0) return requested_dtype::float64;
    if (std::strcmp(text, "complex128") == 0) return requested_dtype::complex128;
    return std::nullopt;
}

}  // namespace

PyObject* module_asarray(PyObject*, PyObject* args, PyObject* kwargs) {
    static char const* keywords[] = {"obj", "dtype", nullptr};
    PyObject* obj = nullptr;
    char const* dtype_text = nullptr;
    // The z format lets dtype be None as well as a string; None arrives as a null pointer, just
    // like an omitted argument.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|z", const_cast<char**>(keywords), &obj, &dtype_text))
        return nullptr;
    std::optional<requested_dtype> const dtype = parse_dtype(dtype_text);
    if (!dtype) return raise_module_error("asarray: dtype must be 'float64' or 'complex128'");
    try {
        if (tarnwell::binding::is_instance<tensor_value>(obj)) return from_tensor(obj, *dtype);
        // The exact checks send subclasses of complex and float, NumPy's scalars among them, to
        // the foreign-array path. Integers are tested with subclasses included, so True becomes
        // 1.0.
        if (PyComplex_CheckExact(obj)) return from_complex_number(obj, *dtype);
        if (PyFloat_CheckExact(obj) || PyLong_Check(obj)) return from_real_number(obj, *dtype);
        return from_foreign_array(obj, *dtype);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
