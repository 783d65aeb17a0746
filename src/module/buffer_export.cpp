// Lending a Tensor's buffer to other array libraries without a copy: NumPy's
// array interface (version 3) and DLPack capsules. Both describe the held
// tensor's contiguous row-major buffer in place; the Tensor never changes it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "module/entries.hpp"

namespace veldra::module {

namespace {

// DLPack's record layout before version 1.0 (no version field, no flags).
struct dlpack_device {
    std::int32_t device_type;
    std::int32_t device_id;
};

struct dlpack_data_type {
    std::uint8_t code;
    std::uint8_t bits;
    std::uint16_t lanes;
};

struct dlpack_tensor {
    void* data;
    dlpack_device device;
    std::int32_t ndim;
    dlpack_data_type dtype;
    std::int64_t* shape;
    std::int64_t* strides;
    std::uint64_t byte_offset;
};

struct DLManagedTensor {
    dlpack_tensor dl_tensor;
    void* manager_ctx;
    void (*deleter)(DLManagedTensor*);
};

static_assert(offsetof(dlpack_tensor, device) == 8 && offsetof(dlpack_tensor, ndim) == 16 &&
              offsetof(dlpack_tensor, dtype) == 20 && offsetof(dlpack_tensor, shape) == 24 &&
              offsetof(dlpack_tensor, strides) == 32 && offsetof(dlpack_tensor, byte_offset) == 40);
static_assert(offsetof(DLManagedTensor, manager_ctx) == 48 && offsetof(DLManagedTensor, deleter) == 56 &&
              sizeof(DLManagedTensor) == 64);

constexpr std::int32_t dlpack_cpu = 1;
constexpr std::uint8_t dlpack_float = 2;
constexpr std::uint8_t dlpack_complex = 5;
constexpr char const* dlpack_capsule_name = "dltensor";

// What a record owns besides itself: the exporting Tensor, which keeps the
// buffer alive, and the shape copy.
struct dlpack_context {
    PyObject* owner;
    std::int64_t* shape;
};

// Consumers may call the deleter on a thread that does not hold the
// interpreter lock; releasing the owner needs it, so it is taken here.
void dlpack_deleter(DLManagedTensor* record) {
    if (auto* context = static_cast<dlpack_context*>(record->manager_ctx)) {
        if (context->owner != nullptr) {
            PyGILState_STATE const lock = PyGILState_Ensure();
            Py_DECREF(context->owner);
            PyGILState_Release(lock);
        }
        std::free(context->shape);
        delete context;
    }
    std::free(record);
}

// An unconsumed capsule frees its record; a consumer renames the capsule and
// takes over the call of the deleter.
void dlpack_capsule_destructor(PyObject* capsule) {
    if (!PyCapsule_IsValid(capsule, dlpack_capsule_name)) return;
    auto* record = static_cast<DLManagedTensor*>(PyCapsule_GetPointer(capsule, dlpack_capsule_name));
    if (record != nullptr && record->deleter != nullptr) record->deleter(record);
}

}  // namespace

PyObject* get_array_interface(tensor_value const& v) {
    PyObject* shape = shape_tuple(v);
    if (shape == nullptr) return nullptr;
    PyObject* address = PyLong_FromVoidPtr(const_cast<void*>(data_of(v)));
    if (address == nullptr) {
        Py_DECREF(shape);
        return nullptr;
    }
    char const* typestr = is_complex(v) ? "<c16" : "<f8";
    return Py_BuildValue("{s:N,s:s,s:(NO),s:i}", "shape", shape, "typestr", typestr, "data", address, Py_True,
                         "version", 3);
}

std::tuple<int, int> tensor_dlpack_device(tensor_value const&) { return {dlpack_cpu, 0}; }

PyObject* tensor_dlpack(PyObject* self, PyObject*, PyObject*) {
    tensor_value const* value = as_tensor(self);
    if (value == nullptr) return nullptr;
    std::vector<std::size_t> const& shape = shape_of(*value);
    auto const rank = static_cast<std::int32_t>(shape.size());

    auto* record = static_cast<DLManagedTensor*>(std::malloc(sizeof(DLManagedTensor)));
    auto* extents = static_cast<std::int64_t*>(std::malloc(sizeof(std::int64_t) * (rank > 0 ? rank : 1)));
    auto* context = new (std::nothrow) dlpack_context;
    if (context == nullptr || record == nullptr || extents == nullptr) {
        std::free(record);
        std::free(extents);
        delete context;
        return PyErr_NoMemory();
    }
    Py_INCREF(self);
    *context = {self, extents};
    for (std::int32_t k = 0; k < rank; ++k) extents[k] = static_cast<std::int64_t>(shape[k]);

    bool const complex_elements = is_complex(*value);
    record->dl_tensor = {
        const_cast<void*>(data_of(*value)),
        {dlpack_cpu, 0},
        rank,
        {complex_elements ? dlpack_complex : dlpack_float, std::uint8_t(complex_elements ? 128 : 64), 1},
        extents,
        nullptr,
        0,
    };
    record->manager_ctx = context;
    record->deleter = dlpack_deleter;

    PyObject* capsule = PyCapsule_New(record, dlpack_capsule_name, dlpack_capsule_destructor);
    if (capsule == nullptr) dlpack_deleter(record);
    return capsule;
}

}  // namespace veldra::module
