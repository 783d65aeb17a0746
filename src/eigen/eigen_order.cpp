#include "eigen/eigen_order.hpp"

#include <algorithm>

#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t tile = 32;

}  // namespace

template <class T>
buffer<T> columns_by_value(buffer<T> const& z, std::vector<std::size_t> const& order, std::size_t n) {
    buffer<T> v(n * n, T(0));
    T* const out = v.data();
    parallel_for(blocks_of(n, tile), tile * n, [&](std::size_t t) {
        std::size_t const r0 = tile * t;
        std::size_t const r1 = std::min(r0 + tile, n);
        for (std::size_t i0 = 0; i0 < n; i0 += tile) {
            std::size_t const i1 = std::min(i0 + tile, n);
            for (std::size_t i = i0; i < i1; ++i) {
                T const* const row = z.data() + order[i] * n;
                for (std::size_t r = r0; r < r1; ++r) out[r * n + i] = row[r];
            }
        }
    });
    return v;
}

template buffer<double> columns_by_value<double>(buffer<double> const&, std::vector<std::size_t> const&, std::size_t);
template buffer<std::complex<double>> columns_by_value<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                             std::vector<std::size_t> const&,
                                                                             std::size_t);

}  // namespace veldra::detail
