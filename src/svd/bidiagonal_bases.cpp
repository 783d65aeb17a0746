/*
 * Turns recorded reflectors and phases into explicit bases or into their action on a block of
 * vectors. form_bidiagonal_bases starts both bases as diagonal matrices of phases and multiplies
 * the reflections in, while apply_left_adjoint and apply_right gather the reflectors into blocks
 * and change the given rows in place. The right reflectors first pass through shifted_right_list,
 * so that one indexing convention serves both sides. The phases are the innermost factor of each
 * basis: their scaling comes first, except in the adjoint, where it comes last.
 */
#include "svd/bidiagonal_bases.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/complex_arithmetic.hpp"
#include "kernels/scaled_updates.hpp"

namespace veldra::detail {

namespace {

// From this order on the reflections go in compact-WY blocks.
constexpr std::size_t first_blocked_order = 64;

// Rows k .. n-1 of the row-form basis B, columns k .. k + len(v) - 1, times
// H^T = H: each segment x becomes x - 2 (v.x) v.
void reflect_basis_rows(buffer<double>& B, std::size_t n, buffer<double> const& v, std::size_t k) {
    std::size_t const m = v.size();
    if (m == 0) return;
    for (std::size_t r = k; r < n; ++r) {
        double* const x = B.data() + r * n + k;
        // The factor 2 relies on v having unit length. With v = (0.6, 0.8) and x = (1, 0), h is
        // 0.6 and x becomes (0.28, -0.96), again of length 1.
        double const h = dot_product(v.data(), x, m);
        add_scaled(x, v.data(), -(2.0 * h), m);
    }
}

// The same for complex128: x becomes H x = x - 2 (v^H x) v, that is the row
// times H^T.
void reflect_basis_rows(buffer<std::complex<double>>& B, std::size_t n, buffer<std::complex<double>> const& v,
                        std::size_t k) {
    reflect_columns(B, n, v, k, k, n);
}

// B := B H_{n-1}^T ... H_0^T for the reflectors of the list, last to first.
template <class T>
void apply_reflectors_last_first(reflector_list<T> const& list, std::size_t n, buffer<T>& B) {
    if (n < first_blocked_order) {
        // The decrement inside the test makes k run from n-1 down to 0 without the unsigned index
        // wrapping in the body.
        for (std::size_t k = n; k-- > 0;) reflect_basis_rows(B, n, list[k], k);
        return;
    }
    apply_reflectors_last_to_first(list, 0, reflector_blocking::aligned, reflected_rows::from_block, B, n);
}

// Right reflector i acts on coordinates i+1 .. n-1: as entry i+1 of a
// shifted list it follows the reflector-list convention.
template <class T>
reflector_list<T> shifted_right_list(reflector_list<T> right, std::size_t n) {
    // Entry 0 stays empty and the last right entry is dropped: for n = 3 the result is {empty,
    // right[0], right[1]}.
    reflector_list<T> shifted(n);
    for (std::size_t k = 1; k < n; ++k) shifted[k] = std::move(right[k - 1]);
    return shifted;
}

}  // namespace

template <class T>
void apply_left_adjoint(bidiagonal_record<T> const& record, std::size_t n, buffer<T>& Y, std::size_t c) {
    std::vector<reflector_block<T>> blocks;
    // The last block may be short: with width 32 and n = 70 the blocks cover 0-31, 32-63 and
    // 64-69.
    for (std::size_t begin = 0; begin < n; begin += reflector_block_width)
        blocks.push_back(gather_reflectors(record.left, begin, std::min(begin + reflector_block_width, n), n));
    apply_reflector_blocks(blocks, false, true, Y, c, 0, c);
    // sigma is the leftmost factor of P^H, so rows are scaled only after the reflections have
    // mixed them. It is not conjugated here because P itself holds the conjugate.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < c; ++j) Y[k * c + j] = product(record.sigma[k], Y[k * c + j]);
}

template <class T>
void apply_right(bidiagonal_record<T> const& record, std::size_t n, buffer<T>& Z, std::size_t c) {
    // These phases must go in before the reflections mix the rows. Row 0 has phase 1 and is
    // skipped, hence the offset between k and tau.
    for (std::size_t k = 1; k < n; ++k)
        for (std::size_t j = 0; j < c; ++j) Z[k * c + j] = product(record.tau[k - 1], Z[k * c + j]);
    // The record is const, so its right list is copied here and stays usable for further calls.
    reflector_list<T> const shifted = shifted_right_list(record.right, n);
    std::vector<reflector_block<T>> blocks;
    for (std::size_t begin = 0; begin < n; begin += reflector_block_width)
        blocks.push_back(gather_reflectors(shifted, begin, std::min(begin + reflector_block_width, n), n));
    apply_reflector_blocks(blocks, true, false, Z, c, 0, c);
}

template <class T>
void form_bidiagonal_bases(reflector_list<T> const& left, reflector_list<T> right, buffer<T> const& sigma,
                           buffer<T> const& tau, std::size_t n, buffer<T>& U, buffer<T>& V) {
    // Old contents must be cleared, since the reflections skip rows they assume to be still zero
    // in their columns.
    U.assign(n * n, T(0));
    V.assign(n * n, T(0));
    if (n == 0) return;
    for (std::size_t k = 0; k < n; ++k) U[k * n + k] = conjugate(sigma[k]);
    V[0] = T(1);
    for (std::size_t k = 1; k < n; ++k) V[k * n + k] = tau[k - 1];

    // The phases were written first because each reflection multiplies from the right of what the
    // basis already holds.
    reflector_list<T> const shifted = shifted_right_list(std::move(right), n);
    apply_reflectors_last_first(left, n, U);
    apply_reflectors_last_first(shifted, n, V);
}

template void form_bidiagonal_bases<double>(reflector_list<double> const&, reflector_list<double>,
                                            buffer<double> const&, buffer<double> const&, std::size_t, buffer<double>&,
                                            buffer<double>&);
template void form_bidiagonal_bases<std::complex<double>>(reflector_list<std::complex<double>> const&,
                                                          reflector_list<std::complex<double>>,
                                                          buffer<std::complex<double>> const&,
                                                          buffer<std::complex<double>> const&, std::size_t,
                                                          buffer<std::complex<double>>&, buffer<std::complex<double>>&);

template void apply_left_adjoint<double>(bidiagonal_record<double> const&, std::size_t, buffer<double>&, std::size_t);
template void apply_left_adjoint<std::complex<double>>(bidiagonal_record<std::complex<double>> const&, std::size_t,
                                                       buffer<std::complex<double>>&, std::size_t);
template void apply_right<double>(bidiagonal_record<double> const&, std::size_t, buffer<double>&, std::size_t);
template void apply_right<std::complex<double>>(bidiagonal_record<std::complex<double>> const&, std::size_t,
                                                buffer<std::complex<double>>&, std::size_t);

}  // namespace veldra::detail
