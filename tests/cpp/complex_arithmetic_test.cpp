#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "core/complex_arithmetic.hpp"

using namespace veldra;

namespace {

bool same_bits(complex const& x, complex const& y) {
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || (std::signbit(a) == std::signbit(b) && a == b);
    };
    return same(x.real(), y.real()) && same(x.imag(), y.imag());
}

}  // namespace

// The dots add their terms in index order, each by the library's product:
// with terms of very different size the order shows in the bits, and a term
// whose plain formula gives NaN + NaN i is recovered.
TEST(ComplexArithmetic, DotsSumLibraryProductsInIndexOrder) {
    double const inf = INFINITY;
    std::vector<complex> const x = {{1e16, 1.0}, {1.0, -3.0}, {-1e16, 0.5}, {0.25, 2.0}};
    std::vector<complex> const y = {{1.0, 0.0}, {1.0, 1.0}, {1.0, 0.0}, {3.0, -1.0}};
    complex expected(0.0, 0.0), expected_conjugated(0.0, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        expected = expected + detail::complex_product(x[i], y[i]);
        expected_conjugated = expected_conjugated + detail::complex_product(std::conj(x[i]), y[i]);
    }
    EXPECT_TRUE(same_bits(detail::complex_dot(x.data(), y.data(), x.size()), expected));
    EXPECT_TRUE(same_bits(detail::conjugated_dot(x.data(), 1, y.data(), x.size()), expected_conjugated));

    complex const infinite(inf, inf), one(1.0, 0.0);
    complex const recovered = detail::complex_dot(&infinite, &one, 1);
    EXPECT_TRUE(std::isinf(recovered.real()) || std::isinf(recovered.imag()));
}

// x is read at x[i·stride] (a column of a row-major matrix) and conjugated;
// on float64 the same sum without conjugation.
TEST(ComplexArithmetic, ConjugatedDotReadsTheStridedOperand) {
    std::vector<complex> const column_major_pick = {{1.0, 2.0}, {9.0, 9.0}, {-1.0, 0.5}, {9.0, 9.0}, {0.0, -4.0}};
    std::vector<complex> const y = {{2.0, 1.0}, {1.0, -1.0}, {0.5, 0.5}};
    complex const expected = detail::complex_product({1.0, -2.0}, y[0]) + detail::complex_product({-1.0, -0.5}, y[1]) +
                             detail::complex_product({0.0, 4.0}, y[2]);
    EXPECT_TRUE(same_bits(detail::conjugated_dot(column_major_pick.data(), 2, y.data(), 3), expected));

    std::vector<double> const a = {1.0, 7.0, -2.0, 7.0, 0.5};
    std::vector<double> const b = {3.0, 4.0, 8.0};
    EXPECT_EQ(detail::conjugated_dot(a.data(), 2, b.data(), 3), 1.0 * 3.0 + -2.0 * 4.0 + 0.5 * 8.0);
}

TEST(ComplexArithmetic, ScalarStepsOnBothTypes) {
    complex const z(-3.0, 4.0);
    EXPECT_EQ(detail::conjugate(z), complex(-3.0, -4.0));
    EXPECT_EQ(detail::conjugate(-2.5), -2.5);
    EXPECT_EQ(detail::real_part(z), -3.0);
    EXPECT_EQ(detail::squared_modulus(z), 25.0);
    EXPECT_EQ(detail::squared_modulus(-3.0), 9.0);
    EXPECT_EQ(detail::modulus(z), 5.0);
    EXPECT_EQ(detail::modulus(-3.0), 3.0);
    // The modulus does not overflow where the squared modulus does.
    EXPECT_DOUBLE_EQ(detail::modulus(complex(3e300, 4e300)), 5e300);
    EXPECT_TRUE(std::isinf(detail::squared_modulus(complex(3e300, 4e300))));
}
