#include "core/complex_arithmetic.hpp"

namespace veldra::detail {

std::complex<double> recovered_product(std::complex<double> const& x, std::complex<double> const& y) {
    // The compiler's complex multiplication computes the plain product and,
    // exactly when both of its parts are NaN, calls the run-time support
    // routine, so here it always gives that routine's result.
    return x * y;
}

}  // namespace veldra::detail
