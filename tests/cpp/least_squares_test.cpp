/*
 * Tests the upper-triangular inverse and the least-squares routes on seeded random and hand-picked
 * matrices. The inverse is judged twice: by how close r times y comes to the identity on the
 * paths, and bit for bit against a plain scalar loop with the path cap at 0. The thread tests take
 * a run capped at one thread as the baseline and demand identical bits under other caps. The route
 * test walks a table of systems, settles first whether QR accepts each one, then checks either the
 * untouched output or the solution.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "factor_test_support.hpp"
#include "svd/least_squares.hpp"

using namespace factor_test;
using veldra::matrix;
using veldra::detail::lstsq_by_qr;
using veldra::detail::upper_inverse;

namespace {

// A random upper-triangular n x n matrix with a dominant diagonal.
template <class T>
buffer<T> random_upper(std::size_t n, std::uint64_t seed) {
    buffer<T> r = random_buffer<T>(n * n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) r[i * n + j] = T(0);
        // Shifts the diagonal away from zero, since the inverse divides by each of these entries.
        r[i * n + i] += T(3);
    }
    return r;
}

// The portable inverse in the same order: 64-column strips, each row from the
// bottom up, products rounded and subtracted in increasing depth, then one
// division by the diagonal entry.
template <class T>
buffer<T> reference_inverse(buffer<T> const& r, std::size_t n) {
    buffer<T> y(n * n, T(0));
    for (std::size_t c0 = 0; c0 < n; c0 += 64) {
        std::size_t const c1 = std::min(n, c0 + 64);
        // Row k needs rows k+1 to c1-1 of y already solved, hence bottom up. The decrement inside
        // the test lets the unsigned k reach 0 and stop without wrapping.
        for (std::size_t k = c1; k-- > 0;) {
            for (std::size_t j = c0; j < c1; ++j) {
                T v = k == j ? T(1) : T(0);
                // Depth can end at c1 because y is zero below that row in this strip's columns.
                // For n = 130 the strips are columns 0-63, 64-127 and 128-129, and the second one
                // starts at row 127.
                for (std::size_t l = k + 1; l < c1; ++l) v -= r[k * n + l] * y[l * n + j];
                y[k * n + j] = v / r[k * n + k];
            }
        }
    }
    return y;
}

template <class T>
class UpperInverse : public ::testing::Test {};
using element_types = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(UpperInverse, element_types);

TYPED_TEST(UpperInverse, InvertsAcrossStripsAndFollowsTheReferenceOnThePortablePath) {
    using T = TypeParam;
    // Sizes sit around the 64-column strip: 65 leaves a second strip of one column, 130 two full
    // strips and one of two columns.
    for (std::size_t n : {1, 2, 63, 64, 65, 130}) {
        SCOPED_TRACE(n);
        buffer<T> const r = random_upper<T>(n, n);
        for_each_path([&] {
            buffer<T> const y = upper_inverse(r, n);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(y[i * n + j], T(0));
            buffer<T> identity(n * n, T(0));
            for (std::size_t i = 0; i < n; ++i) identity[i * n + i] = T(1);
            // The bound grows with n, to 1.3e-13 at n = 130.
            EXPECT_LE(max_difference(multiply(r, y, n, n, n), identity), 1e-15 * static_cast<double>(n));
        });
        test_support::with_path_cap(0,
                                    [&] { EXPECT_TRUE(bitwise_equal(upper_inverse(r, n), reference_inverse(r, n))); });
    }
}

TEST(UpperInverseThreads, ResultDoesNotDependOnThreadCount) {
    std::size_t const n = 400;
    buffer<cplx> const r = random_upper<cplx>(n, 5);
    buffer<cplx> serial;
    with_thread_cap(1, [&] { serial = upper_inverse(r, n); });
    for (std::size_t cap : {2, 3, 0})
        with_thread_cap(cap, [&] { EXPECT_TRUE(bitwise_equal(upper_inverse(r, n), serial)) << cap; });
}

// The SVD route, tall on the blocked reduction and wide on the complex one:
// the same solution, values and rank for every thread count.
template <class T>
void expect_svd_route_independent_of_thread_count(std::size_t m, std::size_t n, std::size_t rank) {
    // The product of an m x rank and a rank x n factor has at most that rank. With 300 x 160 and
    // rank 70 the system is rank-deficient, so it is not one for QR.
    matrix<T> const a(m, n, multiply(random_buffer<T>(m * rank, 11), random_buffer<T>(rank * n, 12), m, rank, n));
    matrix<T> const b(m, 3, random_buffer<T>(m * 3, 13));
    veldra::least_squares_solution<T> serial;
    with_thread_cap(1, [&] { serial = veldra::least_squares(a, b); });
    // Pins the baseline itself; otherwise all runs could agree on a wrong rank.
    EXPECT_EQ(serial.rank, rank);
    for (std::size_t cap : {2, 3, 0})
        with_thread_cap(cap, [&] {
            veldra::least_squares_solution<T> const s = veldra::least_squares(a, b);
            EXPECT_TRUE(bitwise_equal(s.x.data, serial.x.data)) << cap;
            EXPECT_TRUE(bitwise_equal(s.values.data, serial.values.data)) << cap;
            EXPECT_EQ(s.rank, serial.rank);
        });
}

TEST(LstsqThreads, SvdRouteDoesNotDependOnThreadCount) {
    expect_svd_route_independent_of_thread_count<double>(300, 160, 70);
    expect_svd_route_independent_of_thread_count<cplx>(90, 200, 40);
}

// Which systems the QR route accepts: only clearly full-rank ones.
struct route_case {
    std::string name;
    std::size_t m, n;
    std::vector<double> a;  // empty: random
    bool qr;
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of raw
// bytes.
void PrintTo(route_case const& c, std::ostream* os) { *os << c.name; }

std::vector<route_case> route_cases() {
    // In nearly_singular the determinant is about 1.1e-15, not zero, yet the case must be refused.
    return {
        {"tall_well_conditioned", 100, 3, {}, true},
        {"square_well_conditioned", 30, 30, {}, true},
        {"wide_full_rank", 2, 5, {}, true},
        {"equal_rows", 3, 3, {1, 2, 3, 1, 2, 3, 4, 0, 1}, false},
        {"nearly_singular", 2, 2, {1, 1, 1, 1 + 1e-15}, false},
        {"zero", 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"no_rows", 0, 3, {}, false},
        {"no_columns", 4, 0, {}, false},
    };
}

class LstsqRoute : public ::testing::TestWithParam<route_case> {};

TEST_P(LstsqRoute, QrRouteOnlyForClearlyFullRank) {
    route_case const& c = GetParam();
    buffer<double> data = c.a.empty() ? random_buffer<double>(c.m * c.n, c.m + c.n)
                                      : buffer<double>(c.a.begin(), c.a.end());
    matrix<double> const a(c.m, c.n, std::move(data));
    matrix<double> const b(c.m, 2, random_buffer<double>(c.m * 2, 9));
    // Sentinel values: a refused call must leave both members as they are.
    std::pair<buffer<double>, int> out{{}, -7};
    std::optional<matrix<double>> const x = lstsq_by_qr(a, b, &out);
    // Has to be an ASSERT, as x is dereferenced below.
    ASSERT_EQ(x.has_value(), c.qr);
    if (!c.qr) {
        EXPECT_TRUE(out.first.empty());
        EXPECT_EQ(out.second, -7);
        return;
    }
    std::size_t const q = std::min(c.m, c.n);
    EXPECT_EQ(x->rows, c.n);
    EXPECT_EQ(x->cols, 2u);
    // The factor handed out is square in the smaller dimension: 9 entries for 100 x 3, 4 for 2 x
    // 5.
    EXPECT_EQ(out.first.size(), q * q);
    double largest = 0;
    for (double v : a.data) largest = std::max(largest, std::abs(v));
    // The second member is the binary exponent of the largest magnitude in a; a largest entry of
    // 0.8 gives -1.
    EXPECT_EQ(out.second, std::ilogb(largest));
    // The normal equations hold: a^T (a x - b) = 0 (for a wide a, a x = b).
    buffer<double> const residual = [&] {
        buffer<double> r = multiply(a.data, x->data, c.m, c.n, 2);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= b.data[i];
        return r;
    }();
    EXPECT_LE(max_difference(multiply(adjoint(a.data, c.m, c.n), residual, c.n, c.m, 2), buffer<double>(c.n * 2, 0.0)),
              1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, LstsqRoute, ::testing::ValuesIn(route_cases()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
