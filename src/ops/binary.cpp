/*
 * Computes the element-wise power. A lone exponent is classified by form_of, and a recognised
 * value sends the base through map_elements with a direct formula; everything else goes to
 * broadcast_apply with std::pow.
 */
#include "ops/binary.hpp"

#include "core/complex_arithmetic.hpp"
#include "ops/broadcast.hpp"

namespace veldra {

namespace {

// The direct formula that a single exponent selects, if any.
enum class exponent_form { square, square_root, reciprocal, general };

exponent_form form_of(double e) {
    // The comparisons are exact: 2.0000001 or a NaN exponent falls through to general.
    if (e == 2.0) return exponent_form::square;
    if (e == 0.5) return exponent_form::square_root;
    if (e == -1.0) return exponent_form::reciprocal;
    return exponent_form::general;
}

// 2+0i selects square and 2+1i general; an imaginary part of -0.0 also counts as zero.
exponent_form form_of(complex const& e) { return e.imag() == 0.0 ? form_of(e.real()) : exponent_form::general; }

double square(double x) { return x * x; }
complex square(complex const& x) {
    // The plain formula: a square is never recomputed for infinities.
    return {x.real() * x.real() - x.imag() * x.imag(), x.real() * x.imag() + x.real() * x.imag()};
}

double reciprocal(double x) { return 1.0 / x; }
complex reciprocal(complex const& x) { return complex(1.0, 0.0) / x; }

struct general_power {
    template <class T>
    T operator()(T const& x, T const& y) const {
        return std::pow(x, y);
    }
};

template <class T, class F>
tensor<T> map_elements(tensor<T> const& a, F const& f) {
    std::size_t const n = a.data.size();
    buffer<T> out(n);
    // The __restrict promise holds because out is freshly allocated and cannot overlap a.
    T const* __restrict x = a.data.data();
    T* __restrict o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i]);
    return tensor<T>(a.shape, std::move(out));
}

}  // namespace

template <class T>
tensor<T> pow(tensor<T> const& a, tensor<T> const& b) {
    // With one exponent element and a of at least its rank, the broadcast
    // shape is a's own shape.
    if (b.data.size() == 1 && a.shape.size() >= b.shape.size()) {
        switch (form_of(b.data[0])) {
            case exponent_form::square: return map_elements(a, [](T const& x) { return square(x); });
            case exponent_form::square_root: return map_elements(a, [](T const& x) { return std::sqrt(x); });
            case exponent_form::reciprocal: return map_elements(a, [](T const& x) { return reciprocal(x); });
            case exponent_form::general: break;
        }
    }
    // Also taken when a single exponent has more axes than a: shapes {3} and {1, 1} broadcast to
    // {1, 3}, whereas map_elements would return a's {3}.
    return broadcast_apply(a, b, general_power{});
}

template tensor<double> pow(tensor<double> const&, tensor<double> const&);
template tensor<complex> pow(tensor<complex> const&, tensor<complex> const&);

}  // namespace veldra
