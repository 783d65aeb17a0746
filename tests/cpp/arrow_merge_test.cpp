#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "factor_test_support.hpp"
#include "svd/arrow_merge.hpp"
#include "test_support.hpp"

using namespace factor_test;
using test_support::random_orthogonal;
using veldra::detail::merge_arrow;

namespace {

constexpr double eps = 0x1p-52;

// Copies the rows x cols matrix Q into X (leading dimension ld) at the given
// rows and columns.
void place(buffer<double>& X, std::size_t ld, buffer<double> const& Q, std::vector<std::size_t> const& rows,
           std::vector<std::size_t> const& cols) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < cols.size(); ++c) X[rows[r] * ld + cols[c]] = Q[r * cols.size() + c];
}

std::vector<std::size_t> range(std::size_t begin, std::size_t end) {
    std::vector<std::size_t> r;
    for (std::size_t i = begin; i < end; ++i) r.push_back(i);
    return r;
}

// Bases with the layout the divide and conquer hands over: U's column 0 in
// the removed row k alone, the halves' blocks random orthogonal; with
// m = n + 1 V's columns 0 and n mixed by a rotation, as the chase leaves them.
struct arrow_problem {
    std::size_t n, m, k;
    buffer<double> d, z, U, V;
    double alpha, beta;
};

arrow_problem with_bases(buffer<double> d, buffer<double> z, std::size_t m, std::size_t k, std::uint64_t seed) {
    std::size_t const n = d.size();
    arrow_problem p{n,    m,   k, std::move(d), std::move(z), buffer<double>(n * n, 0.0), buffer<double>(m * m, 0.0),
                    0.75, 0.25};
    p.U[k * n] = 1.0;
    place(p.U, n, random_orthogonal(k, seed), range(0, k), range(1, k + 1));
    place(p.U, n, random_orthogonal(n - k - 1, seed + 1), range(k + 1, n), range(k + 1, n));
    place(p.V, m, random_orthogonal(k + 1, seed + 2), range(0, k + 1), range(0, k + 1));
    std::vector<std::size_t> bottom_cols = range(k + 1, m);
    place(p.V, m, random_orthogonal(m - k - 1, seed + 3), range(k + 1, m), bottom_cols);
    if (m > n) {
        double const c = 0.6, s = 0.8;
        for (std::size_t r = 0; r < m; ++r) {
            double const a = p.V[r * m], b = p.V[r * m + n];
            p.V[r * m] = c * a + s * b;
            p.V[r * m + n] = c * b - s * a;
        }
    }
    return p;
}

// U M V^T (n x m) with M the arrow of (d, z) padded by a zero column.
buffer<double> arrow_product(arrow_problem const& p) {
    buffer<double> M(p.n * p.m, 0.0);
    for (std::size_t j = 0; j < p.n; ++j) M[j] = p.z[j];
    for (std::size_t j = 1; j < p.n; ++j) M[j * p.m + j] = p.d[j];
    return multiply(multiply(p.U, M, p.n, p.n, p.m), adjoint(p.V, p.m, p.m), p.n, p.m, p.m);
}

double largest(buffer<double> const& x) {
    double worst = 0;
    for (double v : x) worst = std::max(worst, std::abs(v));
    return worst;
}

// ||Q^T Q - I||_max for the rows x cols matrix Q.
double orthogonality_error(buffer<double> const& Q, std::size_t rows, std::size_t cols) {
    buffer<double> g = multiply(adjoint(Q, rows, cols), Q, cols, rows, cols);
    for (std::size_t i = 0; i < cols; ++i) g[i * cols + i] -= 1.0;
    return largest(g);
}

// Merges p and checks the result is a finite SVD of the product it stood for:
// values ascending and non-negative, U and V orthonormal, U diag(d) V^T the
// old product, V's extra column untouched.
// Merges p in place with a workspace of its own.
void merge(arrow_problem& p) {
    veldra::detail::arrow_workspace workspace;
    merge_arrow(p.d, p.z, p.alpha, p.beta, p.U, p.V, p.n, p.m, p.k, workspace);
}

void expect_merged_svd(arrow_problem p) {
    buffer<double> const before = arrow_product(p);
    buffer<double> const old_v = p.V;
    merge(p);
    ASSERT_TRUE(std::all_of(p.U.begin(), p.U.end(), [](double x) { return std::isfinite(x); }));
    ASSERT_TRUE(std::all_of(p.V.begin(), p.V.end(), [](double x) { return std::isfinite(x); }));
    EXPECT_TRUE(std::is_sorted(p.d.begin(), p.d.end()));
    EXPECT_GE(p.d[0], 0.0);
    double const scale = std::max(largest(before), 1e-300);
    EXPECT_LE(orthogonality_error(p.U, p.n, p.n), 10 * p.n * eps);
    EXPECT_LE(orthogonality_error(p.V, p.m, p.m), 10 * p.m * eps);
    buffer<double> S(p.n * p.m, 0.0);
    for (std::size_t j = 0; j < p.n; ++j) S[j * p.m + j] = p.d[j];
    buffer<double> const after = multiply(multiply(p.U, S, p.n, p.n, p.m), adjoint(p.V, p.m, p.m), p.n, p.m, p.m);
    EXPECT_LE(max_difference(after, before), 10 * p.m * eps * scale);
    for (std::size_t r = 0; p.m > p.n && r < p.m; ++r) {
        EXPECT_EQ(p.V[r * p.m + p.n], old_v[r * p.m + p.n]);
    }
}

// The corner, then the top half's ascending values, then the bottom half's.
buffer<double> halves(std::vector<double> const& top, std::vector<double> const& bottom) {
    buffer<double> d{0.0};
    d.insert(d.end(), top.begin(), top.end());
    d.insert(d.end(), bottom.begin(), bottom.end());
    return d;
}

std::vector<double> ascending_random(std::size_t count, std::uint64_t seed, double low = 0.05, double high = 1.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(low, high);
    std::vector<double> v(count);
    for (double& x : v) x = u(rng);
    std::sort(v.begin(), v.end());
    return v;
}

buffer<double> random_weights(std::size_t n, std::uint64_t seed) { return random_buffer<double>(n, seed); }

struct merge_case {
    std::string name;
    std::vector<double> top, bottom;
    std::vector<double> z;  // empty: random weights
    bool extra_column;
};

void PrintTo(merge_case const& c, std::ostream* os) { *os << c.name; }

std::vector<double> repeated(std::size_t count, double value) { return std::vector<double>(count, value); }

// Values a fixed gap apart: a cluster whose neighbours sit just above or
// below the deflation tolerance, or far apart.
std::vector<double> cluster(std::size_t count, double start, double gap) {
    std::vector<double> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = start + gap * static_cast<double>(i);
    return v;
}

std::vector<merge_case> merge_cases() {
    std::vector<double> const glued = cluster(20, 0.5, 1e-15);
    std::vector<double> const near_tolerance = cluster(20, 0.5, 4e-15);
    return {
        {"one_row", {}, {}, {0.5}, false},
        {"one_row_extra_column", {}, {}, {0.5}, true},
        {"distinct", ascending_random(7, 1), ascending_random(6, 2), {}, false},
        {"distinct_extra_column", ascending_random(7, 3), ascending_random(7, 4), {}, true},
        {"large", ascending_random(60, 5), ascending_random(59, 6), {}, true},
        {"repeated_across_halves", repeated(8, 0.5), repeated(8, 0.5), {}, false},
        {"identity_plus_rank_one", repeated(20, 1.0), repeated(19, 1.0), {}, true},
        {"glued", glued, glued, {}, false},
        {"near_tolerance", near_tolerance, near_tolerance, {}, true},
        {"graded", cluster(10, 1e-12, 1e-3), cluster(10, 2e-12, 1e-3), {}, false},
        {"negligible_values", {0.0, 1e-17, 0.3}, {0.0, 2e-16, 0.9}, {}, false},
        {"negligible_weights", {0.2, 0.4}, {0.6, 0.8}, {0.5, 1e-18, 0.3, 0.0, 0.1}, false},
        {"tiny_corner_weight", {0.2, 0.4}, {0.6}, {1e-20, 0.3, 0.2, 0.1}, true},
    };
}

class MergeArrow : public ::testing::TestWithParam<merge_case> {};

TEST_P(MergeArrow, GivesAFiniteOrthonormalSvdOfTheArrow) {
    merge_case const& c = GetParam();
    buffer<double> d = halves(c.top, c.bottom);
    std::size_t const n = d.size();
    buffer<double> z = c.z.empty() ? random_weights(n, n) : buffer<double>(c.z.begin(), c.z.end());
    expect_merged_svd(with_bases(std::move(d), std::move(z), n + (c.extra_column ? 1 : 0), c.top.size(), 17));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeArrow, ::testing::ValuesIn(merge_cases()),
                         [](auto const& info) { return info.param.name; });

TEST(MergeArrowEdges, ZeroArrowIsLeftAsItIs) {
    arrow_problem p = with_bases(buffer<double>(5, 0.0), buffer<double>(5, 0.0), 6, 2, 3);
    p.alpha = p.beta = 0.0;
    buffer<double> const u = p.U, v = p.V;
    merge(p);
    EXPECT_TRUE(bitwise_equal(p.U, u));
    EXPECT_TRUE(bitwise_equal(p.V, v));
    EXPECT_TRUE(bitwise_equal(p.d, buffer<double>(5, 0.0)));
}

TEST(MergeArrowEdges, SingleRowValueIsTheWeightMagnitude) {
    arrow_problem p = with_bases(buffer<double>{0.0}, buffer<double>{-0.375}, 1, 0, 3);
    merge(p);
    EXPECT_DOUBLE_EQ(p.d[0], 0.375);
}

// A workspace grown and dirtied by a larger merge gives the same bits as a
// fresh one: no merge relies on what an earlier one left behind.
TEST(MergeArrowEdges, ReusedWorkspaceChangesNothing) {
    auto problem = [](std::size_t top, std::size_t bottom, std::size_t extra, std::uint64_t seed) {
        buffer<double> d = halves(ascending_random(top, seed), ascending_random(bottom, seed + 1));
        std::size_t const n = d.size();
        return with_bases(std::move(d), random_weights(n, seed + 2), n + extra, top, seed + 3);
    };
    veldra::detail::arrow_workspace reused;
    arrow_problem large = problem(40, 41, 1, 31);
    merge_arrow(large.d, large.z, large.alpha, large.beta, large.U, large.V, large.n, large.m, large.k, reused);
    arrow_problem fresh = problem(9, 10, 0, 41);
    arrow_problem again = fresh;
    merge(fresh);
    merge_arrow(again.d, again.z, again.alpha, again.beta, again.U, again.V, again.n, again.m, again.k, reused);
    EXPECT_TRUE(bitwise_equal(fresh.d, again.d));
    EXPECT_TRUE(bitwise_equal(fresh.U, again.U));
    EXPECT_TRUE(bitwise_equal(fresh.V, again.V));
}

// A weight that is not a number can give no root: the merge reports it
// instead of returning NaN vectors.
TEST(MergeArrowEdges, NaNWeightIsAFailureNotAResult) {
    arrow_problem p = with_bases(halves({0.2, 0.4}, {0.6}), buffer<double>{0.3, std::nan(""), 0.2, 0.1}, 4, 2, 3);
    EXPECT_EQ(test_support::message_of([&] { merge(p); }), "the secular equation did not converge");
}

TEST(MergeArrowThreads, ResultDoesNotDependOnThreadCount) {
    buffer<double> d = halves(ascending_random(150, 7), ascending_random(149, 8));
    std::size_t const n = d.size();
    arrow_problem const p = with_bases(std::move(d), random_weights(n, 9), n + 1, 150, 11);
    auto run = [&](std::size_t cap) {
        arrow_problem q = p;
        with_thread_cap(cap, [&] { merge(q); });
        return q;
    };
    arrow_problem const serial = run(1);
    for (std::size_t cap : {2, 3, 0}) {
        arrow_problem const q = run(cap);
        EXPECT_TRUE(bitwise_equal(q.d, serial.d)) << cap;
        EXPECT_TRUE(bitwise_equal(q.U, serial.U)) << cap;
        EXPECT_TRUE(bitwise_equal(q.V, serial.V)) << cap;
    }
}

}  // namespace
