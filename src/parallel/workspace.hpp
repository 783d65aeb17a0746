#pragma once
// A growable float64 scratch array kept between calls. It grows to exactly
// the size asked for, never shrinks, and is zero only right after it grew.

#include <cstddef>

namespace veldra::detail {

struct workspace_buffer {
    double* data = nullptr;
    std::size_t size = 0;

    workspace_buffer() = default;
    workspace_buffer(workspace_buffer const&) = delete;
    workspace_buffer& operator=(workspace_buffer const&) = delete;
    ~workspace_buffer() { delete[] data; }
};

// At least n doubles owned by `buffer`; a grown array is zero-filled in
// parallel 32768-element blocks. An allocation failure leaves the buffer as
// it was.
double* workspace_of(workspace_buffer& buffer, std::size_t n);

}  // namespace veldra::detail
