#pragma once
// Cholesky factorization A = L L^H of a Hermitian (real symmetric)
// positive-definite matrix, right-looking and blocked: each diagonal block is
// factored serially, the rows below it are solved in parallel 64-row strips,
// and the trailing lower triangle is updated by matrix products in 64-column
// strips, all strips of a block side by side. Only the lower triangle of A is
// read, and of its diagonal only the real parts. The result does not depend
// on the thread count.

#include <complex>
#include <cstddef>

#include "core/tensor.hpp"

namespace veldra {

template <class T>
class cholesky_decomposition {
public:
    // Refuses a non-square matrix (dimension_error) and one holding an
    // infinite or NaN entry anywhere (non_finite_error), then factors; a pivot
    // whose real part is not positive throws not_positive_definite_error.
    explicit cholesky_decomposition(matrix<T>&& a);

    std::size_t n;
    std::size_t block;  // diagonal block width, fixed from n
    // n x n row-major: L in and below the diagonal (real positive diagonal),
    // zeros above it.
    buffer<T> data;

private:
    // -L21 (t x b) and L21^H (b x t) of the current block, t = n - j1: the
    // operands of the trailing update, whose accumulation then subtracts.
    struct trailing_operands {
        buffer<T> minus_l21;
        buffer<T> l21h;
    };

    void factor_diagonal_block(std::size_t j0, std::size_t j1);
    // Rows j1 .. n - 1 of the already factored block columns j0 .. j1 - 1,
    // L21 = A21 L11^-H, written back and into the trailing operands.
    void factor_rows_below(std::size_t j0, std::size_t j1, trailing_operands& operands);
    // A22 -= L21 L21^H on the lower part of the trailing matrix.
    void update_trailing(std::size_t j1, trailing_operands const& operands);
    void zero_upper_triangle();
};

}  // namespace veldra
