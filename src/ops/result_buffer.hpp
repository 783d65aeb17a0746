#pragma once
// Fresh element buffers for results.

#include <cstddef>

#include "core/tensor.hpp"

namespace veldra::detail {

// Asks the kernel to back the untouched pages of a large fresh buffer with
// huge pages, so that writing it costs a fraction of the page faults.
void advise_huge_pages(void* data, std::size_t bytes);

// A sized buffer of n elements for a result that is written next.
template <class T>
buffer<T> result_buffer(std::size_t n) {
    buffer<T> out(n);
    advise_huge_pages(out.data(), n * sizeof(T));
    return out;
}

}  // namespace veldra::detail
