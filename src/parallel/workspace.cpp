#include "parallel/workspace.hpp"

#include <algorithm>
#include <memory>

#include "parallel/parallel_for.hpp"

namespace veldra::detail {

double* workspace_of(workspace_buffer& buffer, std::size_t n) {
    constexpr std::size_t block = 32768;
    if (buffer.size >= n) return buffer.data;
    std::unique_ptr<double[]> grown(new double[n]);
    double* const fresh = grown.get();
    // Zeroed before it replaces the old array, so that a failure while
    // zeroing (the pool failing to start) also leaves the buffer unchanged.
    parallel_for(blocks_of(n, block), block, [fresh, n](std::size_t k) {
        std::size_t const begin = k * block;
        std::fill(fresh + begin, fresh + std::min(n, begin + block), 0.0);
    });
    delete[] buffer.data;
    buffer.data = grown.release();
    buffer.size = n;
    return buffer.data;
}

}  // namespace veldra::detail
