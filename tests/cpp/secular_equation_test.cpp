#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "eigen_test_support.hpp"
#include "kernels/secular_equation.hpp"
#include "test_support.hpp"

using veldra::detail::secular_form;
using veldra::detail::secular_root;
using veldra::detail::solve_secular_root;

namespace {

struct secular_case {
    std::string name;
    std::vector<double> poles;  // strictly ascending
    std::vector<double> weights;
    double rho;
    secular_form form;
};

long double gap_of(double p, double o, secular_form form) {
    long double const lp = p, lo = o;
    return form == secular_form::linear ? lp - lo : (lp - lo) * (lp + lo);
}

// The shift of root i from origin o, by bisection in extended precision on
// the increasing function 1/rho + sum w^2 / (gap_j - tau) between the gaps of
// the root's two poles (the last root: between 0 and 2 rho sum w^2).
long double reference_shift(secular_case const& c, std::size_t i, double o) {
    std::size_t const k = c.poles.size();
    long double lo = gap_of(c.poles[i], o, c.form), hi;
    if (i + 1 < k) {
        hi = gap_of(c.poles[i + 1], o, c.form);
    } else {
        long double sum = 0;
        for (double w : c.weights) sum += static_cast<long double>(w) * w;
        hi = 2 * static_cast<long double>(c.rho) * sum;
    }
    for (int step = 0; step < 200; ++step) {
        long double const mid = (lo + hi) / 2;
        if (mid <= lo || mid >= hi) break;
        long double f = 1 / static_cast<long double>(c.rho);
        for (std::size_t j = 0; j < k; ++j)
            f += static_cast<long double>(c.weights[j]) * c.weights[j] / (gap_of(c.poles[j], o, c.form) - mid);
        (f < 0 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

std::vector<double> random_unit(std::size_t k, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> w(k);
    double norm = 0.0;
    for (double& x : w) {
        x = u(rng);
        norm += x * x;
    }
    for (double& x : w) x /= std::sqrt(norm);
    return w;
}

std::vector<secular_case> secular_cases() {
    std::vector<secular_case> cases;
    cases.push_back({"one pole", {0.3}, {1.0}, 2.0, secular_form::linear});
    cases.push_back({"two poles", {0.0, 1.0}, {0.6, 0.8}, 1.0, secular_form::linear});
    cases.push_back(
        {"random", eigen_test::ascending_random(40, -1, 1, 1), random_unit(40, 2), 0.7, secular_form::linear});
    cases.push_back(
        {"large weight", eigen_test::ascending_random(25, -1, 1, 3), random_unit(25, 4), 1e8, secular_form::linear});
    cases.push_back(
        {"small weight", eigen_test::ascending_random(25, -1, 1, 5), random_unit(25, 6), 1e-8, secular_form::linear});
    {
        // A cluster of poles 1e-13 apart inside a spread spectrum.
        std::vector<double> p = eigen_test::ascending_random(12, -1, 0.4, 7);
        for (int j = 0; j < 8; ++j) p.push_back(0.5 + j * 1e-13);
        cases.push_back({"cluster", p, random_unit(p.size(), 8), 1.3, secular_form::linear});
    }
    {
        // Neighbouring poles one unit in the last place apart.
        double const a = 0.25;
        double const b = std::nextafter(a, 1.0);
        cases.push_back({"poles one ulp apart", {-0.5, a, b, 0.75}, {0.5, 0.5, 0.5, 0.5}, 1.0, secular_form::linear});
    }
    {
        // Weights barely above what deflation would drop: the roots hug
        // their poles, and their distances must keep the right sign.
        std::vector<double> w = random_unit(16, 9);
        for (std::size_t j = 1; j < w.size(); j += 3) w[j] = 0x1p-47;
        cases.push_back({"tiny weights", eigen_test::ascending_random(16, -1, 1, 10), w, 1.0, secular_form::linear});
    }
    {
        // Every other pole carries a tiny weight and its neighbour a large
        // one: the midpoint test sends neighbouring roots to opposite origins.
        std::vector<double> p, w;
        for (int j = 0; j < 10; ++j) {
            p.push_back(j * 0.1);
            w.push_back(j % 2 == 0 ? 1.0 : 1e-9);
        }
        cases.push_back({"alternating weights", p, w, 1.0, secular_form::linear});
    }
    {
        // The arrow merge: non-negative poles starting at the corner 0,
        // weights not normalised, rho = 1.
        std::vector<double> p = eigen_test::ascending_random(30, 0, 2, 11);
        p.front() = 0.0;
        std::vector<double> w = random_unit(30, 12);
        for (double& x : w) x *= 3.0;
        cases.push_back({"squared random", p, w, 1.0, secular_form::squared});
    }
    cases.push_back({"squared corner alone", {0.0}, {0.75}, 1.0, secular_form::squared});
    {
        std::vector<double> p = {0.0};
        for (int j = 0; j < 6; ++j) p.push_back(1.0 + j * 1e-12);
        p.push_back(3.0);
        cases.push_back({"squared cluster", p, random_unit(p.size(), 13), 1.0, secular_form::squared});
    }
    {
        std::vector<double> p = {0.0, 1e-6, 2e-6, 0.5, 1.0};
        cases.push_back({"squared tiny poles", p, {1e-3, 1e-7, 0.3, 0.4, 0.5}, 1.0, secular_form::squared});
    }
    return cases;
}

}  // namespace

// Every root lies strictly inside its interval, as seen from its distances
// to the poles, matches an extended-precision bisection, and the roots come
// out ascending.
TEST(SecularEquation, RootsBracketedByPolesAndAccurate) {
    for (secular_case const& c : secular_cases()) {
        SCOPED_TRACE(c.name);
        std::size_t const k = c.poles.size();
        std::vector<double> differences(k);
        long double previous = -std::numeric_limits<long double>::infinity();
        for (std::size_t i = 0; i < k; ++i) {
            SCOPED_TRACE("root " + std::to_string(i));
            secular_root const root = solve_secular_root(c.poles.data(), c.weights.data(), k, i, c.rho, c.form,
                                                         differences.data());
            bool const from_below = root.origin == c.poles[i];
            ASSERT_TRUE(from_below || (i + 1 < k && root.origin == c.poles[i + 1]));
            EXPECT_TRUE(from_below ? root.shift > 0 : root.shift < 0);
            for (std::size_t j = 0; j < k; ++j) {
                EXPECT_TRUE(j <= i ? differences[j] < 0 : differences[j] > 0) << "pole " << j;
            }
            long double const exact = reference_shift(c, i, root.origin);
            EXPECT_LE(std::fabs(root.shift - exact), 1e-12L * std::fabs(exact));
            // The distances to the root's own two poles are accurate relative
            // to themselves, not merely to the poles' magnitude.
            for (std::size_t j = i; j < std::min(k, i + 2); ++j) {
                long double const distance = gap_of(c.poles[j], root.origin, c.form) - exact;
                EXPECT_LE(std::fabs(differences[j] - distance), 1e-12L * std::fabs(distance)) << "pole " << j;
            }
            long double const value = c.form == secular_form::linear
                                          ? root.origin + exact
                                          : static_cast<long double>(root.origin) * root.origin + exact;
            EXPECT_GT(value, previous);
            previous = value;
        }
    }
}

// With one pole the equation is 1/rho + w^2/(p - x) = 0: the root is p + rho w^2.
TEST(SecularEquation, SinglePoleRootIsExact) {
    double differences[1];
    for (double rho : {0.5, 1.0, 3.0}) {
        secular_root const root = solve_secular_root(std::vector<double>{0.25}.data(), std::vector<double>{1.0}.data(),
                                                     1, 0, rho, secular_form::linear, differences);
        EXPECT_EQ(root.origin, 0.25);
        EXPECT_NEAR(root.shift, rho, 4e-16 * rho);
        EXPECT_EQ(differences[0], -root.shift);
    }
}

// A NaN weight never satisfies the stopping test: the root gives up after its
// evaluations instead of returning a NaN.
TEST(SecularEquation, NaNWeightDoesNotConverge) {
    std::vector<double> poles = {0.0, 1.0, 2.0};
    std::vector<double> weights = {0.5, std::nan(""), 0.5};
    std::vector<double> differences(3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(test_support::message_of([&] {
                      solve_secular_root(poles.data(), weights.data(), 3, i, 1.0, secular_form::linear,
                                         differences.data());
                  }),
                  "the secular equation did not converge");
    }
}
