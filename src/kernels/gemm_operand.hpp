#pragma once
// The operands of the matrix product: a row-major array with its row stride,
// read as it is, transposed or conjugate-transposed, optionally negated. The
// driver, the packing routines and the readers all speak of operands in these
// words; the product itself is declared in kernels/gemm.hpp.

#include <cstddef>
#include <cstdint>

namespace veldra::detail {

// How a product reads an operand X stored row-major with row stride ld:
// op(X)(r, c) is X[r·ld + c] (as_is), X[c·ld + r] (transposed) or
// conj(X[c·ld + r]) (conjugate_transposed; the same as transposed on float64).
enum class operand_form : std::uint8_t { as_is, transposed, conjugate_transposed };

// One operand of gemm_op; negated makes op(X) the negation of the form's value
// (each part's sign bit flipped, zeros and NaN included).
template <class T>
struct gemm_operand {
    T const* data = nullptr;
    std::size_t ld = 0;
    operand_form form = operand_form::as_is;
    bool negated = false;

    bool plain() const { return form == operand_form::as_is && !negated; }
};

}  // namespace veldra::detail
