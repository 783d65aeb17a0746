#pragma once
// The route rule of the matrix product: which sizes take the packed blocked
// route and which the row-wise one, the blocks of the complex product by real
// split, and whether cutting a product into pieces keeps every piece on the
// route of the whole. The route decides the summation steps, so every caller
// that cuts work asks these functions rather than restating the rule.

#include <cstddef>
#include <type_traits>

namespace veldra::detail {

// Whether gemm takes the packed route for a product of these sizes.
constexpr bool gemm_takes_packed_route(std::size_t m, std::size_t n, std::size_t k) {
    if (k < 8) return false;
    unsigned long long const cells = static_cast<unsigned long long>(m) * static_cast<unsigned long long>(n);
    return cells >= (k + 511) / k;
}

// The column and depth blocks of the complex product by real split (paths 1
// and 2): the real parts of a depth block's terms come before its imaginary
// cross terms, and a block whose real product is too small for the packed
// route is added row-wise, unfused.
inline constexpr std::size_t gemm_split_columns = 512;
inline constexpr std::size_t gemm_split_depth = 256;

// The smallest block when an extent is cut into blocks of `block`.
constexpr std::size_t smallest_block(std::size_t extent, std::size_t block) {
    return extent % block != 0 ? extent % block : (extent < block ? extent : block);
}

// Whether every block of the complex split of an m×n product of depth k takes
// the packed route.
constexpr bool gemm_split_fully_packed(std::size_t m, std::size_t n, std::size_t k) {
    return gemm_takes_packed_route(m, 2 * smallest_block(n, gemm_split_columns),
                                   2 * smallest_block(k, gemm_split_depth));
}

// Whether an m×n product of depth k, cut into pieces of which the smallest is
// m_piece×n_piece, takes in every piece the route the whole product takes, so
// that cutting it changes no element. Conservative for complex products.
template <class T>
constexpr bool gemm_cut_keeps_route(std::size_t m, std::size_t n, std::size_t k, std::size_t m_piece,
                                    std::size_t n_piece) {
    bool const whole = gemm_takes_packed_route(m, n, k);
    bool const piece = gemm_takes_packed_route(m_piece, n_piece, k);
    if constexpr (!std::is_same_v<T, double>)
        if (whole) return piece && gemm_split_fully_packed(m, n, k) && gemm_split_fully_packed(m_piece, n_piece, k);
    return whole == piece;
}

}  // namespace veldra::detail
