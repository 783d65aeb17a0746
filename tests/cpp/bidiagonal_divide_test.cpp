#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "factor_test_support.hpp"
#include "kernels/iteration_budget.hpp"
#include "svd/bidiagonal_divide.hpp"
#include "svd/bidiagonal_qr.hpp"

using namespace factor_test;
using namespace veldra::detail;

namespace {

constexpr double eps = 0x1p-52;

struct bidiagonal {
    buffer<double> d, e;  // e holds n - 1 + sqre entries, padded to n
    std::size_t sqre;
};

// The dense n x (n + sqre) matrix of a bidiagonal.
buffer<double> dense(bidiagonal const& b) {
    std::size_t const n = b.d.size(), m = n + b.sqre;
    buffer<double> B(n * m, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        B[j * m + j] = b.d[j];
        if (j + 1 < m) B[j * m + j + 1] = b.e[j];
    }
    return B;
}

double largest(buffer<double> const& x) {
    double worst = 0;
    for (double v : x) worst = std::max(worst, std::abs(v));
    return worst;
}

template <class T>
double orthogonality_error(buffer<T> const& Q, std::size_t rows, std::size_t cols) {
    buffer<T> g = multiply(adjoint(Q, rows, cols), Q, cols, rows, cols);
    for (std::size_t i = 0; i < cols; ++i) g[i * cols + i] -= T(1);
    double worst = 0;
    for (T const& v : g) worst = std::max(worst, std::abs(v));
    return worst;
}

// The values of the QR iteration, ascending. An extra column becomes the
// square bidiagonal of order n + 1 with a zero last row, whose one extra
// value is 0.
buffer<double> reference_values(bidiagonal const& b) {
    std::size_t const n = b.d.size(), m = n + b.sqre;
    buffer<double> d = b.d, e(m, 0.0);
    d.resize(m, 0.0);
    for (std::size_t j = 0; j + 1 < m; ++j) e[j] = b.e[j];
    buffer<double> none;
    bidiagonal_qr<double>(d, e, none, none, m, veldra::detail::shifted_iteration_budget(m));
    d.resize(n);
    std::reverse(d.begin(), d.end());
    return d;
}

// Solves b and checks: values ascending and those of the QR iteration, U and
// V orthonormal, U diag(values) V^T = B, finite throughout.
void expect_divided_svd(bidiagonal const& b) {
    std::size_t const n = b.d.size(), m = n + b.sqre;
    buffer<double> values, U, V;
    bidiagonal_divide(b.d.data(), b.e.data(), n, b.sqre, values, U, V);
    ASSERT_EQ(values.size(), n);
    ASSERT_EQ(U.size(), n * n);
    ASSERT_EQ(V.size(), m * m);
    ASSERT_TRUE(std::all_of(U.begin(), U.end(), [](double x) { return std::isfinite(x); }));
    ASSERT_TRUE(std::all_of(V.begin(), V.end(), [](double x) { return std::isfinite(x); }));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    buffer<double> const B = dense(b);
    double const norm = largest(B);
    buffer<double> const expected = reference_values(b);
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(values[j], expected[j], 10 * m * eps * norm) << j;
    EXPECT_LE(orthogonality_error(U, n, n), 10 * n * eps);
    EXPECT_LE(orthogonality_error(V, m, m), 10 * m * eps);
    buffer<double> S(n * m, 0.0);
    for (std::size_t j = 0; j < n; ++j) S[j * m + j] = values[j];
    buffer<double> const product = multiply(multiply(U, S, n, n, m), adjoint(V, m, m), n, m, m);
    EXPECT_LE(max_difference(product, B), 10 * m * eps * norm);
}

bidiagonal random_bidiagonal(std::size_t n, std::size_t sqre, std::uint64_t seed) {
    bidiagonal b{random_buffer<double>(n, seed), random_buffer<double>(n, seed + 1), sqre};
    if (sqre == 0 && n > 0) b.e[n - 1] = 0.0;
    return b;
}

bidiagonal diagonal(std::vector<double> const& values) {
    return {buffer<double>(values.begin(), values.end()), buffer<double>(values.size(), 0.0), 0};
}

struct divide_case {
    std::string name;
    bidiagonal b;
};

void PrintTo(divide_case const& c, std::ostream* os) { *os << c.name; }

std::vector<double> repeated(std::size_t count, double value) { return std::vector<double>(count, value); }

std::vector<divide_case> divide_cases() {
    std::vector<divide_case> cases;
    // Orders around the leaf size (32 never splits, 33 is the smallest split),
    // and two and three levels of merges, with and without the extra column.
    for (std::size_t n : {1, 2, 17, 32, 33, 64, 65, 150})
        for (std::size_t sqre : {0, 1})
            cases.push_back({"random_" + std::to_string(n) + (sqre ? "_extra_column" : ""),
                             random_bidiagonal(n, sqre, 100 * n + sqre)});
    // One large entry and a subnormal rest: the lower part's largest entry is
    // subnormal, and its scale 2^-p does not exist as a double.
    std::vector<double> subnormal = repeated(70, 1e-310);
    subnormal[0] = 1.0;
    cases.push_back({"one_and_subnormals", diagonal(subnormal)});
    std::vector<double> spread = repeated(40, 1e300);
    std::fill(spread.begin() + 20, spread.end(), 1e-300);
    cases.push_back({"huge_and_tiny_halves", diagonal(spread)});
    cases.push_back({"zero", diagonal(repeated(50, 0.0))});
    cases.push_back({"identity", diagonal(repeated(70, 1.0))});
    bidiagonal ones{buffer<double>(90, 1.0), buffer<double>(90, 1.0), 0};
    ones.e[89] = 0.0;
    cases.push_back({"all_ones", ones});
    // Two copies of one bidiagonal glued by a tiny coupling: pairs of nearly
    // equal values.
    bidiagonal glued = random_bidiagonal(80, 0, 7);
    for (std::size_t j = 0; j < 40; ++j) {
        glued.d[40 + j] = glued.d[j];
        glued.e[40 + j] = glued.e[j];
    }
    glued.e[39] = 1e-14;
    glued.e[79] = 0.0;
    cases.push_back({"glued", glued});
    bidiagonal graded = random_bidiagonal(100, 1, 9);
    for (std::size_t j = 0; j < 100; ++j) {
        graded.d[j] *= std::pow(0.7, static_cast<double>(j));
        graded.e[j] *= std::pow(0.7, static_cast<double>(j));
    }
    cases.push_back({"graded", graded});
    bidiagonal negative = random_bidiagonal(40, 1, 11);
    for (double& x : negative.d) x = -std::abs(x);
    cases.push_back({"negative_diagonal", negative});
    return cases;
}

class BidiagonalDivide : public ::testing::TestWithParam<divide_case> {};

TEST_P(BidiagonalDivide, GivesTheSvdOfTheBidiagonal) { expect_divided_svd(GetParam().b); }

INSTANTIATE_TEST_SUITE_P(Cases, BidiagonalDivide, ::testing::ValuesIn(divide_cases()),
                         [](auto const& info) { return info.param.name; });

// A bidiagonal of subnormal entries alone is scaled up entry by entry and its
// values come back exactly in the input's scale.
TEST(BidiagonalDivideEdges, SubnormalValuesComeBackInTheirScale) {
    std::vector<double> values(70);
    for (std::size_t j = 0; j < 70; ++j) values[j] = (j % 2 ? 3e-310 : 1e-310);
    bidiagonal const b = diagonal(values);
    buffer<double> s, U, V;
    bidiagonal_divide(b.d.data(), b.e.data(), 70, 0, s, U, V);
    std::sort(values.begin(), values.end());
    EXPECT_TRUE(bitwise_equal(s, buffer<double>(values.begin(), values.end())));
}

// Rows of the row-form bases are replaced by the singular vectors: with
// identity bases, B = U^T diag(d) V and d descending.
template <class T>
void expect_folded_into_bases(std::size_t n) {
    bidiagonal const b = random_bidiagonal(n, 0, 21);
    buffer<double> d = b.d;
    buffer<T> U = random_buffer<T>(n * n, 22), V = random_buffer<T>(n * n, 23);
    buffer<T> const u0 = U, v0 = V;
    bidiagonal_divide_and_conquer<T>(d, b.e, U, V, n);
    EXPECT_TRUE(std::is_sorted(d.rbegin(), d.rend()));
    buffer<double> values, ub, vb;
    bidiagonal_divide(b.d.data(), b.e.data(), n, 0, values, ub, vb);
    // Row o of U is sum_c ub[c][n-1-o] u0[c].
    buffer<T> qu(n * n), qv(n * n);
    for (std::size_t o = 0; o < n; ++o)
        for (std::size_t c = 0; c < n; ++c) {
            qu[o * n + c] = T(ub[c * n + n - 1 - o]);
            qv[o * n + c] = T(vb[c * n + n - 1 - o]);
        }
    EXPECT_LE(max_difference(U, multiply(qu, u0, n, n, n)), 1e-13);
    EXPECT_LE(max_difference(V, multiply(qv, v0, n, n, n)), 1e-13);
    for (std::size_t o = 0; o < n; ++o) EXPECT_EQ(d[o], values[n - 1 - o]);
}

TEST(BidiagonalDivideEdges, FoldsIntoRealBases) { expect_folded_into_bases<double>(70); }
TEST(BidiagonalDivideEdges, FoldsIntoComplexBases) { expect_folded_into_bases<cplx>(70); }

TEST(BidiagonalDivideEdges, EmptyLeavesEverythingAlone) {
    buffer<double> d, e;
    buffer<double> U{1.0}, V{2.0};
    bidiagonal_divide_and_conquer<double>(d, e, U, V, 0);
    EXPECT_EQ(U[0], 1.0);
    EXPECT_EQ(V[0], 2.0);
}

TEST(BidiagonalDivideThreads, ResultDoesNotDependOnThreadCount) {
    std::size_t const n = 300;
    bidiagonal const b = random_bidiagonal(n, 0, 31);
    auto run = [&](std::size_t cap) {
        buffer<double> d = b.d;
        buffer<cplx> U = random_buffer<cplx>(n * n, 32), V = random_buffer<cplx>(n * n, 33);
        with_thread_cap(cap, [&] { bidiagonal_divide_and_conquer<cplx>(d, b.e, U, V, n); });
        return std::tuple{d, U, V};
    };
    auto const [d1, u1, v1] = run(1);
    for (std::size_t cap : {2, 3, 0}) {
        auto const [d, u, v] = run(cap);
        EXPECT_TRUE(bitwise_equal(d, d1)) << cap;
        EXPECT_TRUE(bitwise_equal(u, u1)) << cap;
        EXPECT_TRUE(bitwise_equal(v, v1)) << cap;
    }
}

}  // namespace
