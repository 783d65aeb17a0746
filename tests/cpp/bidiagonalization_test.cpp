#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "factor/householder.hpp"
#include "factor_test_support.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonalization.hpp"

using namespace veldra::detail;
using namespace factor_test;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

enum class route { unblocked, blocked };

template <class T>
struct reduction {
    buffer<double> d, e;
    buffer<T> U, V;
};

// Reduces a copy of the n x n matrix a by the given route (complex matrices
// have only the unblocked one).
template <class T>
reduction<T> reduce(buffer<T> a, std::size_t n, route how, bool vectors = true) {
    reduction<T> r{buffer<double>(n, 0.0), buffer<double>(n, 0.0), {}, {}};
    if constexpr (std::is_same_v<T, double>) {
        if (how == route::blocked) {
            bidiagonalize<double>(a, n, r.d, r.e, r.U, r.V, vectors);
            return r;
        }
    }
    bidiagonalize_unblocked<T>(a, n, r.d, r.e, r.U, r.V, vectors);
    return r;
}

// U^T B conj(V) for the row-form bases and the bidiagonal (d, e).
template <class T>
buffer<T> reconstruct(reduction<T> const& r, std::size_t n) {
    buffer<T> ub(n * n, T(0));  // U^T B
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < n; ++c) {
            T value = r.U[c * n + i] * r.d[c];
            if (c > 0) value += r.U[(c - 1) * n + i] * r.e[c - 1];
            ub[i * n + c] = value;
        }
    buffer<T> conj_v(n * n);
    for (std::size_t i = 0; i < n * n; ++i) conj_v[i] = conj_of(r.V[i]);
    return multiply(ub, conj_v, n, n, n);
}

// Largest entry of B B^H - I for the rows of the n x n B.
template <class T>
double orthogonality_error(buffer<T> const& b, std::size_t n) {
    buffer<T> const g = multiply(b, adjoint(b, n, n), n, n, n);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) worst = std::max(worst, std::abs(g[i * n + j] - T(i == j ? 1.0 : 0.0)));
    return worst;
}

// A = U^T B conj(V) to 10 n eps relative to ||A|| (`slack` times that for
// inputs whose scale costs precision), orthonormal bases, e[n-1] = 0, and
// non-negative d and e from the unblocked route.
template <class T>
void expect_valid_reduction(buffer<T> const& a, std::size_t n, reduction<T> const& r, route how, double slack = 1) {
    ASSERT_EQ(r.U.size(), n * n);
    ASSERT_EQ(r.V.size(), n * n);
    if (n == 0) return;
    double const bound = 10.0 * static_cast<double>(n) * eps * slack;
    buffer<T> const back = reconstruct(r, n);
    buffer<T> difference(n * n);
    for (std::size_t i = 0; i < n * n; ++i) difference[i] = back[i] - a[i];
    EXPECT_LE(norm_of(difference), bound * norm_of(a));
    EXPECT_LE(orthogonality_error(r.U, n), bound);
    EXPECT_LE(orthogonality_error(r.V, n), bound);
    EXPECT_EQ(r.e[n - 1], 0.0);
    if (how == route::unblocked)
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_GE(r.d[k], 0.0);
            EXPECT_GE(r.e[k], 0.0);
        }
}

struct size_case {
    route how;
    std::size_t n;
};

std::string describe(size_case c) {
    return std::string(c.how == route::blocked ? "blocked" : "unblocked") + " n=" + std::to_string(c.n);
}

// Around the thresholds: one-at-a-time bases up to 63, blocks of 32 from 64,
// the blocked reduction from 128 with panels of 32 (a last panel of 1, 31, 32).
std::vector<size_case> size_cases(bool with_blocked) {
    std::vector<size_case> cases;
    for (std::size_t n : {0, 1, 2, 3, 31, 32, 33, 63, 64, 65, 100, 127, 128}) cases.push_back({route::unblocked, n});
    if (with_blocked)
        for (std::size_t n : {127, 128, 129, 159, 160, 161, 200}) cases.push_back({route::blocked, n});
    return cases;
}

template <class T>
void expect_random_matrices_reduce() {
    for (size_case c : size_cases(std::is_same_v<T, double>)) {
        SCOPED_TRACE(describe(c));
        buffer<T> const a = random_buffer<T>(c.n * c.n, 11 + c.n);
        reduction<T> const r = reduce(a, c.n, c.how);
        expect_valid_reduction(a, c.n, r, c.how);

        // Without vectors: the same bidiagonal bit for bit, U and V untouched.
        reduction<T> bare{buffer<double>(c.n, 0.0), buffer<double>(c.n, 0.0), buffer<T>(3, T(42)), buffer<T>(3, T(42))};
        buffer<T> work = a;
        if constexpr (std::is_same_v<T, double>) {
            if (c.how == route::blocked)
                bidiagonalize<double>(work, c.n, bare.d, bare.e, bare.U, bare.V, false);
            else
                bidiagonalize_unblocked<double>(work, c.n, bare.d, bare.e, bare.U, bare.V, false);
        } else {
            bidiagonalize_unblocked<T>(work, c.n, bare.d, bare.e, bare.U, bare.V, false);
        }
        EXPECT_TRUE(bitwise_equal(bare.d, r.d));
        EXPECT_TRUE(bitwise_equal(bare.e, r.e));
        EXPECT_TRUE(bitwise_equal(bare.U, buffer<T>(3, T(42))));
        EXPECT_TRUE(bitwise_equal(bare.V, buffer<T>(3, T(42))));
    }
}

TEST(Bidiagonalization, RandomMatricesReduceWithOrthonormalBasesFloat64) {
    for_each_path(expect_random_matrices_reduce<double>);
}
TEST(Bidiagonalization, RandomMatricesReduceWithOrthonormalBasesComplex128) {
    for_each_path(expect_random_matrices_reduce<cplx>);
}

// In exact arithmetic the two reductions differ only in the signs of d and e.
TEST(Bidiagonalization, BlockedAndUnblockedAgreeUpToSigns) {
    for (std::size_t n : {128, 161, 200}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        buffer<double> const a = random_buffer<double>(n * n, 5 + n);
        reduction<double> const blocked = reduce(a, n, route::blocked, false);
        reduction<double> const unblocked = reduce(a, n, route::unblocked, false);
        double const scale = norm_of(a);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(std::fabs(blocked.d[k]), unblocked.d[k], 1e-11 * scale) << k;
            EXPECT_NEAR(std::fabs(blocked.e[k]), unblocked.e[k], 1e-11 * scale) << k;
        }
    }
}

TEST(Bidiagonalization, ZeroMatrixGivesZeroBidiagonalAndIdentityBases) {
    auto check = [](auto zero, std::size_t n, route how) {
        using T = decltype(zero);
        SCOPED_TRACE(describe({how, n}));
        reduction<T> const r = reduce(buffer<T>(n * n, T(0)), n, how);
        EXPECT_TRUE(bitwise_equal(r.d, buffer<double>(n, 0.0)));
        EXPECT_TRUE(bitwise_equal(r.e, buffer<double>(n, 0.0)));
        EXPECT_TRUE(r.U == identity<T>(n));
        EXPECT_TRUE(r.V == identity<T>(n));
    };
    check(0.0, 5, route::unblocked);
    check(cplx(0.0), 70, route::unblocked);
    check(0.0, 130, route::blocked);
}

// An upper bidiagonal input needs no reflection: the unblocked route moves
// every sign into the phases (a row negated also flips its superdiagonal
// entry before that entry's sign is taken), the blocked one keeps the entries.
TEST(Bidiagonalization, UpperBidiagonalInputNeedsNoReflection) {
    for (size_case c :
         {size_case{route::unblocked, 40}, size_case{route::unblocked, 90}, size_case{route::blocked, 140}}) {
        SCOPED_TRACE(describe(c));
        std::size_t const n = c.n;
        buffer<double> const entries = random_buffer<double>(2 * n, 3);
        buffer<double> a(n * n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            a[k * n + k] = entries[k];
            if (k + 1 < n) a[k * n + k + 1] = entries[n + k];
        }
        reduction<double> const r = reduce(a, n, c.how);
        for (std::size_t k = 0; k < n; ++k) {
            double const diagonal = entries[k], super = k + 1 < n ? entries[n + k] : 0.0;
            EXPECT_EQ(r.d[k], c.how == route::blocked ? diagonal : std::fabs(diagonal));
            EXPECT_EQ(r.e[k], c.how == route::blocked ? super : std::fabs(super));
        }
        if (c.how == route::blocked) {
            EXPECT_TRUE(bitwise_equal(r.U, identity<double>(n)));
            EXPECT_TRUE(bitwise_equal(r.V, identity<double>(n)));
        }
        expect_valid_reduction(a, n, r, c.how);
    }
}

TEST(Bidiagonalization, OrderOneTakesTheModulusAndItsPhase) {
    reduction<double> const negative = reduce(buffer<double>{-3.0}, 1, route::unblocked);
    EXPECT_EQ(negative.d[0], 3.0);
    EXPECT_EQ(negative.e[0], 0.0);
    EXPECT_EQ(negative.U[0], -1.0);
    EXPECT_EQ(negative.V[0], 1.0);

    reduction<cplx> const complex = reduce(buffer<cplx>{cplx(3.0, 4.0)}, 1, route::unblocked);
    EXPECT_EQ(complex.d[0], 5.0);
    EXPECT_NEAR(std::abs(complex.U[0] - cplx(0.6, 0.8)), 0.0, eps);
    EXPECT_EQ(complex.V[0], cplx(1.0));

    reduction<cplx> const zero = reduce(buffer<cplx>{cplx(0.0)}, 1, route::unblocked);
    EXPECT_EQ(zero.d[0], 0.0);
    EXPECT_EQ(zero.U[0], cplx(1.0));
}

// Steps whose column is already zero below the diagonal build no left
// reflection but still take their row step: the first column, and the last
// column of a leading diagonal block (step 39, inside a panel), where the
// exact split must show as e[39] = 0.
template <class T>
void expect_structured_matrices_reduce() {
    std::vector<size_case> cases = {{route::unblocked, 60}, {route::unblocked, 150}};
    if constexpr (std::is_same_v<T, double>) cases.push_back({route::blocked, 150});
    for (size_case c : cases) {
        SCOPED_TRACE(describe(c));
        std::size_t const n = c.n, split = 40;
        buffer<T> first_column = random_buffer<T>(n * n, 21);
        for (std::size_t r = 1; r < n; ++r) first_column[r * n] = T(0);
        expect_valid_reduction(first_column, n, reduce(first_column, n, c.how), c.how);

        buffer<T> blocks = random_buffer<T>(n * n, 22);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t col = 0; col < n; ++col)
                if ((r < split) != (col < split)) blocks[r * n + col] = T(0);
        reduction<T> const r = reduce(blocks, n, c.how);
        expect_valid_reduction(blocks, n, r, c.how);
        EXPECT_EQ(r.e[split - 1], 0.0);
    }
}

TEST(Bidiagonalization, ZeroColumnTailsSkipOnlyTheLeftReflectionFloat64) {
    for_each_path(expect_structured_matrices_reduce<double>);
}
TEST(Bidiagonalization, ZeroColumnTailsSkipOnlyTheLeftReflectionComplex128) {
    for_each_path(expect_structured_matrices_reduce<cplx>);
}

// Entries near 1e-300 make every sum of squares underflow, subnormal entries
// carry fewer digits: the guarded norms and the prescale keep the reflectors
// unit vectors and the reduction exact to the data's own precision.
template <class T>
void expect_tiny_matrices_reduce() {
    struct tiny_case {
        double scale;
        double slack;
    };
    std::vector<size_case> cases = {{route::unblocked, 20}, {route::unblocked, 70}};
    if constexpr (std::is_same_v<T, double>) cases.push_back({route::blocked, 130});
    for (tiny_case t : {tiny_case{1e-300, 1.0}, tiny_case{1e-310, 1e4}})
        for (size_case c : cases) {
            SCOPED_TRACE(describe(c) + " scale " + std::to_string(std::log10(t.scale)));
            buffer<T> a = random_buffer<T>(c.n * c.n, 31);
            for (T& x : a) x = x * t.scale;
            expect_valid_reduction(a, c.n, reduce(a, c.n, c.how), c.how, t.slack);
        }
}

TEST(Bidiagonalization, TinyAndSubnormalMatricesReduceFloat64) { expect_tiny_matrices_reduce<double>(); }
TEST(Bidiagonalization, TinyAndSubnormalMatricesReduceComplex128) { expect_tiny_matrices_reduce<cplx>(); }

// The reductions' loops and the bases' products run on the pool only from
// these orders on; their results must not depend on the thread count.
template <class T>
void expect_thread_count_independence(route how, std::size_t n) {
    SCOPED_TRACE(describe({how, n}));
    buffer<T> const a = random_buffer<T>(n * n, 41);
    reduction<T> reference;
    with_thread_cap(1, [&] { reference = reduce(a, n, how); });
    for (std::size_t cap : {2, 3, 0}) {
        SCOPED_TRACE("thread cap " + std::to_string(cap));
        reduction<T> r;
        with_thread_cap(cap, [&] { r = reduce(a, n, how); });
        EXPECT_TRUE(bitwise_equal(r.d, reference.d));
        EXPECT_TRUE(bitwise_equal(r.e, reference.e));
        EXPECT_TRUE(bitwise_equal(r.U, reference.U));
        EXPECT_TRUE(bitwise_equal(r.V, reference.V));
    }
}

TEST(BidiagonalizationThreads, ResultsDoNotDependOnThreadCount) {
    for_each_path([] {
        expect_thread_count_independence<double>(route::unblocked, 127);
        expect_thread_count_independence<double>(route::blocked, 200);
        expect_thread_count_independence<cplx>(route::unblocked, 260);
    });
}

// Random reflector lists and unit phases shaped as a reduction leaves them:
// left entry n-1 and right entries n-2 and n-1 empty, and a few more empty.
template <class T>
using recorded_reduction = bidiagonal_record<T>;

template <class T>
recorded_reduction<T> random_record(std::size_t n, std::uint64_t seed) {
    recorded_reduction<T> rec{reflector_list<T>(n), reflector_list<T>(n), buffer<T>(n), buffer<T>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && i % 7 != 3) {
            rec.left[i] = random_buffer<T>(n - i, seed + i);
            form_reflector(rec.left[i]);
        }
        if (i + 2 < n && i % 5 != 1) {
            rec.right[i] = random_buffer<T>(n - i - 1, seed + n + i);
            form_reflector(rec.right[i]);
        }
        T const s = random_buffer<T>(1, seed + 2 * n + i)[0];
        T const t = random_buffer<T>(1, seed + 3 * n + i)[0];
        rec.sigma[i] = s / std::abs(s);
        rec.tau[i] = t / std::abs(t);
    }
    return rec;
}

// P = H_0 ... H_{n-1} conj(D_sigma) and Q = G_0 ... G_{n-2} D_tau densely,
// returned transposed (row form).
template <class T>
std::pair<buffer<T>, buffer<T>> dense_row_forms(recorded_reduction<T> const& rec, std::size_t n) {
    buffer<T> p = identity<T>(n), q = identity<T>(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!rec.left[i].empty()) p = multiply(p, dense_reflector(rec.left[i], n, i), n, n, n);
        if (!rec.right[i].empty()) q = multiply(q, dense_reflector(rec.right[i], n, i + 1), n, n, n);
    }
    buffer<T> u(n * n), v(n * n);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            u[c * n + r] = p[r * n + c] * conj_of(rec.sigma[c]);
            v[c * n + r] = q[r * n + c] * (c == 0 ? T(1) : rec.tau[c - 1]);
        }
    return {u, v};
}

// One reflection at a time up to 63, blocks of 32 from 64 (65: a first block
// holding only the always-empty reflector 64).
template <class T>
void expect_bases_match_dense_products() {
    for (std::size_t n : {1, 2, 5, 63, 64, 65, 97}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        recorded_reduction<T> const rec = random_record<T>(n, 50 + n);
        buffer<T> U(2, T(9)), V;
        form_bidiagonal_bases(rec.left, rec.right, rec.sigma, rec.tau, n, U, V);
        auto const [u, v] = dense_row_forms(rec, n);
        EXPECT_LT(max_difference(U, u), 1e-13);
        EXPECT_LT(max_difference(V, v), 1e-13);
    }
    buffer<T> U(4, T(1)), V(4, T(1));
    form_bidiagonal_bases(reflector_list<T>{}, reflector_list<T>{}, buffer<T>{}, buffer<T>{}, 0, U, V);
    EXPECT_TRUE(U.empty());
    EXPECT_TRUE(V.empty());
}

TEST(BidiagonalBases, MatchDenseProductsOfReflectorsAndPhasesFloat64) {
    for_each_path(expect_bases_match_dense_products<double>);
}
TEST(BidiagonalBases, MatchDenseProductsOfReflectorsAndPhasesComplex128) {
    for_each_path(expect_bases_match_dense_products<cplx>);
}

// P^H Y and Q Z applied block by block equal the products with the dense
// bases (P^H = conj(U), Q = V^T for the row forms), for orders around the
// block width and one or several columns.
template <class T>
void expect_applied_bases_match_dense_products() {
    for (std::size_t n : {1, 5, 31, 32, 33, 65, 97}) {
        recorded_reduction<T> const rec = random_record<T>(n, 70 + n);
        auto const [u, v] = dense_row_forms(rec, n);
        buffer<T> conj_u(n * n), v_transposed(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                conj_u[i * n + j] = conj_of(u[i * n + j]);
                v_transposed[i * n + j] = v[j * n + i];
            }
        for (std::size_t c : {1, 3}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " c=" + std::to_string(c));
            buffer<T> const y = random_buffer<T>(n * c, 90 + n);
            buffer<T> left = y, right = y;
            apply_left_adjoint(rec, n, left, c);
            apply_right(rec, n, right, c);
            EXPECT_LT(max_difference(left, multiply(conj_u, y, n, n, c)), 1e-13);
            EXPECT_LT(max_difference(right, multiply(v_transposed, y, n, n, c)), 1e-13);
        }
    }
}

TEST(BidiagonalBases, AppliedWithoutFormingMatchDenseProductsFloat64) {
    for_each_path(expect_applied_bases_match_dense_products<double>);
}
TEST(BidiagonalBases, AppliedWithoutFormingMatchDenseProductsComplex128) {
    for_each_path(expect_applied_bases_match_dense_products<cplx>);
}

TEST(BidiagonalBases, EmptyListsGiveThePhasesAlone) {
    std::size_t const n = 4;
    buffer<cplx> const sigma = {cplx(0, 1), cplx(-1, 0), cplx(0.6, 0.8), cplx(1, 0)};
    buffer<cplx> const tau = {cplx(0, -1), cplx(0.8, 0.6), cplx(-1, 0), cplx(1, 0)};
    buffer<cplx> U, V;
    form_bidiagonal_bases(reflector_list<cplx>(n), reflector_list<cplx>(n), sigma, tau, n, U, V);
    buffer<cplx> u(n * n, cplx(0)), v(n * n, cplx(0));
    for (std::size_t k = 0; k < n; ++k) {
        u[k * n + k] = std::conj(sigma[k]);
        v[k * n + k] = k == 0 ? cplx(1) : tau[k - 1];
    }
    EXPECT_TRUE(bitwise_equal(U, u));
    EXPECT_TRUE(bitwise_equal(V, v));
}

}  // namespace
