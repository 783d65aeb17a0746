/*
 * Tests matrices for infinite and NaN entries in two ways and holds the helpers around that. The
 * full-matrix checks pass the whole buffer to one bit-level scan, while the lower-triangle check
 * compares entries by value, row by row. Both throw non_finite_error with the same text, built
 * from the caller's operation name.
 */
#include "core/checks.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/errors.hpp"

namespace veldra::detail {

std::size_t checked_mul(std::size_t a, std::size_t b) {
    std::size_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw dimension_error("dimension product overflows std::size_t");
    return product;
}

std::string shape_text(std::vector<std::size_t> const& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    text += shape.size() == 1 ? ",)" : ")";
    return text;
}

std::string non_finite_message(char const* what) {
    return std::string(what) + ": the matrix holds an infinite or NaN entry";
}

bool holds_non_finite(double const* values, std::size_t n) {
    // An infinity or NaN has every exponent bit set; 1.0, whose exponent bits are 0x3ff, does not
    // match.
    constexpr std::uint64_t exponent_mask = 0x7ff0000000000000ULL;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        seen |= static_cast<std::uint64_t>((bits & exponent_mask) == exponent_mask);
    }
    return seen != 0;
}

namespace {

// A NaN compares false, so this one comparison turns it away along with both infinities.
bool is_finite_part(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }
bool diagonal_is_finite(double v) { return is_finite_part(v); }
bool diagonal_is_finite(std::complex<double> const& v) { return is_finite_part(v.real()); }
bool entry_is_finite(double v) { return is_finite_part(v); }
bool entry_is_finite(std::complex<double> const& v) { return is_finite_part(v.real()) && is_finite_part(v.imag()); }

}  // namespace

void require_finite(matrix<double> const& m, char const* what) {
    if (holds_non_finite(m.data.data(), m.rows * m.cols)) throw non_finite_error(non_finite_message(what));
}

void require_finite(matrix<std::complex<double>> const& m, char const* what) {
    // std::complex<double> is laid out as two adjacent doubles, hence twice the element count.
    auto const* parts = reinterpret_cast<double const*>(m.data.data());
    if (holds_non_finite(parts, 2 * m.rows * m.cols)) throw non_finite_error(non_finite_message(what));
}

template <class T>
void require_finite_lower(matrix<T> const& m, char const* what) {
    std::size_t const n = m.rows;
    std::size_t const stride = m.cols;
    T const* a = m.data.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Entries right of the diagonal are not read, so they may hold anything.
        bool finite = diagonal_is_finite(a[i * stride + i]);
        for (std::size_t j = 0; j < i; ++j) finite = finite && entry_is_finite(a[i * stride + j]);
        if (!finite) throw non_finite_error(non_finite_message(what));
    }
}

template void require_finite_lower<double>(matrix<double> const&, char const*);
template void require_finite_lower<std::complex<double>>(matrix<std::complex<double>> const&, char const*);

std::complex<double> phase_of(std::complex<double> const& z) {
    double const r = std::abs(z);
    double scale = 1.0;
    if (r < 0x1p-500) {
        // The floor keeps k at -1022 or above, so 2^-k stays finite even for r = 0. For r = 2^-600
        // the scale is 2^600 and w has modulus 1; for r = 2^-1074 it is 2^1022 and w has modulus
        // 2^-52.
        int const k = std::ilogb(std::fmax(r, 0x1p-1022));
        scale = std::ldexp(1.0, -k);
    }
    std::complex<double> const w = z * std::complex<double>(scale, 0.0);
    double const m = std::abs(w);
    if (m == 0.0) return {1.0, 0.0};
    return w / std::complex<double>(m, 0.0);
}

}  // namespace veldra::detail
