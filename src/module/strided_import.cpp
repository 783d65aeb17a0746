#include "module/strided_import.hpp"

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <sys/mman.h>

#include "core/tensor.hpp"
#include "module/interpreter_lock.hpp"
#include "module/module_error.hpp"
#include "module/strided_gather.hpp"
#include "module/tensor_value.hpp"

namespace veldra::module {

namespace {

// Large fresh buffers are backed by huge pages where the kernel allows it:
// a copy of many megabytes otherwise spends much of its time in page faults.
constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;

void advise_huge_pages(void* storage, std::size_t bytes) {
    if (bytes < huge_page_threshold) return;
    constexpr std::uintptr_t page = 4096;
    auto const begin = (reinterpret_cast<std::uintptr_t>(storage) + page - 1) & ~(page - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(storage) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

// count elements of room, advised before the first write touches them.
template <class T>
buffer<T> fresh_buffer(std::size_t count) {
    buffer<T> out;
    out.reserve(count);
    advise_huge_pages(out.data(), count * sizeof(T));
    out.resize(count);
    return out;
}

template <class T>
PyObject* gathered_tensor(unsigned char const* data, std::vector<std::size_t> const& shape,
                          std::vector<long> const& strides, std::size_t count, detail::element_type const& type,
                          bool may_release_lock) {
    if constexpr (std::is_same_v<T, complex>) {
        // Complex elements are zeroed by their constructor; refuse early what
        // the buffer cannot hold, with the standard library's own message.
        if (count > buffer<complex>().max_size()) throw std::length_error("cannot create std::vector larger than max_size()");
    }
    buffer<T> out;
    {
        lock_released_if unlocked(may_release_lock && count > lock_release_threshold);
        out = fresh_buffer<T>(count);
        detail::gather<T>(data, shape, strides, type, out.data());
    }
    return wrap(tensor<T>(shape, std::move(out)));
}

}  // namespace

PyObject* tensor_from_elements(unsigned char const* data, std::vector<std::size_t> const& shape,
                               std::vector<long> const& strides, std::size_t count,
                               detail::element_type const& type, bool to_complex) {
    try {
        // Byte-swapped sources (and the complex-to-real narrowing asarray
        // never asks for) are copied element by element under the lock; the
        // complex buffer this route collects into bounds its size.
        bool const element_by_element = type.swap || (type.kind == 'c' && !to_complex);
        if (element_by_element && count > buffer<complex>().max_size()) throw std::length_error("vector::reserve");
        if (type.kind == 'c' && !to_complex) {
            buffer<complex> values = fresh_buffer<complex>(count);
            detail::gather<complex>(data, shape, strides, type, values.data());
            buffer<double> real_parts(count);
            for (std::size_t i = 0; i < count; ++i) real_parts[i] = values[i].real();
            return wrap(tensor<double>(shape, std::move(real_parts)));
        }
        if (to_complex) return gathered_tensor<complex>(data, shape, strides, count, type, !element_by_element);
        return gathered_tensor<double>(data, shape, strides, count, type, !element_by_element);
    } catch (...) {
        return set_cpp_error();
    }
}

}  // namespace veldra::module
