#pragma once
// Element access to a product operand through its form: the readers the
// packing routines and the row-wise route of gemm_op use. A reader returns
// op(X)(r, c) built from the stored element by sign flips only, so reading
// through it gives exactly the values a copy of op(X) would hold.
//
// with_reader turns the operand's run-time form into a reader type, so each
// packing loop is compiled once per form with no test inside the loop.

#include <complex>
#include <cstddef>

#include "core/complex_arithmetic.hpp"
#include "kernels/gemm_operand.hpp"

namespace veldra::detail {

template <class T, operand_form Form, bool Negated>
struct operand_reader {
    static constexpr operand_form form = Form;
    T const* data;
    std::size_t ld;

    // op(X)(r, c) runs along stored rows in c (as_is) or in r (the others).
    static constexpr bool along_columns = Form == operand_form::as_is;

    // The stored element behind op(X)(r, c).
    T const* at(std::size_t r, std::size_t c) const { return along_columns ? data + r * ld + c : data + c * ld + r; }

    // op applied to a stored value.
    static T apply(T value) {
        if constexpr (Form == operand_form::conjugate_transposed) value = conjugate(value);
        if constexpr (Negated) value = -value;
        return value;
    }

    T operator()(std::size_t r, std::size_t c) const { return apply(*at(r, c)); }
};

// Calls f(reader) with the reader of the operand's form and sign.
template <class T, class F>
decltype(auto) with_reader(gemm_operand<T> const& x, F&& f) {
    using form = operand_form;
    switch (x.form) {
        case form::transposed:
            if (x.negated) return f(operand_reader<T, form::transposed, true>{x.data, x.ld});
            return f(operand_reader<T, form::transposed, false>{x.data, x.ld});
        case form::conjugate_transposed:
            if (x.negated) return f(operand_reader<T, form::conjugate_transposed, true>{x.data, x.ld});
            return f(operand_reader<T, form::conjugate_transposed, false>{x.data, x.ld});
        default:
            if (x.negated) return f(operand_reader<T, form::as_is, true>{x.data, x.ld});
            return f(operand_reader<T, form::as_is, false>{x.data, x.ld});
    }
}

// The operand whose op(·) is the part of op(x) from row r0 and column c0 on.
template <class T>
gemm_operand<T> operand_from(gemm_operand<T> x, std::size_t r0, std::size_t c0) {
    x.data += x.form == operand_form::as_is ? r0 * x.ld + c0 : c0 * x.ld + r0;
    return x;
}

}  // namespace veldra::detail
