/*
 * Tests an LU factorization with partial pivoting, the solves, inverse and determinants that use
 * its factors, and the SIMD kernels beneath, for double and complex elements. A typical test moves
 * a copy of a seeded random matrix into the factorization and measures the result against the
 * original, which must therefore stay untouched. These accuracy checks allow a bound that grows
 * with n and eps. The kernel tests, the vector solve and the determinant product instead demand
 * the exact values of a scalar loop or of simpler kernels from the same set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/tensor.hpp"
#include "factor/lu.hpp"
#include "kernels/column_division.hpp"
#include "kernels/elimination.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/pivot_search.hpp"
#include "kernels/transpose.hpp"
#include "kernels/vector_kernels.hpp"

#include "kernel_reference.hpp"
#include "test_support.hpp"

using namespace veldra;
using cplx = std::complex<double>;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

template <class T>
T random_value(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    if constexpr (std::is_same_v<T, double>)
        return u(rng);
    else
        return T(u(rng), u(rng));
}

template <class T>
matrix<T> random_matrix(std::size_t rows, std::size_t cols, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    buffer<T> data(rows * cols);
    for (auto& v : data) v = random_value<T>(rng);
    return matrix<T>(rows, cols, std::move(data));
}

// Values are listed row by row: {0, 1, 2, 3} as 2 by 2 is [[0, 1], [2, 3]].
template <class T>
matrix<T> matrix_of(std::size_t rows, std::size_t cols, std::vector<T> values) {
    return matrix<T>(rows, cols, buffer<T>(values.begin(), values.end()));
}

// Largest |x| of a buffer, the scale of the residual bounds below.
template <class T>
double max_abs(buffer<T> const& v) {
    double m = 0;
    for (auto const& x : v) m = std::max(m, std::abs(x));
    return m;
}

// max |A[permutation[i]][j] − (L·U)[i][j]| for the factorization of a.
template <class T>
double reconstruction_error(matrix<T> const& a, lu_decomposition<T> const& lu) {
    std::size_t const n = lu.n;
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Both factors share one array, and the unit diagonal of L is implied, not stored. On
            // and above the diagonal the sum therefore starts from U[i][j] itself; below it, the
            // loop ends with L[i][j]·U[j][j]. For i = 1, j = 2 this gives U12 + L10·U02, and for i
            // = 2, j = 1 it gives L20·U01 + L21·U11.
            T sum = i <= j ? lu.factors[i * n + j] : T(0);
            for (std::size_t k = 0; k < std::min(i, j + 1); ++k) sum += lu.factors[i * n + k] * lu.factors[k * n + j];
            worst = std::max(worst, std::abs(sum - a(lu.permutation[i], j)));
        }
    return worst;
}

// Sorts p back to the identity and flips the sign once per swap. {0, 2, 1} needs one swap and
// gives -1; {1, 2, 0} goes through {2, 1, 0} and gives +1. p must hold each of 0 to n-1 once,
// because with a duplicate the inner loop would never end.
int parity_of(std::vector<std::size_t> p) {
    int sign = 1;
    for (std::size_t i = 0; i < p.size(); ++i)
        while (p[i] != i) {
            std::swap(p[i], p[p[i]]);
            sign = -sign;
        }
    return sign;
}

// max |A·X − B| over all columns, for row-major X and B of nrhs columns.
template <class T>
double residual(matrix<T> const& a, buffer<T> const& x, buffer<T> const& b, std::size_t nrhs) {
    std::size_t const n = a.rows;
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < nrhs; ++j) {
            T sum = 0;
            for (std::size_t k = 0; k < n; ++k) sum += a(i, k) * x[k * nrhs + j];
            worst = std::max(worst, std::abs(sum - b[i * nrhs + j]));
        }
    return worst;
}

// The plain pivot walk the vectorised search must agree with.
std::pair<double, std::size_t> plain_walk(std::vector<double> const& v) {
    double max = std::fabs(v[0]);
    std::size_t index = 0;
    // The strict comparison settles two cases: of equal magnitudes the lowest index stays, and NaN
    // never wins. A NaN at index 0 therefore remains the maximum to the end, while a later one is
    // passed over.
    for (std::size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > max) {
            max = std::fabs(v[i]);
            index = i;
        }
    return {max, index};
}

// Runs search over the leading elements and finishes the rest with the scalar loop. search updates
// max and index in place and returns how many elements, element 0 included, it has dealt with. Of
// 12 elements it covers 9, and the loop takes 9, 10 and 11.
template <class Search>
std::pair<double, std::size_t> lane_walk(std::vector<double> const& v, Search search) {
    double max = std::fabs(v[0]);
    std::size_t index = 0;
    std::size_t const covered = search(v.data(), v.size(), max, index);
    for (std::size_t i = covered; i < v.size(); ++i)
        if (std::fabs(v[i]) > max) {
            max = std::fabs(v[i]);
            index = i;
        }
    return {max, index};
}

}  // namespace

TEST(PivotSearch, LanesAgreeWithThePlainWalk) {
    std::vector<std::uint8_t> const paths = reference::available_paths();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> small(-3, 3);
    for (std::size_t len = 1; len <= 50; ++len) {
        std::vector<std::vector<double>> columns;
        std::vector<double> ties(len), zeros(len, 0.0), random(len);
        for (auto& x : ties) x = small(rng);  // many equal magnitudes of both signs
        for (auto& x : random) x = random_value<double>(rng);
        columns = {ties, zeros, random};
        // With NaN in front no comparison succeeds, so the expected index is 0 whatever follows.
        auto nan_first = random;
        nan_first[0] = nan;
        auto nan_inside = ties;
        nan_inside[len / 2] = nan;
        columns.push_back(nan_first);
        columns.push_back(nan_inside);
        for (auto const& column : columns) {
            auto const expected = plain_walk(column);
            std::vector<std::pair<double, std::size_t>> outcomes;
            for (std::uint8_t path : paths)
                outcomes.push_back(lane_walk(column, reference::kernels_of(path).largest_magnitude));
            for (auto const& got : outcomes) {
                EXPECT_EQ(got.second, expected.second) << "len " << len;
                EXPECT_TRUE(got.first == expected.first || (std::isnan(got.first) && std::isnan(expected.first)));
            }
        }
        double max = std::fabs(random[0]);
        std::size_t index = 0;
        for (std::uint8_t path : paths)
            EXPECT_EQ(reference::kernels_of(path).largest_magnitude(random.data(), len, max, index),
                      detail::lanes_covered(len));
    }
    // Element 0 seeds the maximum and the elements after it go in groups of eight. Of 8 elements
    // only 7 follow the first, so 1 is covered; 9 and 16 both hold one full group, 1 + 8 = 9; 17
    // holds two, 1 + 16 = 17.
    EXPECT_EQ(detail::lanes_covered(8), 1u);
    EXPECT_EQ(detail::lanes_covered(9), 9u);
    EXPECT_EQ(detail::lanes_covered(16), 9u);
    EXPECT_EQ(detail::lanes_covered(17), 17u);
}

// The fixture holds no state; it lets each typed test run once with double and once with complex
// elements.
template <class T>
class LuFactorizationThreads : public ::testing::Test {};
using element_types = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(LuFactorizationThreads, element_types);

TYPED_TEST(LuFactorizationThreads, ReconstructsAcrossPanelSizes) {
    using T = TypeParam;
    // Besides the empty matrix, these include sizes around multiples of the 32-wide block, such as
    // 33 with one column left over, and both sides of the step from 256 to 257, where the block
    // becomes 64 wide.
    for (std::size_t n : {0u, 1u, 2u, 5u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 100u, 256u, 257u, 330u}) {
        matrix<T> a = random_matrix<T>(n, n, 100 + n);
        matrix<T> copy = a;
        lu_decomposition<T> lu(std::move(copy));
        // The constructor takes over its argument's storage, and the moved-from matrix must be
        // consistently empty, with rows reset as well as data.
        EXPECT_EQ(copy.rows, 0u);
        EXPECT_TRUE(copy.data.empty());
        EXPECT_EQ(lu.block, n < 257 ? 32u : 64u);
        EXPECT_EQ(lu.swap_limit, n);
        EXPECT_TRUE(lu.deferred_swaps.empty());
        EXPECT_FALSE(lu.singular);
        std::vector<std::size_t> sorted = lu.permutation;
        std::sort(sorted.begin(), sorted.end());
        // Once sorted, a true permutation reads 0 to n-1, so a row lost or taken twice shows here.
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(sorted[i], i);
        EXPECT_EQ(lu.sign, parity_of(lu.permutation));
        // Partial pivoting keeps every multiplier at most 1 in magnitude.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) EXPECT_LE(std::abs(lu.factors[i * n + j]), 1.0 + 4 * eps);
        // Each entry of L·U sums up to n rounded products, so the bound grows with n. At n = 100
        // it is 4 · 101 · eps, about 9e-14.
        EXPECT_LE(reconstruction_error(a, lu), 4 * (n + 1) * eps) << "n " << n;
    }
}

TYPED_TEST(LuFactorizationThreads, LookAheadAndFullWidthUpdatesReconstruct) {
    using T = TypeParam;
    // 1152 takes the look-ahead at every step; 1153 first updates 1025 columns at once.
    for (std::size_t n : {1152u, 1153u}) {
        matrix<T> a = random_matrix<T>(n, n, n);
        matrix<T> copy = a;
        lu_decomposition<T> lu(std::move(copy));
        EXPECT_EQ(lu.sign, parity_of(lu.permutation));
        EXPECT_TRUE(lu.deferred_swaps.empty());
        EXPECT_EQ(lu.swap_limit, n);
        // Spot rows rather than the whole O(n³) reconstruction.
        double worst = 0;
        // Rows 63 and 64 lie on either side of the first edge between 64-wide blocks. Each row
        // costs at most about n²/2 products.
        for (std::size_t i : {std::size_t{0}, std::size_t{63}, std::size_t{64}, n / 2, n - 1})
            for (std::size_t j = 0; j < n; ++j) {
                T sum = i <= j ? lu.factors[i * n + j] : T(0);
                for (std::size_t k = 0; k < std::min(i, j + 1); ++k)
                    sum += lu.factors[i * n + k] * lu.factors[k * n + j];
                worst = std::max(worst, std::abs(sum - a(lu.permutation[i], j)));
            }
        EXPECT_LE(worst, 16 * n * eps) << "n " << n;
    }
}

TYPED_TEST(LuFactorizationThreads, RefusesNonSquareBeforeNonFinite) {
    using T = TypeParam;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // This input breaks both rules, being 2 by 3 and holding a NaN, so the message shows that the
    // shape is tested first.
    EXPECT_EQ(test_support::message_of([&] {
                  lu_decomposition<T>(matrix_of<T>(2, 3, {1, 2, 3, 4, nan, 6}));
              }),
              "LU decomposition requires a square matrix");
    EXPECT_EQ(test_support::message_of([&] {
                  lu_decomposition<T>(matrix_of<T>(2, 2, {1, 2, inf, 4}));
              }),
              "LU decomposition: the matrix holds an infinite or NaN entry");
    EXPECT_THROW(lu_decomposition<T>(matrix_of<T>(2, 3, {1, 2, 3, 4, 5, 6})), dimension_error);
    EXPECT_THROW(lu_decomposition<T>(matrix_of<T>(1, 1, {nan})), non_finite_error);
    if constexpr (std::is_same_v<T, cplx>) {
        // A finite real part must not hide a NaN in the imaginary part.
        EXPECT_THROW(lu_decomposition<T>(matrix_of<T>(1, 1, {cplx(1, nan)})), non_finite_error);
    }
}

// A column without a nonzero pivot raises no exception: the factorization runs to the end and
// reports the case through singular.
TYPED_TEST(LuFactorizationThreads, ZeroPivotColumnsOnlyMarkSingular) {
    using T = TypeParam;
    {
        lu_decomposition<T> lu(matrix_of<T>(1, 1, {0}));
        EXPECT_TRUE(lu.singular);
        EXPECT_EQ(lu.sign, 1);
        EXPECT_EQ(lu.factors[0], T(0));
    }
    {
        lu_decomposition<T> lu(matrix_of<T>(1, 1, {-5}));
        EXPECT_FALSE(lu.singular);
        EXPECT_EQ(lu.factors[0], T(-5));
    }
    {
        // Column 0 all zero: no interchange for it; the rest still pivots.
        lu_decomposition<T> lu(matrix_of<T>(3, 3, {0, 1, 2, 0, 4, 5, 0, 7, 9}));
        EXPECT_TRUE(lu.singular);
        // Row 0 stays in place for the zero column. At column 1 the candidates are 4 in row 1 and
        // 7 in row 2, so these rows change places, the sign becomes -1 and the pivot 7 lands at
        // position 1 · 3 + 1 = 4.
        EXPECT_EQ(lu.permutation, (std::vector<std::size_t>{0, 2, 1}));
        EXPECT_EQ(lu.sign, -1);
        // The multipliers of the zero column must stay 0; dividing them by the zero pivot would
        // leave NaN.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lu.factors[i * 3], T(0));
        EXPECT_EQ(lu.factors[4], T(7));
    }
}

TYPED_TEST(LuFactorizationThreads, TiesKeepTheLowestRow) {
    using T = TypeParam;
    lu_decomposition<T> first(matrix_of<T>(2, 2, {3, 1, -3, 2}));
    EXPECT_EQ(first.permutation, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(first.sign, 1);
    // Column 0 holds 1, 4 and -4: row 1 must move up, not row 2, which only equals it. Just the
    // first entry is checked, since the step at column 1 interchanges rows again.
    lu_decomposition<T> second(matrix_of<T>(3, 3, {1, 0, 0, 4, 1, 0, -4, 0, 1}));
    EXPECT_EQ(second.permutation[0], 1u);
}

TYPED_TEST(LuFactorizationThreads, SolvesEveryRoute) {
    using T = TypeParam;
    // nrhs 16/17 straddle the unblocked path; n ≤ 384 with ≥ 128 columns splits
    // into column groups; 385 does not.
    struct shape {
        std::size_t n, nrhs;
    };
    for (shape s : {shape{0, 3}, shape{5, 0}, shape{7, 1}, shape{40, 16}, shape{40, 17}, shape{100, 130},
                    shape{384, 128}, shape{385, 128}, shape{300, 5}}) {
        matrix<T> a = random_matrix<T>(s.n, s.n, 3 * s.n + 1);
        matrix<T> b = random_matrix<T>(s.n, s.nrhs, 5 * s.n + 2);
        matrix<T> copy = a;
        lu_decomposition<T> lu(std::move(copy));
        // b is read again for the residual below, so the solve has to leave it as it was.
        matrix<T> x = solve_matrix(lu, b.data.data(), s.nrhs);
        EXPECT_EQ(x.rows, s.n);
        EXPECT_EQ(x.cols, s.nrhs);
        // Each residual entry sums n products no larger than max|A| · max|X|, hence these factors.
        // The floor of 1.0 keeps a small solution from shrinking the bound.
        double const bound = 8 * max_abs(a.data) * std::max(1.0, max_abs(x.data)) * (s.n + 1) * s.n * eps;
        EXPECT_LE(residual(a, x.data, b.data, s.nrhs), bound) << "n " << s.n << " nrhs " << s.nrhs;
        if (s.nrhs == 1) {
            buffer<T> v = solve_vector(lu, b.data.data());
            EXPECT_LE(residual(a, v, b.data, 1), bound);
        }
    }
}

TYPED_TEST(LuFactorizationThreads, InverseUndoesThePermutation) {
    using T = TypeParam;
    // The leading 0 forces an interchange, so an inverse that left out the permutation would have
    // its columns swapped. By hand, the determinant is -2 and the inverse [[3, -1], [-2, 0]] / -2,
    // whose entries are exact in binary, hence the test for equality.
    lu_decomposition<T> small(matrix_of<T>(2, 2, {0, 1, 2, 3}));
    matrix<T> inv = small.inverse();
    std::vector<T> expected{-1.5, 0.5, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inv.data[i], expected[i]);

    // A permutation matrix inverts to its transpose, exactly.
    std::vector<std::size_t> to{3, 0, 4, 1, 2};
    buffer<T> p(25, T(0));
    // Row i has its single one in column to[i]. Row 0 has it in column 3, so the inverse needs a
    // one in row 3, column 0.
    for (std::size_t i = 0; i < 5; ++i) p[i * 5 + to[i]] = T(1);
    lu_decomposition<T> perm(matrix<T>(5, 5, p));
    matrix<T> pinv = perm.inverse();
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(pinv(i, j), p[j * 5 + i]);

    for (std::size_t n : {0u, 33u, 200u, 300u}) {
        matrix<T> a = random_matrix<T>(n, n, 11 * n);
        matrix<T> copy = a;
        matrix<T> x = lu_decomposition<T>(std::move(copy)).inverse();
        EXPECT_EQ(x.rows, n);
        // The inverse is the X that solves A·X = I, so residual can judge it with the identity as
        // n right-hand sides.
        buffer<T> identity(n * n, T(0));
        for (std::size_t i = 0; i < n; ++i) identity[i * (n + 1)] = T(1);
        EXPECT_LE(residual(a, x.data, identity, n), 8 * max_abs(a.data) * max_abs(x.data) * (n + 1) * n * eps);
    }
}

TYPED_TEST(LuFactorizationThreads, DeterminantAndLogDeterminant) {
    using T = TypeParam;
    struct row {
        std::vector<T> values;
        T det;
        T sign;
        double log;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // In the first case the pivots are 2 and 1, and the interchange makes the determinant -2. A
    // singular matrix has sign 0 and logarithm -inf; an empty one has the empty product 1 and
    // logarithm 0.
    for (row const& r : {row{{0, 1, 2, 3}, -2, -1, std::log(2.0)}, row{{1, 2, 2, 4}, 0, 0, -inf}, row{{}, 1, 1, 0},
                         row{{4}, 4, 1, std::log(4.0)}}) {
        std::size_t const n = r.values.size() == 4 ? 2 : r.values.size();
        lu_decomposition<T> lu(matrix_of<T>(n, n, r.values));
        EXPECT_EQ(determinant(lu), r.det);
        auto const [sign, log] = log_determinant(lu);
        EXPECT_EQ(sign, r.sign);
        EXPECT_EQ(log, r.log);
    }
    // The singular [[1, 2], [2, 4]]: −1 from the interchange times the exact zero.
    lu_decomposition<T> singular(matrix_of<T>(2, 2, {1, 2, 2, 4}));
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is read directly. The pivots are 2
    // and 2 - 0.5 · 4 = 0, and 0 · (-1 · 2) is -0.0.
    EXPECT_TRUE(std::signbit(std::real(determinant(singular))));
}

// Whether two values are the same bits, part by part (signed zeros told apart).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(cplx const& a, cplx const& b) { return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag()); }

double largest_part(double x) { return std::abs(x); }
double largest_part(cplx const& x) { return std::max(std::abs(x.real()), std::abs(x.imag())); }

TYPED_TEST(LuFactorizationThreads, DeterminantInTheNormalRangeIsThePlainProduct) {
    using T = TypeParam;
    std::vector<matrix<T>> cases;
    for (std::size_t n : {1u, 2u, 17u, 64u, 150u, 300u}) cases.push_back(random_matrix<T>(n, n, 23 * n));
    // Only the last pivot takes the product below the normal range: its one
    // rounding is already the final one. (Rounded to 53 bits first and then to
    // the subnormal grid, x·y would come out one unit of the last place off.)
    T const x = 4.121991327683977e-181, y = 7.123816336019601e-130;
    cases.push_back(matrix_of<T>(2, 2, {x, 0, 0, y}));
    cases.push_back(matrix_of<T>(3, 3, {T(-1), 0, 0, 0, x, 0, 0, 0, y}));
    // The product -1e-400 is too small even for a subnormal and rounds to -0.0, which only the
    // comparison by bits tells from 0.0.
    cases.push_back(matrix_of<T>(2, 2, {T(1e-200), 0, 0, T(-1e-200)}));
    for (matrix<T> const& a : cases) {
        matrix<T> copy = a;
        lu_decomposition<T> lu(std::move(copy));
        std::size_t const n = lu.n;
        T plain = T(static_cast<double>(lu.sign));
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                // Each partial product before the last factor has to be normal, or the plain loop
                // would be no yardstick: bits lost to a subnormal halfway would carry into the
                // factors that follow. The first pass is exempt because plain is then just the
                // sign.
                ASSERT_GE(largest_part(plain), std::numeric_limits<double>::min()) << "n=" << n;
            }
            plain = lu.factors[i * (n + 1)] * plain;
        }
        EXPECT_TRUE(same_bits(determinant(lu), plain)) << "n=" << n;
    }
}

TYPED_TEST(LuFactorizationThreads, EveryKernelPathFactorsAndSolves) {
    using T = TypeParam;
    for (std::uint8_t path : {0, 1, 2}) {
        // The guard lives until the end of the iteration, so factorization and solve run under the
        // same cap.
        test_support::path_cap_scope const scope(path);
        for (std::size_t n : {40u, 300u}) {
            matrix<T> a = random_matrix<T>(n, n, 17 * n + path);
            matrix<T> b = random_matrix<T>(n, 20, 19 * n + path);
            matrix<T> copy = a;
            lu_decomposition<T> lu(std::move(copy));
            EXPECT_LE(reconstruction_error(a, lu), 4 * (n + 1) * eps) << "path " << int(path) << " n " << n;
            matrix<T> x = solve_matrix(lu, b.data.data(), 20);
            double const bound = 8 * max_abs(a.data) * max_abs(x.data) * (n + 1) * n * eps;
            EXPECT_LE(residual(a, x.data, b.data, 20), bound) << "path " << int(path) << " n " << n;
        }
    }
}

namespace {

// The kernel sets whose one-pass panel steps replace the column passes of
// their own vector kernels (the portable set's steps are those passes), and
// the sets whose transposes work in registers: the SIMD sets this processor
// can run.
struct panel_kernels {
    std::string name;
    detail::kernel_set const& set;
};

std::vector<panel_kernels> simd_panel_kernels() {
    std::vector<panel_kernels> sets;
    // Without a SIMD path the list is empty, and the tests that loop over it compare nothing.
    for (std::uint8_t path : reference::available_paths())
        if (path != 0) sets.push_back({"path " + std::to_string(path), reference::kernels_of(path)});
    return sets;
}

}  // namespace

// Performs elimination step k on a panel stored column by column, h entries each: divide column k
// below its diagonal by the pivot, subtract multiples of it from the columns after k and before
// c1, and find the pivot candidate of column k + 1 on the way. The combined kernel must give the
// exact values of the separate kernels of its own set.
TEST(PanelElimination, OnePassStepMatchesColumnPasses) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct shape {
        std::size_t h, k, c1;
    };
    for (panel_kernels const& kernels : simd_panel_kernels()) {
        SCOPED_TRACE(kernels.name);
        for (shape s : {shape{16, 0, 16}, shape{37, 3, 20}, shape{9, 7, 9}, shape{64, 10, 11}, shape{100, 0, 1},
                        shape{300, 5, 40}, shape{530, 0, 3}, shape{7, 1, 5}, shape{262, 2, 6}}) {
            for (int pattern = 0; pattern < 3; ++pattern) {
                std::mt19937_64 rng(s.h * 31 + s.k + pattern);
                std::vector<double> panel(s.h * s.c1);
                for (auto& x : panel) x = random_value<double>(rng);
                // The search needs a column after k. With k = 10 and c1 = 11 there is none, and
                // eliminate must return false.
                bool const searches = s.k + 1 < s.c1;
                if (pattern == 1 && searches) panel[(s.k + 1) * s.h + s.k + 1] = nan;  // NaN where the search starts
                if (pattern == 2 && searches)                                          // ties and NaN further down
                    for (std::size_t r = s.k + 1; r < s.h; ++r) panel[(s.k + 1) * s.h + r] = r % 3 == 0 ? nan : 0.5;
                std::vector<double> expected = panel;
                double* col = expected.data() + s.k * s.h;
                kernels.set.divide_elements(col + s.k + 1, s.h - s.k - 1, col[s.k]);
                for (std::size_t j = s.k + 1; j < s.c1; ++j)
                    kernels.set.scaled_add(expected.data() + j * s.h + s.k + 1, col + s.k + 1, -expected[j * s.h + s.k],
                                           s.h - s.k - 1);
                detail::pivot_candidate next{};
                EXPECT_EQ(kernels.set.eliminate(panel.data(), s.h, s.k, s.c1, next), searches);
                // The whole panel is compared, so columns before k and rows up to k must come out
                // unchanged.
                for (std::size_t i = 0; i < panel.size(); ++i)
                    ASSERT_TRUE(panel[i] == expected[i] || (std::isnan(panel[i]) && std::isnan(expected[i]))) << i;
                if (searches) {
                    std::vector<double> column(expected.begin() + (s.k + 1) * s.h + s.k + 1,
                                               expected.begin() + (s.k + 2) * s.h);
                    auto const walk = plain_walk(column);
                    // The walk counts from the start of the cut-out piece, the kernel from the top
                    // of the column. With h = 37 and k = 3 the piece is rows 4 to 36, so walk
                    // index 2 means row 6.
                    EXPECT_EQ(next.row, s.k + 1 + walk.second);
                    EXPECT_TRUE(next.magnitude == walk.first || (std::isnan(next.magnitude) && std::isnan(walk.first)));
                }
            }
        }
    }
}

TEST(PanelCopy, RegisterTransposeMatchesElementCopy) {
    struct shape {
        std::size_t rows, cols, lds, ldd;
    };
    for (panel_kernels const& kernels : simd_panel_kernels()) {
        for (shape s : {shape{8, 8, 8, 8}, shape{17, 64, 70, 19}, shape{64, 13, 13, 64}, shape{3, 5, 5, 3},
                        shape{40, 33, 40, 41}, shape{4, 4, 4, 4}, shape{6, 7, 9, 6}}) {
            std::vector<double> src(s.rows * s.lds);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i) + 0.5;
            // The -1 fill marks the padding. In the shape {17, 64, 70, 19} each destination row
            // has 19 places for 17 elements, and the last two must still hold -1.
            std::vector<double> dst(s.cols * s.ldd, -1.0), expected = dst;
            for (std::size_t r = 0; r < s.rows; ++r)
                for (std::size_t c = 0; c < s.cols; ++c) expected[c * s.ldd + r] = src[r * s.lds + c];
            kernels.set.transpose(src.data(), s.lds, s.rows, s.cols, dst.data(), s.ldd);
            EXPECT_EQ(dst, expected) << kernels.name << " " << s.rows << "x" << s.cols;
        }
    }
}

// Solves the unit lower triangle in columns c0 to m - 1 against column j, in place. The expected
// values come from column updates: once entry p is final, its multiple is taken off entries p + 1
// to m - 1. Nothing is divided, since the diagonal counts as 1.
TEST(PanelElimination, SimdForwardSubstitutionMatchesColumnUpdates) {
    struct shape {
        std::size_t h, c0, m;
    };
    for (panel_kernels const& kernels : simd_panel_kernels()) {
        for (shape s : {shape{64, 0, 16}, shape{100, 16, 48}, shape{33, 3, 20}, shape{40, 0, 1}, shape{10, 1, 6}}) {
            // Column j sits one past m, so column m lies between the triangle and the right-hand
            // side and must come through unchanged.
            std::size_t const j = s.m + 1;
            std::mt19937_64 rng(s.h + s.c0 + s.m);
            std::vector<double> panel(s.h * (j + 1));
            for (auto& x : panel) x = random_value<double>(rng);
            std::vector<double> expected = panel;
            double* column = expected.data() + j * s.h;
            for (std::size_t p = s.c0; p + 1 < s.m; ++p)
                kernels.set.scaled_add(column + p + 1, expected.data() + p * s.h + p + 1, -column[p], s.m - 1 - p);
            kernels.set.unit_lower_solve(panel.data(), s.h, s.c0, s.m, j);
            EXPECT_EQ(panel, expected) << kernels.name << " " << s.h << " " << s.c0 << " " << s.m;
        }
    }
}

// Rounding depends on the order of the subtractions, so solve_vector must take its terms in the
// order used here; a reordering of equal accuracy could still fail.
TYPED_TEST(LuFactorizationThreads, VectorSolveKeepsTheSequentialRounding) {
    using T = TypeParam;
    for (std::size_t n : {1u, 7u, 8u, 9u, 17u, 100u}) {
        lu_decomposition<T> lu(random_matrix<T>(n, n, 23 * n));
        matrix<T> b = random_matrix<T>(n, 1, 29 * n);
        // The substitutions term by term in increasing k, as written out.
        std::vector<T> expected(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The permutation is applied to b here. L has an implied unit diagonal, so the forward
            // pass ends without a division.
            T acc = b.data[lu.permutation[i]];
            for (std::size_t k = 0; k < i; ++k) acc = acc - lu.factors[i * n + k] * expected[k];
            expected[i] = acc;
        }
        // The test i-- > 0 lets the unsigned index reach 0 and stop. Entries after i already hold
        // the solution, while entry i still holds the result of the forward pass.
        for (std::size_t i = n; i-- > 0;) {
            T acc = expected[i];
            for (std::size_t k = i + 1; k < n; ++k) acc = acc - lu.factors[i * n + k] * expected[k];
            expected[i] = acc / lu.factors[i * n + i];
        }
        buffer<T> x = solve_vector(lu, b.data.data());
        EXPECT_TRUE(std::equal(x.begin(), x.end(), expected.begin())) << "n " << n;
    }
}
