// The Householder tridiagonalization and the basis it leaves behind.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "eigen/tridiagonal_basis.hpp"
#include "eigen/tridiagonal_ql.hpp"
#include "eigen/tridiagonalize.hpp"
#include "eigen_test_support.hpp"
#include "factor_test_support.hpp"
#include "kernels/iteration_budget.hpp"

using namespace veldra::detail;
using namespace factor_test;
using eigen_test::identity;
using eigen_test::transposed;

namespace {

double const not_a_number = std::numeric_limits<double>::quiet_NaN();

// A random lower triangle (real diagonal for complex) with NaN above the
// diagonal, which the reduction must never read, scaled by `scale`.
template <class T>
buffer<T> random_lower(std::size_t n, std::uint64_t seed, double scale = 1.0) {
    buffer<T> a = random_buffer<T>(n * n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = T(std::real(a[i * n + i]));
        for (std::size_t j = i + 1; j < n; ++j) a[i * n + j] = T(not_a_number);
        for (std::size_t j = 0; j <= i; ++j) a[i * n + j] *= scale;
    }
    return a;
}

// The full Hermitian matrix the lower triangle stands for.
template <class T>
buffer<T> hermitian_from_lower(buffer<T> const& a, std::size_t n) {
    buffer<T> full(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            full[i * n + j] = a[i * n + j];
            full[j * n + i] = conj_of(a[i * n + j]);
        }
    return full;
}

template <class T>
buffer<T> tridiagonal_matrix(buffer<double> const& d, buffer<double> const& e, std::size_t n) {
    buffer<T> t(n * n, T(0));
    for (std::size_t i = 0; i < n; ++i) {
        t[i * n + i] = T(d[i]);
        if (i + 1 < n) t[(i + 1) * n + i] = t[i * n + i + 1] = T(e[i]);
    }
    return t;
}

template <class T>
buffer<T> conjugated(buffer<T> z) {
    for (T& x : z) x = conj_of(x);
    return z;
}

struct reduced {
    buffer<double> d, e;
};

template <class T>
reduced reduce(buffer<T> a, std::size_t n, tridiagonal_reduction<T>& out) {
    reduced r{buffer<double>(n, 0.0), buffer<double>(n, 0.0)};
    out = tridiagonalize<T>(a, n, r.d, r.e);
    return r;
}

// Z Z^H = I and conj(Z) A Z^T = T(d, e), relative to the scale of A.
template <class T>
void expect_basis_reduces(std::size_t n, double scale, std::uint64_t seed) {
    SCOPED_TRACE("n = " + std::to_string(n));
    buffer<T> const a = random_lower<T>(n, seed, scale);
    tridiagonal_reduction<T> reduction;
    reduced const t = reduce(a, n, reduction);
    ASSERT_EQ(reduction.reflectors.size(), n);
    ASSERT_EQ(reduction.phases.size(), n);
    EXPECT_TRUE(reduction.reflectors.front().empty());
    EXPECT_TRUE(reduction.reflectors.back().empty());
    EXPECT_EQ(t.e[n - 1], 0.0);
    for (T const& phase : reduction.phases) EXPECT_NEAR(std::abs(phase), 1.0, 1e-15);

    buffer<T> const z = tridiagonal_basis(reduction, n);
    double const bound = 20.0 * n * 0x1p-52;
    EXPECT_LT(max_difference(multiply(z, adjoint(z, n, n), n, n, n), identity<T>(n)), bound);
    buffer<T> const full = hermitian_from_lower(a, n);
    buffer<T> const back = multiply(multiply(conjugated(z), full, n, n, n), transposed(z, n), n, n, n);
    EXPECT_LT(max_difference(back, tridiagonal_matrix<T>(t.d, t.e, n)), bound * scale);
}

}  // namespace

// Sizes around the panel of 32 steps and the 32-reflector blocks of the basis:
// one panel (33), a second panel holding only the skipped last step (34),
// three basis blocks (70), and a trailing product of more than 512 rows (560).
TEST(TridiagonalReduction, BasisReducesTheMatrixFloat64) {
    for_each_path([] {
        for (std::size_t n : {3, 4, 31, 32, 33, 34, 65, 70}) expect_basis_reduces<double>(n, 1.0, 10 + n);
    });
    expect_basis_reduces<double>(560, 1.0, 9);
}

TEST(TridiagonalReduction, BasisReducesTheMatrixComplex128) {
    for_each_path([] {
        for (std::size_t n : {3, 4, 31, 32, 33, 34, 65, 70}) expect_basis_reduces<cplx>(n, 1.0, 20 + n);
    });
}

// Below 2^-500 each reflector is built on a rescaled copy and b comes back in
// the input's scale: nothing underflows to zero.
TEST(TridiagonalReduction, TinyEntriesAreReducedWithoutUnderflow) {
    expect_basis_reduces<double>(40, 1e-300, 3);
    expect_basis_reduces<cplx>(40, 1e-300, 4);
}

TEST(TridiagonalReduction, OrdersZeroToTwoNeedNoReflector) {
    // n = 0 writes nothing and returns empty vectors; the panel loop has no
    // step below n = 2, so no panel bound wraps around.
    tridiagonal_reduction<cplx> none;
    reduced const empty = reduce(buffer<cplx>{}, 0, none);
    EXPECT_TRUE(none.reflectors.empty());
    EXPECT_TRUE(none.phases.empty());

    tridiagonal_reduction<cplx> one;
    reduced const r1 = reduce(buffer<cplx>{cplx(2.5, 7.0)}, 1, one);
    EXPECT_EQ(r1.d[0], 2.5);
    EXPECT_EQ(r1.e[0], 0.0);
    ASSERT_EQ(one.reflectors.size(), 1u);
    EXPECT_TRUE(one.reflectors[0].empty());
    ASSERT_EQ(one.phases.size(), 1u);
    EXPECT_EQ(one.phases[0], cplx(1.0));
    EXPECT_EQ(tridiagonal_basis(one, 1), buffer<cplx>{cplx(1.0)});

    tridiagonal_reduction<double> real2;
    reduced const r2 = reduce(buffer<double>{1.0, not_a_number, -3.0, 4.0}, 2, real2);
    EXPECT_EQ(r2.d, (buffer<double>{1.0, 4.0}));
    EXPECT_EQ(r2.e, (buffer<double>{-3.0, 0.0}));
    EXPECT_TRUE(real2.reflectors[1].empty());
    EXPECT_EQ(tridiagonal_basis(real2, 2), identity<double>(2));

    tridiagonal_reduction<cplx> complex2;
    reduced const c2 = reduce(buffer<cplx>{1.0, not_a_number, cplx(3.0, -4.0), 2.0}, 2, complex2);
    EXPECT_EQ(c2.e[0], 5.0);
    EXPECT_EQ(complex2.phases[1], std::conj(phase_of(cplx(3.0, -4.0))));
    buffer<cplx> const z = tridiagonal_basis(complex2, 2);
    EXPECT_EQ(z, (buffer<cplx>{1.0, 0.0, 0.0, std::conj(complex2.phases[1])}));
}

TEST(TridiagonalReduction, TridiagonalInputKeepsItsEntries) {
    // Every column is already zero below its sub-diagonal: no reflector, d and
    // e are the input's (float64 keeps the sign, complex the modulus, with a
    // zero sub-diagonal carrying the phase on unchanged), Z = conj(D).
    std::size_t const n = 40;
    buffer<double> a(n * n, 0.0);
    buffer<cplx> c(n * n, cplx(0.0));
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = 0.5 * i;
        c[i * n + i] = 0.5 * i;
        if (i + 1 < n && i % 5 != 3) {
            a[(i + 1) * n + i] = i % 2 ? -1.0 - i : 1.0 + i;
            c[(i + 1) * n + i] = cplx(i % 2 ? -1.0 - i : 0.0, 1.0 + i);
        }
    }
    tridiagonal_reduction<double> real;
    reduced const r = reduce(a, n, real);
    tridiagonal_reduction<cplx> complex;
    reduced const rc = reduce(c, n, complex);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(real.reflectors[i].empty());
        EXPECT_TRUE(complex.reflectors[i].empty());
        EXPECT_EQ(r.d[i], 0.5 * i);
        EXPECT_EQ(rc.d[i], 0.5 * i);
        if (i + 1 < n) {
            EXPECT_EQ(r.e[i], a[(i + 1) * n + i]);
            EXPECT_EQ(rc.e[i], std::abs(c[(i + 1) * n + i]));
            if (i % 5 == 3) {
                EXPECT_EQ(complex.phases[i + 1], complex.phases[i]);
            }
        }
    }
    EXPECT_EQ(tridiagonal_basis(real, n), identity<double>(n));
    buffer<cplx> const z = tridiagonal_basis(complex, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(z[i * n + j], i == j ? std::conj(complex.phases[i]) : cplx(0.0));
}

TEST(TridiagonalReduction, ColumnsZeroBelowTheirSubDiagonalSkipOnlyTheirSteps) {
    // Two diagonal blocks split at row s: once the steps before s - 1 have
    // reduced the first block, columns s - 2 and s - 1 are zero below their
    // sub-diagonals, so steps s - 1 and s keep no reflector and leave zero rows
    // in the panel, and the later steps of the same panel and its trailing
    // product still reduce the second block. With s = 40 the skipped steps
    // lie in the second panel, whose rows the first panel has filled.
    for (std::size_t const split : {6, 40}) {
        std::size_t const n = split + 34;
        SCOPED_TRACE("split " + std::to_string(split));
        buffer<double> a = random_lower<double>(n, 5);
        for (std::size_t r = split; r < n; ++r)
            for (std::size_t c = 0; c < split; ++c) a[r * n + c] = 0.0;
        tridiagonal_reduction<double> reduction;
        reduced const t = reduce(a, n, reduction);
        EXPECT_FALSE(reduction.reflectors[split - 2].empty());
        EXPECT_TRUE(reduction.reflectors[split - 1].empty());
        EXPECT_TRUE(reduction.reflectors[split].empty());
        EXPECT_FALSE(reduction.reflectors[split + 1].empty());
        EXPECT_EQ(t.e[split - 1], 0.0);
        buffer<double> const z = tridiagonal_basis(reduction, n);
        buffer<double> const back = multiply(multiply(z, hermitian_from_lower(a, n), n, n, n), transposed(z, n), n, n,
                                             n);
        EXPECT_LT(max_difference(back, tridiagonal_matrix<double>(t.d, t.e, n)), 1e-13);
    }
}

TEST(TridiagonalReduction, PhasesMoveRowsIntoMatrixCoordinates) {
    std::size_t const n = 9;
    tridiagonal_reduction<cplx> reduction;
    reduce(random_lower<cplx>(n, 6), n, reduction);
    buffer<cplx> z = random_buffer<cplx>(n * n, 7);
    buffer<cplx> const before = z;
    to_matrix_basis(reduction, z, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < n; ++c) EXPECT_EQ(z[i * n + c], before[i * n + c] * std::conj(reduction.phases[c]));
}

namespace {

// Reduction, basis and QL with eigenvectors, under one thread cap.
template <class T>
std::vector<buffer<double>> eigen_chain(buffer<T> const& a, std::size_t n, buffer<T>& z) {
    buffer<T> copy = a;
    buffer<double> d(n, 0.0), e(n, 0.0);
    tridiagonal_reduction<T> const reduction = tridiagonalize<T>(copy, n, d, e);
    std::vector<buffer<double>> tridiagonal{d, e};
    z = tridiagonal_basis(reduction, n);
    tridiagonal_ql<T>(d, e, z, n, veldra::detail::shifted_iteration_budget(n));
    tridiagonal.push_back(d);
    return tridiagonal;
}

template <class T>
void expect_chain_independent_of_thread_cap(std::size_t n) {
    buffer<T> const a = random_lower<T>(n, 40 + n);
    buffer<T> z_all;
    std::vector<buffer<double>> const all = eigen_chain(a, n, z_all);
    for (std::size_t cap : {1, 2, 3}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        buffer<T> z;
        std::vector<buffer<double>> result;
        with_thread_cap(cap, [&] { result = eigen_chain(a, n, z); });
        for (std::size_t k = 0; k < all.size(); ++k) EXPECT_TRUE(bitwise_equal(result[k], all[k]));
        EXPECT_TRUE(bitwise_equal(z, z_all));
    }
}

}  // namespace

// Large enough that the trailing products, the basis blocks and the rotation
// replay run on the pool, and for float64 on the SIMD paths the Hermitian
// product too.
TEST(TridiagonalThreads, ReductionBasisAndQlDoNotDependOnThreadCap) {
    for_each_path([] {
        expect_chain_independent_of_thread_cap<double>(260);
        expect_chain_independent_of_thread_cap<cplx>(140);
    });
}

namespace {

// d, e and the reflectors of one reduction under one thread cap (0: none).
template <class T>
std::vector<buffer<T>> reduction_under_cap(buffer<T> const& a, std::size_t n, std::size_t cap) {
    std::vector<buffer<T>> result;
    with_thread_cap(cap, [&] {
        buffer<T> copy = a;
        buffer<double> d(n, 0.0), e(n, 0.0);
        tridiagonal_reduction<T> reduction = tridiagonalize<T>(copy, n, d, e);
        result.push_back(buffer<T>(d.begin(), d.end()));
        result.push_back(buffer<T>(e.begin(), e.end()));
        for (auto& v : reduction.reflectors) result.push_back(std::move(v));
    });
    return result;
}

}  // namespace

// Large enough that the strips of the Hermitian product, which also take
// each step's correction, are summed on the pool while the caller catches up
// the next column beside the row blocks, and that the pieces of the trailing
// products run on the pool.
TEST(TridiagonalThreads, LargeReductionDoesNotDependOnThreadCap) {
    auto const check = [](auto const& a, std::size_t n) {
        auto const all = reduction_under_cap(a, n, 0);
        for (std::size_t cap : {1, 3}) {
            SCOPED_TRACE("n " + std::to_string(n) + " cap " + std::to_string(cap));
            auto const capped = reduction_under_cap(a, n, cap);
            ASSERT_EQ(capped.size(), all.size());
            for (std::size_t k = 0; k < all.size(); ++k) EXPECT_TRUE(bitwise_equal(capped[k], all[k]));
        }
    };
    check(random_lower<double>(1100, 71), 1100);
    check(random_lower<cplx>(960, 72), 960);
}
