#include "eigen/tridiagonal_basis.hpp"

#include <algorithm>

#include "core/complex_arithmetic.hpp"
#include "factor/householder.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

void scale_row_by_conjugate(double*, double, std::size_t) {}  // every float64 phase is 1
void scale_row_by_conjugate(complex* row, complex const& phase, std::size_t n) {
    complex const factor = std::conj(phase);
    for (std::size_t c = 0; c < n; ++c) row[c] = complex_product(row[c], factor);
}

}  // namespace

template <class T>
buffer<T> tridiagonal_basis(tridiagonal_reduction<T> const& reduction, std::size_t n) {
    buffer<T> Z(n * n, T(0));
    for (std::size_t r = 0; r < n; ++r) Z[r * n + r] = T(1);

    // Blocks from the end, so that rows 0..b-1 are still unit rows, zero in
    // columns b..n-1, when the block of entries b..c-1 is applied: the block
    // need only touch rows and columns b..n-1. Last to first builds
    // (Q_1 Q_2 ...)^T = Q^T (reflector 0 is always empty).
    apply_reflectors_last_to_first(reduction.reflectors, 1, reflector_blocking::from_last, reflected_rows::from_block,
                                   Z, n);
    for (std::size_t r = 0; r < n; ++r) scale_row_by_conjugate(Z.data() + r * n, reduction.phases[r], n);
    return Z;
}

template <class T>
void to_matrix_basis(tridiagonal_reduction<T> const& reduction, buffer<T>& Z, std::size_t n) {
    T const* const phases = reduction.phases.data();
    T* const z = Z.data();
    parallel_for(n, n, [&](std::size_t i) {
        T* const row = z + i * n;
        for (std::size_t c = 0; c < n; ++c) row[c] = complex_product(row[c], std::conj(phases[c]));
    });
}

template buffer<double> tridiagonal_basis<double>(tridiagonal_reduction<double> const&, std::size_t);
template buffer<complex> tridiagonal_basis<complex>(tridiagonal_reduction<complex> const&, std::size_t);
template void to_matrix_basis<complex>(tridiagonal_reduction<complex> const&, buffer<complex>&, std::size_t);

}  // namespace veldra::detail
