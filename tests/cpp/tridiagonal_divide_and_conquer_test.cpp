#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eigen/tridiagonal_basis.hpp"
#include "eigen/tridiagonal_divide_and_conquer.hpp"
#include "eigen/tridiagonal_ql.hpp"
#include "eigen/tridiagonalize.hpp"
#include "eigen_test_support.hpp"
#include "factor_test_support.hpp"
#include "kernels/iteration_budget.hpp"
#include "test_support.hpp"

using veldra::buffer;
using veldra::detail::divide_block;
using veldra::detail::merge_workspace;
using veldra::detail::tridiagonal_divide_and_conquer;
using namespace eigen_test;

namespace {

using cplx = std::complex<double>;

struct tridiagonal_case {
    std::string name;
    buffer<double> d, e;  // e has n entries, the last unused
};

tridiagonal_case random_tridiagonal(std::size_t n, std::uint64_t seed) {
    return {"random " + std::to_string(n), factor_test::random_buffer<double>(n, seed),
            factor_test::random_buffer<double>(n, seed + 1)};
}

// W_m^+: diagonal |i - (m-1)/2|, off-diagonal 1; its largest eigenvalues come
// in pairs that agree to many digits.
tridiagonal_case wilkinson(std::size_t m) {
    tridiagonal_case c{"Wilkinson " + std::to_string(m), buffer<double>(m), buffer<double>(m, 1.0)};
    for (std::size_t i = 0; i < m; ++i) c.d[i] = std::fabs(static_cast<double>(i) - (m - 1) / 2.0);
    return c;
}

// Copies of W_21^+ coupled by a tiny off-diagonal entry: clusters of
// eigenvalues that agree to working precision across the copies.
tridiagonal_case glued_wilkinson(std::size_t copies, double glue) {
    tridiagonal_case w = wilkinson(21), c{"glued Wilkinson", {}, {}};
    for (std::size_t k = 0; k < copies; ++k) {
        c.d.insert(c.d.end(), w.d.begin(), w.d.end());
        c.e.insert(c.e.end(), w.e.begin(), w.e.end());
        c.e.back() = glue;
    }
    return c;
}

std::vector<tridiagonal_case> tridiagonal_cases() {
    std::vector<tridiagonal_case> cases;
    for (std::size_t n : {33, 64, 65, 130, 300}) cases.push_back(random_tridiagonal(n, n));
    cases.push_back(wilkinson(101));
    cases.push_back(glued_wilkinson(10, 1e-14));
    cases.push_back({"repeated diagonal, no coupling", buffer<double>(80, 0.75), buffer<double>(80, 0.0)});
    {
        // Only a few distinct diagonal values, weakly coupled.
        tridiagonal_case c{"repeated diagonal entries", buffer<double>(96), buffer<double>(96, 1e-9)};
        for (std::size_t i = 0; i < 96; ++i) c.d[i] = static_cast<double>(i % 3);
        cases.push_back(c);
    }
    {
        tridiagonal_case c = random_tridiagonal(70, 5);
        c.e[34] = 0.0;  // the first tear of 70 rows falls exactly here
        c.name = "zero coupling at the tear";
        cases.push_back(c);
    }
    {
        tridiagonal_case c = random_tridiagonal(90, 6);
        for (double& x : c.e) x = -std::fabs(x);
        c.name = "negative couplings";
        cases.push_back(c);
    }
    {
        tridiagonal_case c{"graded", buffer<double>(64), buffer<double>(64)};
        for (std::size_t i = 0; i < 64; ++i) c.d[i] = c.e[i] = std::ldexp(1.0, -static_cast<int>(i));
        cases.push_back(c);
    }
    {
        // The second difference matrix: eigenvalues 2 - 2 cos(k pi / (n+1)).
        cases.push_back({"second difference", buffer<double>(100, 2.0), buffer<double>(100, -1.0)});
    }
    cases.push_back({"zero", buffer<double>(40, 0.0), buffer<double>(40, 0.0)});
    return cases;
}

struct block_result {
    buffer<double> d, vectors;
};

// divide_block on a window of leading dimension n + 2 inside a larger matrix.
block_result solve_block(tridiagonal_case const& c) {
    std::size_t const n = c.d.size(), ld = n + 2;
    buffer<double> storage(ld * n, 0.0), d = c.d;
    merge_workspace workspace;
    divide_block(d.data(), c.e.data(), n, storage.data(), ld, workspace);
    buffer<double> vectors(n * n);
    for (std::size_t r = 0; r < n; ++r) {
        std::copy_n(storage.data() + r * ld, n, vectors.data() + r * n);
        EXPECT_EQ(storage[r * ld + n], 0.0);
        EXPECT_EQ(storage[r * ld + n + 1], 0.0);
    }
    return {d, vectors};
}

// A random lower triangle; the upper one is never read.
template <class T>
buffer<T> random_hermitian(std::size_t n, std::uint64_t seed) {
    buffer<T> a = factor_test::random_buffer<T>(n * n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = T(std::real(a[i * n + i]));
        for (std::size_t j = 0; j < i; ++j) a[j * n + i] = factor_test::conj_of(a[i * n + j]);
    }
    return a;
}

// Reduction and divide and conquer of a Hermitian matrix: the values and
// the rows of Z.
template <class T>
std::pair<buffer<double>, buffer<T>> decompose(buffer<T> a, std::size_t n) {
    buffer<double> d(n, 0.0), e(n, 0.0);
    auto const reduction = veldra::detail::tridiagonalize<T>(a, n, d, e);
    buffer<T> z = tridiagonal_divide_and_conquer<T>(d, e, reduction, n);
    return {d, z};
}

}  // namespace

// Every block comes back with ascending values and orthonormal eigenvector
// columns, finite, on clustered spectra too; nothing right of the window is
// written.
TEST(DivideAndConquer, BlockEigenpairs) {
    for (tridiagonal_case const& c : tridiagonal_cases()) {
        SCOPED_TRACE(c.name);
        std::size_t const n = c.d.size();
        block_result const r = solve_block(c);
        EXPECT_TRUE(std::is_sorted(r.d.begin(), r.d.end()));
        expect_eigenpairs(dense_tridiagonal(c.d, c.e, n), r.d, r.vectors, n, 10.0);
    }
}

// A block whose largest entry is subnormal is rescaled entry by entry: the
// same block scaled up by 2^1030 gives the very same vectors and values
// scaled back exactly (a formed 2^-p would overflow to infinity here).
TEST(DivideAndConquer, SubnormalBlockRescaledExactly) {
    std::size_t const n = 64;
    tridiagonal_case big = random_tridiagonal(n, 11), tiny = big;
    for (std::size_t i = 0; i < n; ++i) {
        big.d[i] = std::ldexp(std::round(std::ldexp(big.d[i], 20)), -20);  // 21 significant bits at most
        big.e[i] = std::ldexp(std::round(std::ldexp(big.e[i], 20)), -20);
        tiny.d[i] = std::ldexp(big.d[i], -1030);
        tiny.e[i] = std::ldexp(big.e[i], -1030);
    }
    block_result const a = solve_block(big), b = solve_block(tiny);
    EXPECT_TRUE(factor_test::bitwise_equal(a.vectors, b.vectors));
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(std::ldexp(a.d[i], -1030), b.d[i]) << i;

    // The diagonal of ones and subnormals: its own entries, its own unit vectors.
    double const subnormal = std::ldexp(3.0, -1032);
    tridiagonal_case mixed{"", buffer<double>(n, 1.0), buffer<double>(n, 0.0)};
    for (std::size_t i = 32; i < n; ++i) mixed.d[i] = subnormal;
    block_result const m = solve_block(mixed);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(m.d[i], i < 32 ? subnormal : 1.0);
    for (double x : m.vectors) ASSERT_TRUE(x == 0.0 || x == 1.0);
}

// Order 32 and below is the QL path on the reduction's basis, bit for bit;
// 33 and above is divide and conquer, values ascending; both give
// eigenvectors of the reduced matrix as rows.
template <class T>
void check_whole_problems() {
    for (std::size_t n : {1, 2, 31, 32, 33, 70, 150}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        buffer<T> const a = random_hermitian<T>(n, 100 + n);
        auto const [d, z] = decompose<T>(a, n);
        if (n <= 32) {
            buffer<T> copy = a;
            buffer<double> dq(n, 0.0), eq(n, 0.0);
            auto const reduction = veldra::detail::tridiagonalize<T>(copy, n, dq, eq);
            buffer<T> zq = veldra::detail::tridiagonal_basis<T>(reduction, n);
            veldra::detail::tridiagonal_ql<T>(dq, eq, zq, n, veldra::detail::shifted_iteration_budget(n));
            EXPECT_TRUE(factor_test::bitwise_equal(d, dq));
            EXPECT_TRUE(factor_test::bitwise_equal(z, zq));
        } else {
            EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        }
        expect_eigenpairs(a, d, transposed(z, n), n, 10.0);
    }
}

TEST(DivideAndConquer, WholeProblemsFloat64) { check_whole_problems<double>(); }
TEST(DivideAndConquer, WholeProblemsComplex128) { check_whole_problems<cplx>(); }

// Thread caps 1, 2, 3 and none give the same bits, for both element types.
template <class T>
void check_thread_caps(std::size_t n) {
    buffer<T> const a = random_hermitian<T>(n, 7);
    std::pair<buffer<double>, buffer<T>> reference;
    factor_test::with_thread_cap(1, [&] { reference = decompose<T>(a, n); });
    for (std::size_t cap : {2, 3, 0}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        std::pair<buffer<double>, buffer<T>> r;
        factor_test::with_thread_cap(cap, [&] { r = decompose<T>(a, n); });
        EXPECT_TRUE(factor_test::bitwise_equal(reference.first, r.first));
        EXPECT_TRUE(factor_test::bitwise_equal(reference.second, r.second));
    }
}

TEST(DivideAndConquerThreads, ThreadCapsGiveIdenticalBitsFloat64) { check_thread_caps<double>(400); }
TEST(DivideAndConquerThreads, ThreadCapsGiveIdenticalBitsComplex128) { check_thread_caps<cplx>(200); }

// Two solves on two threads at once, each with its own workspace, give what
// each gives alone.
TEST(DivideAndConquerThreads, ConcurrentSolvesDoNotShareScratch) {
    std::size_t const n = 260;
    buffer<double> const a = random_hermitian<double>(n, 8), b = random_hermitian<double>(n + 37, 9);
    auto const alone_a = decompose<double>(a, n);
    auto const alone_b = decompose<double>(b, n + 37);
    for (int round = 0; round < 3; ++round) {
        std::pair<buffer<double>, buffer<double>> ra, rb;
        std::thread other([&] { rb = decompose<double>(b, n + 37); });
        ra = decompose<double>(a, n);
        other.join();
        EXPECT_TRUE(factor_test::bitwise_equal(alone_a.second, ra.second));
        EXPECT_TRUE(factor_test::bitwise_equal(alone_b.second, rb.second));
    }
}
