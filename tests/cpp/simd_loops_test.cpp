/*
 * Runs the same computation under path caps 0 and 3 and requires identical bits, for ranges and
 * for square roots. The range test also checks each element against a formula computed here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "kernels/gemm_path.hpp"
#include "ops/constructors.hpp"
#include "ops/unary.hpp"

#include "test_support.hpp"

namespace {

// Runs f once on the portable path and once on the path the processor allows.
template <class F>
auto portable_and_fastest(F f) {
    auto portable = test_support::with_path_cap(0, f);
    auto fastest = test_support::with_path_cap(3, f);
    return std::make_pair(std::move(portable), std::move(fastest));
}

// Comparing bytes tells -0.0 from 0.0 and lets equal NaN patterns match, which == would not. A
// failed assertion leaves only this helper, and the calling test goes on.
void expect_same_bits(veldra::tensor<double> const& a, veldra::tensor<double> const& b) {
    ASSERT_EQ(a.shape, b.shape);
    ASSERT_EQ(0, std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)));
}

TEST(SimdLoops, RangesMatchThePortableFusedMultiplyAdd) {
    struct row {
        double start, stop, step;
    };
    row const rows[] = {{0, 1, 0.1}, {-3.5, 1001.25, 0.7}, {1e16, 1e16 + 37, 1}, {5, -5, -0.3}, {0, 7, 1}};
    for (row const& r : rows) {
        auto const [portable, fastest] = portable_and_fastest([&] { return veldra::arange(r.start, r.stop, r.step); });
        expect_same_bits(portable, fastest);
        // The step is the rounded difference of the first two values, not r.step. At 1e16 doubles
        // are 2 apart, so 1e16 + 1 rounds back, delta is 0 and every element equals 1e16.
        double const delta = (r.start + r.step) - r.start;
        for (std::size_t i = 0; i < portable.data.size(); ++i)
            ASSERT_EQ(portable.data[i], std::fma(delta, static_cast<double>(i), r.start));
    }
}

TEST(SimdLoops, SquareRootsMatchThePortableLoop) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> uniform(-1e3, 1e6);
    veldra::buffer<double> values(1003);
    for (double& v : values) v = uniform(rng);
    double const specials[] = {0.0,
                               -0.0,
                               -4.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::denorm_min(),
                               1e-310};
    // The special values overwrite the first eight entries; the odd length of 1003 leaves a
    // remainder for any even vector width.
    std::copy(std::begin(specials), std::end(specials), values.begin());
    veldra::tensor<double> const a({values.size()}, values);
    auto const [portable,
                fastest] = portable_and_fastest([&] { return veldra::apply_unary(veldra::unary_function::sqrt, a); });
    expect_same_bits(portable, fastest);
}

}  // namespace
