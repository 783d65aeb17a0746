#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "factor_test_support.hpp"
#include "kernels/iteration_budget.hpp"
#include "svd/bidiagonal_qr.hpp"
#include "test_support.hpp"

using veldra::detail::bidiagonal_qr;
using namespace factor_test;

namespace {

constexpr char const* no_convergence = "SVD: the bidiagonal QR iteration did not converge within its steps";

struct bidiagonal {
    buffer<double> d;
    buffer<double> e;
};

// The dense n x n upper bidiagonal of (d, e).
buffer<double> dense(bidiagonal const& b) {
    std::size_t const n = b.d.size();
    buffer<double> a(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        a[k * n + k] = b.d[k];
        if (k + 1 < n) a[k * n + k + 1] = b.e[k];
    }
    return a;
}

// u^T B v for row-form bases: the quantity the iteration keeps unchanged.
template <class T>
buffer<T> rows_product(buffer<T> const& u, buffer<double> const& b, buffer<T> const& v, std::size_t n) {
    buffer<T> bt(n * n);
    for (std::size_t i = 0; i < n * n; ++i) bt[i] = T(b[i]);
    buffer<T> ut(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) ut[i * n + j] = u[j * n + i];
    return multiply(multiply(ut, bt, n, n, n), v, n, n, n);
}

// The Gram matrix of the columns, which row rotations, negations and
// exchanges keep: the identity for bases that start as one.
template <class T>
buffer<T> column_gram(buffer<T> const& q, std::size_t n) {
    return multiply(adjoint(q, n, n), q, n, n, n);
}

// Runs the iteration with bases starting as u and v and checks what every
// result must satisfy: values non-negative and descending, e cleared, the
// bases' Gram matrices and u^T B v unchanged.
template <class T>
bidiagonal solve_and_check(bidiagonal b, buffer<T> u, buffer<T> v) {
    std::size_t const n = b.d.size();
    buffer<T> const before = rows_product(u, dense(b), v, n);
    buffer<T> const u_gram = column_gram(u, n), v_gram = column_gram(v, n);
    double norm = 0.0;
    for (std::size_t k = 0; k < n; ++k) norm = std::max({norm, std::fabs(b.d[k]), std::fabs(b.e[k])});
    bidiagonal_qr(b.d, b.e, u, v, n, veldra::detail::shifted_iteration_budget(n));
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_GE(b.d[k], 0.0) << k;
        if (k > 0) {
            EXPECT_LE(b.d[k], b.d[k - 1]) << k;
        }
        EXPECT_EQ(b.e[k], 0.0) << k;
    }
    double const tolerance = 8.0 * n * 0x1p-52;
    EXPECT_LE(max_difference(column_gram(u, n), u_gram), tolerance * n);
    EXPECT_LE(max_difference(column_gram(v, n), v_gram), tolerance * n);
    bidiagonal diagonal{b.d, buffer<double>(n, 0.0)};
    EXPECT_LE(max_difference(rows_product(u, dense(diagonal), v, n), before), tolerance * std::max(norm, 1e-300));
    return b;
}

bidiagonal random_bidiagonal(std::size_t n, std::uint64_t seed, double grading = 1.0) {
    bidiagonal b{random_buffer<double>(n, seed), random_buffer<double>(n, seed + 1)};
    double scale = 1.0;
    for (std::size_t k = 0; k < n; ++k, scale *= grading) {
        b.d[k] *= scale;
        b.e[k] *= scale;
    }
    if (n > 0) b.e[n - 1] = 0.0;
    return b;
}

struct known_case {
    std::string name;
    bidiagonal b;
};

std::vector<known_case> known_cases() {
    return {
        {"one negative value", {{-2.0}, {0.0}}},
        {"diagonal out of order with signs", {{1.0, -3.0, 0.5, -0.0, 2.0}, {0, 0, 0, 0, 0}}},
        {"zero at the bottom of the block", {{1.0, 2.0, 0.0}, {1.0, 3.0, 0.0}}},
        {"zero above the bottom", {{3.0, 0.0, 2.0, 1.0}, {1.0, 4.0, 1.0, 0.0}}},
        {"two zeros on the diagonal", {{0.0, 1.0, 0.0, 2.0}, {1.0, 1.0, 1.0, 0.0}}},
        {"all zero", {{0, 0, 0}, {0, 0, 0}}},
        {"split in the middle", {{1.0, 2.0, 3.0, 4.0}, {1.0, 0.0, 1.0, 0.0}}},
        {"huge scale", {{1e300, -2e300, 1e300}, {1e300, 1e300, 0.0}}},
        {"repeated values", {{1.0, 1.0, 1.0, 1.0}, {1e-8, 1e-8, 1e-8, 0.0}}},
        {"random 17", random_bidiagonal(17, 3)},
        {"random 100", random_bidiagonal(100, 4)},
        {"graded down", random_bidiagonal(60, 5, 0.5)},
        {"graded up", random_bidiagonal(60, 6, 2.0)},
    };
}

template <class T>
void expect_known_cases_hold() {
    for (known_case const& c : known_cases()) {
        SCOPED_TRACE(c.name);
        std::size_t const n = c.b.d.size();
        solve_and_check<T>(c.b, identity<T>(n), identity<T>(n));
    }
}

}  // namespace

TEST(BidiagonalQr, KnownBidiagonalsFloat64Bases) { expect_known_cases_hold<double>(); }
TEST(BidiagonalQr, KnownBidiagonalsComplex128Bases) { expect_known_cases_hold<cplx>(); }

TEST(BidiagonalQr, ComplexBasesOfAnyStartKeepTheProduct) {
    // Starting from general complex rows checks the replay itself, not only
    // its action on the identity.
    std::size_t const n = 40;
    solve_and_check<cplx>(random_bidiagonal(n, 8), random_buffer<cplx>(n * n, 9), random_buffer<cplx>(n * n, 10));
}

TEST(BidiagonalQr, OnesBidiagonalHasClosedFormValues) {
    // The n x n bidiagonal of ones has the singular values 2 cos(k pi / (2n + 1)).
    std::size_t const n = 25;
    bidiagonal b{buffer<double>(n, 1.0), buffer<double>(n, 1.0)};
    b.e[n - 1] = 0.0;
    bidiagonal const out = solve_and_check<double>(b, identity<double>(n), identity<double>(n));
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_NEAR(out.d[k], 2.0 * std::cos((k + 1) * std::numbers::pi / (2 * n + 1)), 4e-15) << k;
}

TEST(BidiagonalQr, EmptyAndSingleValue) {
    buffer<double> d, e, u, v;
    bidiagonal_qr(d, e, u, v, 0, 0);
    EXPECT_TRUE(d.empty() && u.empty() && v.empty());

    d = {-0.0};
    e = {0.0};
    u = {1.0};
    v = {1.0};
    bidiagonal_qr(d, e, u, v, 1, 0);
    EXPECT_TRUE(std::signbit(d[0]));  // a negative zero is not negated
    EXPECT_EQ(v[0], 1.0);

    d = {-2.5};
    bidiagonal_qr(d, e, u, v, 1, 0);
    EXPECT_EQ(d[0], 2.5);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_EQ(u[0], 1.0);
}

TEST(BidiagonalQr, DiagonalIsSortedByExchangesWithoutSteps) {
    // diag(1, 2, 3): rows 0 and 2 of both bases end exchanged, with no sweep.
    buffer<double> d = {1.0, 2.0, 3.0}, e = {0.0, 0.0, 0.0};
    buffer<double> u = identity<double>(3), v = identity<double>(3);
    bidiagonal_qr(d, e, u, v, 3, 0);
    EXPECT_EQ(d, (buffer<double>{3.0, 2.0, 1.0}));
    buffer<double> const exchanged = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(u, exchanged);
    EXPECT_EQ(v, exchanged);
}

TEST(BidiagonalQr, ChasesTouchOnlyTheirOwnSide) {
    // A zero at the bottom is chased by column rotations (v only), a zero
    // above it by row rotations (u only); neither counts a step. In the second
    // case the values end in the wrong order and are exchanged on both sides.
    double const c = std::sqrt(0.5);
    buffer<double> d = {1.0, 0.0}, e = {1.0, 0.0}, u = identity<double>(2), v = identity<double>(2);
    bidiagonal_qr(d, e, u, v, 2, 0);
    EXPECT_EQ(d, (buffer<double>{std::sqrt(2.0), 0.0}));
    EXPECT_EQ(u, identity<double>(2));
    EXPECT_LE(max_difference(v, {c, c, -c, c}), 2e-16);

    d = {0.0, 1.0};
    e = {1.0, 0.0};
    u = identity<double>(2);
    v = identity<double>(2);
    bidiagonal_qr(d, e, u, v, 2, 0);
    EXPECT_EQ(d, (buffer<double>{std::sqrt(2.0), 0.0}));
    EXPECT_LE(max_difference(u, {c, c, c, -c}), 2e-16);
    EXPECT_EQ(v, (buffer<double>{0.0, 1.0, 1.0, 0.0}));
}

TEST(BidiagonalQr, ExhaustedStepsThrowAndLeaveTheBasesAlone) {
    bidiagonal b = random_bidiagonal(10, 11);
    buffer<double> u = identity<double>(10), v = identity<double>(10);
    EXPECT_EQ(test_support::message_of([&] { bidiagonal_qr(b.d, b.e, u, v, 10, 0); }), no_convergence);
    EXPECT_EQ(u, identity<double>(10));
    EXPECT_EQ(v, identity<double>(10));
    b = random_bidiagonal(10, 11);
    EXPECT_EQ(test_support::message_of([&] { bidiagonal_qr(b.d, b.e, u, v, 10, 3); }), no_convergence);
}

TEST(BidiagonalQr, ValuesDoNotDependOnTheBases) {
    bidiagonal const b = random_bidiagonal(80, 12, 0.9);
    bidiagonal alone = b, real_bases = b, complex_bases = b;
    buffer<double> none_u, none_v;
    bidiagonal_qr(alone.d, alone.e, none_u, none_v, 80, 2400);
    buffer<double> ru = identity<double>(80), rv = identity<double>(80);
    bidiagonal_qr(real_bases.d, real_bases.e, ru, rv, 80, 2400);
    buffer<cplx> cu = identity<cplx>(80), cv = identity<cplx>(80);
    bidiagonal_qr(complex_bases.d, complex_bases.e, cu, cv, 80, 2400);
    EXPECT_TRUE(bitwise_equal(alone.d, real_bases.d));
    EXPECT_TRUE(bitwise_equal(alone.d, complex_bases.d));
}

TEST(BidiagonalQr, ChaseReachingAZeroWithAnUnderflowedBulgeStaysFinite) {
    // The chase from the zero at the bottom shrinks its bulge by 2^-50 per row
    // until it underflows to zero; it then meets the zero d[1], and the
    // rotation of (0, 0) would be 0/0 without the identity rule.
    std::size_t const n = 25;
    bidiagonal b{buffer<double>(n, 1.0), buffer<double>(n, 0x1p-50)};
    b.d[1] = 0.0;
    b.d[n - 1] = 0.0;
    b.e[n - 1] = 0.0;
    bidiagonal const out = solve_and_check<double>(b, identity<double>(n), identity<double>(n));
    for (double x : out.d) EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(out.d[n - 1], 0.0);
    EXPECT_EQ(out.d[n - 2], 0.0);
}

TEST(BidiagonalQrThreads, BasesDoNotDependOnThreadCount) {
    std::size_t const n = 300;
    bidiagonal const b = random_bidiagonal(n, 13);
    auto run = [&](std::size_t cap) {
        bidiagonal w = b;
        buffer<cplx> u = random_buffer<cplx>(n * n, 14), v = random_buffer<cplx>(n * n, 15);
        with_thread_cap(cap, [&] { bidiagonal_qr(w.d, w.e, u, v, n, veldra::detail::shifted_iteration_budget(n)); });
        return std::make_pair(u, v);
    };
    auto const serial = run(1);
    for (std::size_t cap : {2u, 3u, 0u}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        auto const other = run(cap);
        EXPECT_TRUE(bitwise_equal(serial.first, other.first));
        EXPECT_TRUE(bitwise_equal(serial.second, other.second));
    }
}
