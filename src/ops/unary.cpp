/*
 * Turns a function name into an enum value and applies such functions to a tensor element by
 * element, into a new tensor of the same shape. Real and complex inputs share one switch, which
 * picks a lambda and hands it to a common loop. Two real cases leave before that switch: abs goes
 * to magnitude, and sqrt goes to the kernel set in force.
 */
#include "ops/unary.hpp"

#include <cmath>
#include <stdexcept>

#include "kernels/kernel_set.hpp"

namespace veldra {

std::optional<unary_function> unary_function_named(std::string_view name) {
    struct entry {
        std::string_view name;
        unary_function f;
    };
    static constexpr entry table[] = {
        {"exp", unary_function::exp},   {"log", unary_function::log}, {"sqrt", unary_function::sqrt},
        {"sin", unary_function::sin},   {"cos", unary_function::cos}, {"tan", unary_function::tan},
        {"tanh", unary_function::tanh}, {"abs", unary_function::abs},
    };
    // The comparison is exact, so "Exp" or an empty name matches no entry and falls through to
    // nullopt.
    for (entry const& e : table)
        if (e.name == name) return e.f;
    return std::nullopt;
}

namespace {

// One tight loop per function, so each is compiled (and where possible
// vectorised) on its own.
template <class Out, class In, class F>
tensor<Out> map_elements(tensor<In> const& a, F f) {
    std::size_t const n = a.data.size();
    buffer<Out> out(n);
    In const* source = a.data.data();
    Out* target = out.data();
    for (std::size_t i = 0; i < n; ++i) target[i] = f(source[i]);
    // One output per input element keeps the element count in step with the shape reused here.
    return tensor<Out>(a.shape, std::move(out));
}

// For complex arguments the std:: overloads call the C library's cexp, clog,
// csqrt, csin, ccos, ctan and ctanh.
template <class T>
tensor<T> apply_function(unary_function f, tensor<T> const& a) {
    switch (f) {
        case unary_function::exp: return map_elements<T>(a, [](T x) { return std::exp(x); });
        case unary_function::log: return map_elements<T>(a, [](T x) { return std::log(x); });
        case unary_function::sqrt: return map_elements<T>(a, [](T x) { return std::sqrt(x); });
        case unary_function::sin: return map_elements<T>(a, [](T x) { return std::sin(x); });
        case unary_function::cos: return map_elements<T>(a, [](T x) { return std::cos(x); });
        case unary_function::tan: return map_elements<T>(a, [](T x) { return std::tan(x); });
        case unary_function::tanh: return map_elements<T>(a, [](T x) { return std::tanh(x); });
        // Reached only with a complex tensor, since the real overload diverts abs beforehand; the
        // throw below reports it.
        case unary_function::abs: break;
    }
    throw std::invalid_argument("apply_unary: abs of a tensor is its magnitude");
}

}  // namespace

tensor<double> apply_unary(unary_function f, tensor<double> const& a) {
    if (f == unary_function::abs) return magnitude(a);
    // One call covers the whole range, so the sqrt case of the switch serves complex tensors only.
    if (f == unary_function::sqrt) {
        buffer<double> out(a.data.size());
        detail::kernels_in_force().square_roots(a.data.data(), out.data(), out.size());
        return tensor<double>(a.shape, std::move(out));
    }
    return apply_function(f, a);
}

tensor<std::complex<double>> apply_unary(unary_function f, tensor<std::complex<double>> const& a) {
    return apply_function(f, a);
}

tensor<double> magnitude(tensor<double> const& a) {
    return map_elements<double>(a, [](double x) { return std::fabs(x); });
}

tensor<double> magnitude(tensor<std::complex<double>> const& a) {
    // 3+4i gives 5.0: the element type changes, hence the separate Out and In of map_elements.
    return map_elements<double>(a, [](std::complex<double> z) { return std::abs(z); });
}

template <class T>
tensor<T> operator-(tensor<T> const& a) {
    // Negation, not 0 - x, which would turn 0 into +0 instead of -0.
    return map_elements<T>(a, [](T x) { return -x; });
}

// The template's body is visible only here, so another element type needs its own instantiation to
// link.
template tensor<double> operator-<double>(tensor<double> const&);
template tensor<std::complex<double>> operator-<std::complex<double>>(tensor<std::complex<double>> const&);

}  // namespace veldra
