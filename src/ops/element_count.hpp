#pragma once
// Element counts of shapes and the limit of an element buffer, shared by the
// operations that size a new tensor.

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/checks.hpp"
#include "core/tensor.hpp"

namespace veldra::detail {

// The product of the extents folded from 1 left to right, so an overflow is
// reported even when a later extent is 0; an empty shape counts one element.
inline std::size_t element_count(std::vector<std::size_t> const& shape) {
    std::size_t count = 1;
    for (std::size_t extent : shape) count = checked_mul(count, extent);
    return count;
}

// The most elements a buffer<T> can hold: 2^60 - 1 doubles, 2^59 - 1 complex.
template <class T>
std::size_t buffer_limit() {
    return buffer<T>().max_size();
}

// Refuses a count above the buffer limit with the standard library's own
// length error, before any memory is touched.
template <class T>
void require_buffer_size(std::size_t count) {
    if (count > buffer_limit<T>()) throw std::length_error("cannot create std::vector larger than max_size()");
}

}  // namespace veldra::detail
