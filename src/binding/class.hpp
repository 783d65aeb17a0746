#pragma once
// One native value type T bound as a Python heap type: the object layout, the
// process-wide type and its tables, the constructor's keyword table, and the
// builder that registration uses. Objects hold an owned heap T, set once.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/caster.hpp"
#include "binding/errors.hpp"

namespace tarnwell::binding {

using error_type_accessor = PyObject* (*)();

template <class T>
struct class_object {
    PyObject header;
    T* value;
};

template <class T>
char const*& class_name() {
    static char const* name = "?";
    return name;
}

template <class T>
PyTypeObject*& class_type() {
    static PyTypeObject* type = nullptr;
    return type;
}

template <class T>
std::vector<PyMethodDef>& class_methods() {
    static std::vector<PyMethodDef> methods;
    return methods;
}

template <class T>
std::vector<PyGetSetDef>& class_getsets() {
    static std::vector<PyGetSetDef> getsets;
    return getsets;
}

std::uint64_t& registration_epoch();

template <class T>
class_object<T>* object_of(PyObject* obj) {
    return reinterpret_cast<class_object<T>*>(obj);
}

template <class T>
bool is_instance(PyObject* obj) {
    PyTypeObject* type = class_type<T>();
    return type != nullptr && (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type));
}

template <class T>
T& class_unwrap(PyObject* obj) {
    if (!is_instance<T>(obj)) throw cast_error(std::string("expected a ") + class_name<T>());
    T* value = object_of<T>(obj)->value;
    if (value == nullptr) throw cast_error(std::string("uninitialized ") + class_name<T>());
    return *value;
}

// A new instance that takes over `value`; null with a Python error set. The
// value is consumed on every path.
template <class T>
PyObject* wrap_value(T&& value) {
    PyTypeObject* type = class_type<T>();
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "wrapped type not registered");
        return nullptr;
    }
    PyObject* obj = PyType_GenericAlloc(type, 0);
    if (obj == nullptr) return nullptr;
    T* held = new (std::nothrow) T(std::move(value));
    if (held == nullptr) {
        Py_DECREF(obj);
        return PyErr_NoMemory();
    }
    object_of<T>(obj)->value = held;
    return obj;
}

template <class T>
void class_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete object_of<T>(self)->value;
    PyObject_Free(self);
    Py_DECREF(type);
}

// One constructor parameter: its keyword and, for an optional one, an owned
// default (null when the default could not be made; the constructor then
// reports the interpreter's out-of-memory error).
struct parameter {
    char const* name;
    bool optional = false;
    PyObject* default_value = nullptr;
};

struct kw_spec {
    std::vector<char const*> names;
    std::string format;
    std::vector<PyObject*> defaults;
    bool optional_begun = false;
    std::uint64_t epoch = 0;
};

template <auto Factory>
kw_spec& kw_spec_for() {
    static kw_spec spec;
    return spec;
}

// Fills the keyword table for this registration epoch; false with SystemError
// when it was already built in this epoch.
bool build_kw_spec(kw_spec& spec, std::vector<parameter> const& parameters, char const* class_name);

template <class>
struct function_traits;

template <class R, class... Args>
struct function_traits<R (*)(Args...)> {
    using result = R;
    using arguments = std::tuple<Args...>;
    static constexpr std::size_t arity = sizeof...(Args);
};

template <class P>
using caster_of = caster<std::remove_cv_t<std::remove_reference_t<P>>>;

template <class P>
using loaded_t = decltype(caster_of<P>::load(nullptr));

// Converts items[0..N) for the parameters Args, the last parameter first, and
// calls f with them.
template <auto F, class... Args, std::size_t... I>
decltype(auto) call_converted(PyObject* const* items, std::tuple<Args...>*, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(Args);
    std::tuple<std::optional<loaded_t<Args>>...> loaded;
    ((std::get<n - 1 - I>(loaded).emplace(
         caster_of<std::tuple_element_t<n - 1 - I, std::tuple<Args...>>>::load(items[n - 1 - I]))),
     ...);
    return F(std::move(*std::get<I>(loaded))...);
}

template <auto F>
decltype(auto) call_with_items(PyObject* const* items) {
    using traits = function_traits<decltype(F)>;
    return call_converted<F>(items, static_cast<typename traits::arguments*>(nullptr),
                             std::make_index_sequence<traits::arity>{});
}

// The result of f as a new reference (None for no result).
template <auto F>
PyObject* call_to_python(PyObject* const* items) {
    using result = typename function_traits<decltype(F)>::result;
    if constexpr (std::is_void_v<result>) {
        call_with_items<F>(items);
        Py_RETURN_NONE;
    } else {
        return caster<std::remove_cv_t<result>>::to_python(call_with_items<F>(items));
    }
}

template <auto Factory, std::size_t... I>
bool parse_constructor_arguments(PyObject* args, PyObject* kwargs, kw_spec& spec, PyObject** out,
                                 std::index_sequence<I...>) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, spec.format.c_str(), const_cast<char**>(spec.names.data()),
                                       &out[I]...) != 0;
}

// An object's value is set once and never replaced.
template <class T>
int refuse_reinitialization() {
    PyErr_Format(PyExc_TypeError, "%s cannot be re-initialized", class_name<T>());
    return -1;
}

template <class T, error_type_accessor Err, auto Factory>
int class_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    constexpr std::size_t n = function_traits<decltype(Factory)>::arity;
    if (object_of<T>(self)->value != nullptr) return refuse_reinitialization<T>();
    kw_spec& spec = kw_spec_for<Factory>();
    PyObject* objects[n] = {};
    if (!parse_constructor_arguments<Factory>(args, kwargs, spec, objects, std::make_index_sequence<n>{})) return -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (objects[i] == nullptr) objects[i] = spec.defaults[i];
        if (objects[i] == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
    }
    try {
        T value = call_with_items<Factory>(objects);
        // The factory runs Python code (an element's __float__, say), which may
        // have initialised this very object meanwhile: that value stays.
        if (object_of<T>(self)->value != nullptr) return refuse_reinitialization<T>();
        object_of<T>(self)->value = new T(std::move(value));
        return 0;
    } catch (cast_error const& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (...) {
        set_cpp_error(Err());
    }
    return -1;
}

// The builder of one bound class during registration. Every operation is
// skipped once the type exists; finish() runs from the destructor too, so the
// type is completed (or re-added) even when registration throws.
template <class T, error_type_accessor Err>
class class_ {
public:
    class_(PyObject* module, char const* full_name) : module_(module) {
        if (class_type<T>() != nullptr) return;
        class_name<T>() = full_name;
        class_methods<T>().clear();
        class_getsets<T>().clear();
    }
    class_(class_ const&) = delete;
    class_& operator=(class_ const&) = delete;
    ~class_() { finish(); }

    template <auto Factory>
    class_& constructor(std::vector<parameter> const& parameters) {
        if (class_type<T>() != nullptr) return *this;
        if (build_kw_spec(kw_spec_for<Factory>(), parameters, class_name<T>())) init_ = &class_init<T, Err, Factory>;
        return *this;
    }

    class_& method(char const* name, PyCFunction function, int flags, char const* doc) {
        if (class_type<T>() == nullptr) class_methods<T>().push_back({name, function, flags, doc});
        return *this;
    }

    class_& attribute(char const* name, getter get, char const* doc) {
        if (class_type<T>() == nullptr) class_getsets<T>().push_back({name, get, nullptr, doc, nullptr});
        return *this;
    }

    void finish();

private:
    PyObject* module_;
    initproc init_ = nullptr;
    bool finished_ = false;
};

template <class T, error_type_accessor Err>
void class_<T, Err>::finish() {
    if (finished_) return;
    finished_ = true;
    char const* full_name = class_name<T>();
    std::string const short_name = std::string(full_name).substr(std::string(full_name).rfind('.') + 1);
    if (PyTypeObject* type = class_type<T>()) {
        PyModule_AddObjectRef(module_, short_name.c_str(), reinterpret_cast<PyObject*>(type));
        return;
    }
    try {
        class_methods<T>().push_back({nullptr, nullptr, 0, nullptr});
        class_getsets<T>().push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    } catch (std::bad_alloc const&) {
        PyErr_NoMemory();
        return;
    }
    PyType_Slot slots[6] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&class_dealloc<T>)},
        {Py_tp_methods, class_methods<T>().data()},
        {Py_tp_getset, class_getsets<T>().data()},
    };
    int used = 3;
    if (init_ != nullptr) {
        slots[used++] = {Py_tp_new, reinterpret_cast<void*>(&PyType_GenericNew)};
        slots[used++] = {Py_tp_init, reinterpret_cast<void*>(init_)};
    }
    slots[used] = {0, nullptr};
    PyType_Spec spec = {full_name, static_cast<int>(sizeof(class_object<T>)), 0,
                        init_ != nullptr ? 0u : static_cast<unsigned>(Py_TPFLAGS_DISALLOW_INSTANTIATION), slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return;
    class_type<T>() = reinterpret_cast<PyTypeObject*>(type);
    if (PyModule_AddObjectRef(module_, short_name.c_str(), type) < 0) {
        class_type<T>() = nullptr;
        Py_DECREF(type);
    }
}

}  // namespace tarnwell::binding
