#include "module/strided_import.hpp"

#include <complex>
#include <stdexcept>

#include "core/tensor.hpp"
#include "module/interpreter_lock.hpp"
#include "module/module_error.hpp"
#include "module/strided_gather.hpp"
#include "module/tensor_value.hpp"

namespace veldra::module {

namespace {

// The converted elements in a fresh buffer (large ones are backed by huge
// pages by the element allocator before the first write touches them).
template <class T>
buffer<T> gathered_buffer(unsigned char const* data, std::vector<std::size_t> const& shape,
                          std::vector<long> const& strides, std::size_t count, detail::element_type const& type) {
    buffer<T> out;
    out.reserve(count);
    if constexpr (std::is_same_v<T, complex>) {
        if (auto const run = detail::as_single_run(shape, strides)) {
            detail::append_run(out, data, *run, type);
            return out;
        }
    }
    out.resize(count);  // float64 elements are left unwritten until the walk
    detail::gather<T>(data, shape, strides, type, out.data());
    return out;
}

// Complex elements, which every route but the real-to-float64 one can come
// through, fit a buffer of at most this many.
constexpr std::size_t complex_capacity = buffer<complex>().max_size();

template <class T>
PyObject* gathered_tensor(unsigned char const* data, std::vector<std::size_t> const& shape,
                          std::vector<long> const& strides, std::size_t count, detail::element_type const& type,
                          bool release_lock) {
    buffer<T> out = without_lock_if(release_lock,
                                    [&] { return gathered_buffer<T>(data, shape, strides, count, type); });
    return wrap(tensor<T>(shape, std::move(out)));
}

// Real parts of a complex source: a narrowing asarray itself never asks for.
PyObject* real_parts_tensor(unsigned char const* data, std::vector<std::size_t> const& shape,
                            std::vector<long> const& strides, std::size_t count, detail::element_type const& type) {
    buffer<complex> const values = gathered_buffer<complex>(data, shape, strides, count, type);
    buffer<double> real_parts(count);
    for (std::size_t i = 0; i < count; ++i) real_parts[i] = values[i].real();
    return wrap(tensor<double>(shape, std::move(real_parts)));
}

}  // namespace

PyObject* tensor_from_elements(unsigned char const* data, std::vector<std::size_t> const& shape,
                               std::vector<long> const& strides, std::size_t count, detail::element_type const& type,
                               bool to_complex) {
    try {
        bool const narrowing = type.kind == 'c' && !to_complex;
        // Byte-swapped and narrowed sources are copied element by element
        // under the lock, and are bounded by the complex buffer that route
        // collects into whatever the target.
        if (type.swap || narrowing) {
            if (count > complex_capacity) throw std::length_error("vector::reserve");
            if (narrowing) return real_parts_tensor(data, shape, strides, count, type);
        }
        bool const release_lock = !type.swap && count > lock_release_threshold;
        if (!to_complex) return gathered_tensor<double>(data, shape, strides, count, type, release_lock);
        if (count > complex_capacity) throw std::length_error("cannot create std::vector larger than max_size()");
        return gathered_tensor<complex>(data, shape, strides, count, type, release_lock);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
