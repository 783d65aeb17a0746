/*
 * Builds new tensors from scalars alone, with nothing read from an existing tensor. Every builder
 * fixes its element count first and has it checked against the buffer limit, so an oversized
 * request throws before storage is allocated. The data is then filled in and moved into the result
 * with its shape.
 */
#include "ops/constructors.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/errors.hpp"
#include "kernels/kernel_set.hpp"
#include "ops/element_count.hpp"

namespace veldra {

namespace {

// Counts at or above 2^60 can never be held by a float64 buffer, so they are
// clamped to 2^60 for the buffer check; comparing in float64 also catches the
// infinite count of a range whose span overflows.
constexpr double float64_count_limit = 1152921504606846976.0;  // 2^60

// Rounds up so that a partial last step still counts: 0 to 1 by 0.3 gives 3.33, hence 4 elements.
// The clamp keeps the cast to an integer defined, and 2^60 still exceeds the buffer limit, so the
// caller's size check throws.
std::size_t arange_count(double start, double stop, double step) {
    double const steps = std::ceil((stop - start) / step);
    // A step pointing away from stop, or start equal to stop, gives an empty range.
    if (!(steps > 0)) return 0;
    return static_cast<std::size_t>(steps < float64_count_limit ? steps : float64_count_limit);
}

// A NaN fails the comparison, so it is rejected along with the infinities.
bool is_finite_magnitude(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

}  // namespace

template <class T>
tensor<T> full(std::vector<std::size_t> shape, T value) {
    // Must be computed before shape is moved into the result.
    std::size_t const count = detail::element_count(shape);
    detail::require_buffer_size<T>(count);
    return tensor<T>(std::move(shape), buffer<T>(count, value));
}

template <class T>
tensor<T> eye(std::size_t n) {
    std::size_t const count = detail::checked_mul(n, n);
    detail::require_buffer_size<T>(count);
    // Zeroed storage: only the pages holding the diagonal are touched.
    buffer<T> data(count, detail::default_init_allocator<T>(detail::zeroed));
    // Diagonal element (i, i) lies at i * n + i; for n = 3 these are 0, 4 and 8.
    for (std::size_t i = 0; i < n; ++i) data[i * (n + 1)] = T(1);
    return tensor<T>({n, n}, std::move(data));
}

tensor<double> arange(double start, double stop, double step) {
    if (step == 0 || !is_finite_magnitude(step) || !is_finite_magnitude(start) || !is_finite_magnitude(stop))
        throw dimension_error("arange needs finite bounds and a finite, non-zero step");
    std::size_t const count = arange_count(start, stop, step);
    detail::require_buffer_size<double>(count);
    // Rounding can make this differ from step: start 1 and step 0.1 give about
    // 0.10000000000000009. The count above still uses step itself.
    double const delta = (start + step) - start;
    buffer<double> data(count);
    detail::kernels_in_force().fma_ramp(data.data(), count, delta, start);
    return tensor<double>({count}, std::move(data));
}

tensor<double> linspace(double start, double stop, std::size_t num) {
    detail::require_buffer_size<double>(num);
    // The test keeps num - 1 from wrapping at 0 and from dividing by zero at 1; a single sample is
    // start.
    double const spacing = num >= 2 ? (stop - start) / static_cast<double>(num - 1) : 0.0;
    buffer<double> data(num);
    for (std::size_t i = 0; i < num; ++i) data[i] = start + static_cast<double>(i) * spacing;
    // Rounding in the product and sum could otherwise leave the last sample slightly off stop.
    if (num >= 2) data[num - 1] = stop;
    return tensor<double>({num}, std::move(data));
}

// The header declares these same instantiations extern, so another element type needs a line in
// both places.
template tensor<double> full<double>(std::vector<std::size_t>, double);
template tensor<std::complex<double>> full<std::complex<double>>(std::vector<std::size_t>, std::complex<double>);
template tensor<double> eye<double>(std::size_t);
template tensor<std::complex<double>> eye<std::complex<double>>(std::size_t);

}  // namespace veldra
