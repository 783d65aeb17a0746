/*
 * Picks the kernels behind each step of the panel factorization. Real data goes to function
 * pointers of the given kernel set, while complex data runs generic column loops fed with that
 * set's update kernel. A step may hand back the next column's pivot; when it returns false, the
 * caller has to get that pivot from the search instead.
 */
#include "factor/panel_steps.hpp"

#include <cmath>

#include "core/complex_arithmetic.hpp"
#include "kernels/column_division.hpp"
#include "kernels/scaled_updates.hpp"

namespace veldra::detail {

namespace {

// Index (from p) of the entry of largest magnitude among p[0 … len), the lowest
// among equals; a NaN never replaces the candidate. Also reports the magnitude.
std::size_t pivot_index(kernel_set const& kernels, double const* p, std::size_t len, double& largest) {
    // Reads the first entry unconditionally, so len must be at least 1.
    double max = std::fabs(p[0]);
    std::size_t index = 0;
    std::size_t const covered = kernels.largest_magnitude(p, len, max, index);
    // The kernel reports how many leading entries it handled; this loop finishes the tail from the
    // max and index left so far.
    for (std::size_t i = covered; i < len; ++i) {
        double const m = std::fabs(p[i]);
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

std::size_t pivot_index(kernel_set const&, std::complex<double> const* p, std::size_t len, double& largest) {
    double max = std::abs(p[0]);
    std::size_t index = 0;
    for (std::size_t i = 1; i < len; ++i) {
        double const m = std::abs(p[i]);
        // Strict comparison keeps the first of equals: magnitudes 3, 5, 5 give index 1. If the
        // first entry is NaN, no comparison succeeds and index 0 stays.
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

// dst[0 … len) −= a·src[0 … len) by the set's complex update kernel.
auto complex_subtract(kernel_set const& kernels) {
    // Captures the set by reference, so the returned callable must not outlive it.
    return [&kernels](std::complex<double>* dst, std::complex<double> const* src, std::complex<double> a,
                      std::size_t len) { subtract_scaled(kernels, dst, a, src, len); };
}

}  // namespace

template <class T>
pivot_candidate pivot_of(kernel_set const& kernels, T const* column, std::size_t h, std::size_t k) {
    double largest;
    // The search starts at row k, so its index is shifted back: k = 2 and index 1 give panel row
    // 3. Needs k < h.
    std::size_t const row = k + pivot_index(kernels, column + k, h - k, largest);
    return {row, largest};
}

template pivot_candidate pivot_of(kernel_set const&, double const*, std::size_t, std::size_t);
template pivot_candidate pivot_of(kernel_set const&, std::complex<double> const*, std::size_t, std::size_t);

void solve_unit_lower(kernel_set const& kernels, double* b, std::size_t h, std::size_t c0, std::size_t m,
                      std::size_t j) {
    kernels.unit_lower_solve(b, h, c0, m, j);
}

void solve_unit_lower(kernel_set const& kernels, std::complex<double>* b, std::size_t h, std::size_t c0, std::size_t m,
                      std::size_t j) {
    solve_unit_lower_by_columns(b, h, c0, m, j, complex_subtract(kernels));
}

bool eliminate(kernel_set const& kernels, double* b, std::size_t h, std::size_t k, std::size_t c1,
               pivot_candidate& next) {
    // In the last row nothing lies below the pivot: the kernel is skipped and next stays
    // untouched.
    return k + 1 < h && kernels.eliminate(b, h, k, c1, next);
}

bool eliminate(kernel_set const& kernels, std::complex<double>* b, std::size_t h, std::size_t k, std::size_t c1,
               pivot_candidate&) {
    using complex = std::complex<double>;
    auto const divide = [](complex* x, std::size_t len, complex d) { divide_elements(x, len, d); };
    if (k + 1 < h) eliminate_by_columns(b, h, k, c1, divide, complex_subtract(kernels));
    return false;
}

}  // namespace veldra::detail
