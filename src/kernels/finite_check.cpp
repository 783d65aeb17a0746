/*
 * Treats a matrix's storage as one flat run of doubles, scans it block by block on the pool, and
 * throws only after the loop, outside the workers.
 */
#include "kernels/finite_check.hpp"

#include <algorithm>
#include <complex>
#include <vector>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Doubles scanned by one loop index.
constexpr std::size_t scan_block = std::size_t{1} << 15;

}  // namespace

template <class T>
void require_finite_on_pool(matrix<T> const& m, char const* what) {
    auto const* values = reinterpret_cast<double const*>(m.data.data());
    std::size_t const n = m.data.size() * (sizeof(T) / sizeof(double));
    // Rounds up: 40000 doubles make 2 blocks, the second holding 7232. An empty matrix makes none
    // and passes.
    std::size_t const blocks = (n + scan_block - 1) / scan_block;
    // One byte per block: vector<bool> would pack neighbouring flags together, and concurrent
    // writes would race.
    std::vector<unsigned char> found(blocks, 0);
    parallel_for(blocks, scan_block, [&](std::size_t b) {
        std::size_t const begin = b * scan_block;
        found[b] = holds_non_finite(values + begin, std::min(n - begin, scan_block));
    });
    if (std::find(found.begin(), found.end(), 1) != found.end()) throw non_finite_error(non_finite_message(what));
}

template void require_finite_on_pool<double>(matrix<double> const&, char const*);
template void require_finite_on_pool<std::complex<double>>(matrix<std::complex<double>> const&, char const*);

}  // namespace veldra::detail
