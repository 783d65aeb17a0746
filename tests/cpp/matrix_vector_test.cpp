/*
 * Compares matrix-vector products and the row kernels beneath them with scalar reference versions,
 * bit for bit, on the kernel paths that available_paths lists. Whole symmetric and Hermitian
 * products are rebuilt from the reference row kernels in one fixed block and row order, because
 * another order of additions rounds differently. The same bits must also come out under different
 * thread caps. NaN padding and spare elements at the end of outputs expose reads and writes out of
 * range, and infinite entries exercise the recovery rule of the complex product.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "kernel_reference.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/vector_kernels.hpp"

using namespace veldra::detail;
using reference::cplx;

namespace {

template <class T>
using buffer = std::vector<T, default_init_allocator<T>>;

double const not_a_number = std::numeric_limits<double>::quiet_NaN();

bool same_bits(cplx a, cplx b) {
    return reference::same_bits(a.real(), b.real()) && reference::same_bits(a.imag(), b.imag());
}
bool same_bits(double a, double b) { return reference::same_bits(a, b); }

// Returns the first index whose bits differ, or -1 when there is none. If one vector is a prefix
// of the other, the shorter length is returned: lengths 3 and 5 with equal starts give 3.
template <class T>
long first_difference(std::vector<T> const& a, std::vector<T> const& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!same_bits(a[i], b[i])) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

template <class T>
std::vector<T> random_of(std::size_t n, std::uint32_t seed) {
    if constexpr (std::is_same_v<T, double>)
        return reference::random_values(n, seed);
    else
        return reference::random_complex(n, seed);
}

// An n x n matrix with leading dimension lda whose strictly upper triangle and
// padding hold NaN, so that reading them would show in the result.
template <class T>
std::vector<T> lower_triangle_only(std::size_t n, std::size_t lda, std::uint32_t seed) {
    std::vector<T> A = random_of<T>(n * lda, seed);
    // The inner loop runs to lda, so it fills the upper triangle and the padding in one go. With n
    // = 2 and lda = 7, row 0 loses columns 1 to 6 and row 1 columns 2 to 6; the diagonal stays.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < lda; ++j) A[i * lda + j] = T(not_a_number);
    return A;
}

// The float64 symmetric product assembled from the reference row kernels in
// the fixed block and row order.
std::vector<double> reference_symmetric(std::uint8_t path, double const* A, std::size_t lda, std::size_t n,
                                        double const* x) {
    std::vector<double> y(n, 0.0);
    for (std::size_t first = 0; first < n; first += 32) {
        std::size_t const end = std::min(n, first + 32);
        // Each block of 32 rows collects into its own partial vector, starting from zero, so a
        // block's result does not depend on the others. Rows before end touch no column from end
        // on, so end entries are enough.
        std::vector<double> P(end, 0.0);
        std::size_t r = first;
        // Rows go in fours while four are left in the block, then singly. For n = 37 the second
        // block takes rows 32 to 35 together and row 36 alone.
        for (; r + 4 <= end; r += 4) {
            std::array<double, 4> const d = reference::symmetric_rows(path, A + r * lda, lda, x, P.data(), r);
            for (std::size_t k = 0; k < 4; ++k) P[r + k] = P[r + k] + d[k];
        }
        for (std::size_t i = r; i < end; ++i) {
            // One call does both halves of row i: it returns the sum of A[i][j]·x[j] over j < i
            // and adds x[i]·A[i][j] to P[j], which stands in for the unread upper triangle.
            double const d = reference::dot(path, A + i * lda, x, i, P.data(), x[i]);
            // The order is fixed: diagonal product plus row sum first, then the partial. Another
            // grouping may round differently.
            P[i] = ((A[i * lda + i] * x[i]) + d) + P[i];
        }
        for (std::size_t j = 0; j < end; ++j) y[j] = y[j] + P[j];
    }
    return y;
}

// The complex Hermitian product assembled the same way.
std::vector<cplx> reference_hermitian(std::uint8_t path, cplx const* A, std::size_t lda, std::size_t n, cplx const* x) {
    std::vector<cplx> y(n, 0.0);
    for (std::size_t first = 0; first < n; first += 32) {
        std::size_t const end = std::min(n, first + 32);
        std::vector<cplx> P(end, 0.0);
        for (std::size_t i = first; i < end; ++i) {
            cplx const* row = A + i * lda;
            cplx d;
            // Path 0 is written out as plain loops, with the diagonal as the last term of the sum.
            // On the other paths the kernel sums only j < i, and the diagonal product is added
            // afterwards.
            if (path == 0) {
                // The mirrored entry A[j][i] is the conjugate of A[i][j], so row i contributes
                // x[i]·conj(A[i][j]) to entry j.
                for (std::size_t j = 0; j < i; ++j) P[j] += complex_product(x[i], std::conj(row[j]));
                d = 0.0;
                for (std::size_t j = 0; j <= i; ++j) d += complex_product(row[j], x[j]);
            } else {
                d = reference::hermitian_row(path, row, x, x[i], P.data(), i) + complex_product(row[i], x[i]);
            }
            P[i] += d;
        }
        // Multiplying by (1, 0) is not a no-op. For P[j] = (inf, 1) the imaginary part becomes 1 ·
        // 1 + 0 · inf, which is NaN, so adding P[j] directly would give other bits.
        for (std::size_t j = 0; j < end; ++j) y[j] += complex_product(cplx(1.0, 0.0), P[j]);
    }
    return y;
}

// std::conj of a double returns a complex number; this overload keeps the real case real.
double conj_of(double v) { return v; }
cplx conj_of(cplx v) { return std::conj(v); }

// y = A*x in long double from the lower triangle, mirrored (conjugated for complex).
template <class T>
std::vector<T> exact_hermitian(T const* A, std::size_t lda, std::size_t n, T const* x) {
    using wide = std::conditional_t<std::is_same_v<T, double>, long double, std::complex<long double>>;
    std::vector<T> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        wide s = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Above the diagonal the entry comes from its mirror image. The diagonal is used as
            // stored, so for complex elements an imaginary part there counts as well.
            T const a = j <= i ? A[i * lda + j] : conj_of(A[j * lda + i]);
            s += wide(a) * wide(x[j]);
        }
        y[i] = T(s);
    }
    return y;
}

double magnitude(double v) { return std::fabs(v); }
double magnitude(cplx v) { return std::abs(v); }

}  // namespace

template <class T>
class MatrixVectorThreads : public ::testing::Test {};
template <class T>
class HermitianProductThreads : public ::testing::Test {};
using element_types = ::testing::Types<double, cplx>;
TYPED_TEST_SUITE(MatrixVectorThreads, element_types);
TYPED_TEST_SUITE(HermitianProductThreads, element_types);

TYPED_TEST(MatrixVectorThreads, EveryRowEqualsItsChunkedDotOnEveryPath) {
    using T = TypeParam;
    struct shape {
        std::size_t rows, cols;
    };
    // These column counts lie on either side of 16384 and well beyond it. The shape with ten
    // columns and no rows must write nothing at all.
    std::vector<shape> shapes = {{3, 16384}, {5, 16385}, {2, 40000}, {0, 10}};
    for (std::size_t rows : {1, 3, 4, 5, 63, 64, 65, 130})
        for (std::size_t cols : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) shapes.push_back({rows, cols});
    for (std::uint8_t path : reference::available_paths()) {
        // chunked_dot runs inside the same scope as the product, so both sides of the comparison
        // are computed under the same path setting.
        reference::path_scope scope(path);
        for (auto const& s : shapes) {
            std::vector<T> const A = random_of<T>(s.rows * s.cols, 20);
            std::vector<T> const x = random_of<T>(s.cols, 21);
            // The extra element at the end keeps its sentinel only if no more than rows values are
            // written.
            T const sentinel = T(-7.5);
            std::vector<T> y(s.rows + 1, sentinel), expected(s.rows + 1, sentinel);
            for (std::size_t i = 0; i < s.rows; ++i) expected[i] = chunked_dot(A.data() + i * s.cols, x.data(), s.cols);
            matrix_times_vector(A.data(), s.rows, s.cols, x.data(), y.data());
            EXPECT_EQ(first_difference(y, expected), -1)
                << "path " << +path << " rows " << s.rows << " cols " << s.cols;
            // An empty sum has to be +0.0. The sign is read directly, because the comparison above
            // would accept -0.0 if chunked_dot gave it too.
            if (s.cols == 0 && s.rows > 0) {
                EXPECT_FALSE(std::signbit(std::real(y[0])) || std::signbit(std::imag(y[0])));
            }
        }
    }
}

TYPED_TEST(MatrixVectorThreads, ResultDoesNotDependOnTheThreadCount) {
    using T = TypeParam;
    struct shape {
        std::size_t rows, cols;
    };
    for (shape s : {shape{2048, 300}, shape{16, 16385}}) {
        std::vector<T> const A = random_of<T>(s.rows * s.cols, 22);
        std::vector<T> const x = random_of<T>(s.cols, 23);
        std::vector<T> serial(s.rows), parallel(s.rows);
        {
            // The braces end the cap of 1 before the loop below sets its own.
            reference::thread_scope cap(1);
            matrix_times_vector(A.data(), s.rows, s.cols, x.data(), serial.data());
        }
        for (std::size_t threads : {0, 2, 5}) {
            reference::thread_scope cap(threads);
            matrix_times_vector(A.data(), s.rows, s.cols, x.data(), parallel.data());
            EXPECT_EQ(first_difference(parallel, serial), -1) << "rows " << s.rows << " threads " << threads;
        }
    }
}

TEST(RowDots, EqualThePortableDotOfEachRow) {
    for (std::size_t n : {0, 1, 7, 8, 9, 16, 23, 64, 65}) {
        // Rows start three elements further apart than their length, so a kernel that took n for
        // the leading dimension would read the wrong elements.
        std::size_t const lda = n + 3;
        std::vector<double> const A = reference::random_values(9 * lda, 24);
        std::vector<double> const x = reference::random_values(n, 25);
        for (std::size_t nrows = 0; nrows <= 9; ++nrows) {
            std::vector<double> out(nrows + 1, -1.0), expected(nrows + 1, -1.0);
            for (std::size_t r = 0; r < nrows; ++r) expected[r] = dot_product<double>(A.data() + r * lda, x.data(), n);
            row_dots<double>(A.data(), lda, nrows, x.data(), n, out.data());
            EXPECT_EQ(first_difference(out, expected), -1) << "n " << n << " rows " << nrows;
        }
    }
}

TEST(SymmetricRowKernels, OneRowSumIsThePathDotAndUpdatesFollowThePath) {
    std::vector<double> const row = reference::random_values(140, 26);
    std::vector<double> const x = reference::random_values(140, 27);
    std::vector<double> const y0 = reference::random_values(141, 28);
    // The small addend fills low bits of the factor, so its products generally have to be rounded,
    // and fused and separate multiply-adds can be told apart.
    double const x_r = 0.8125 + 0x1p-40;
    for (std::uint8_t path : reference::available_paths()) {
        auto const kernel = reference::kernels_of(path).symmetric_row;
        // Taking every length from 0 up brings in the empty row and the different remainders a
        // vector loop leaves. The whole of y is compared, so entries from r on must stay as they
        // were.
        for (std::size_t r = 0; r <= 140; ++r) {
            std::vector<double> y = y0, expected = y0;
            double const expected_sum = reference::dot(path, row.data(), x.data(), r, expected.data(), x_r);
            double const sum = kernel(row.data(), x.data(), x_r, y.data(), r);
            EXPECT_TRUE(reference::same_bits(sum, expected_sum)) << "path " << +path << " r " << r;
            EXPECT_EQ(first_difference(y, expected), -1) << "path " << +path << " r " << r;
        }
    }
}

TEST(SymmetricRowKernels, FourRowKernelsFollowTheirTwoPhases) {
    for (std::uint8_t path : reference::available_paths()) {
        auto const kernel = reference::kernels_of(path).symmetric_rows;
        for (std::size_t r = 0; r <= 70; ++r) {
            // The four rows reach past column r into the 4 by 4 block on the diagonal, whose lower
            // triangle this call also has to cover. Hence x has r + 4 entries, and three more per
            // row are padding.
            std::size_t const lda = r + 4 + 3;
            std::vector<double> const A_r = reference::random_values(4 * lda, 29 + static_cast<std::uint32_t>(r));
            std::vector<double> const x = reference::random_values(r + 4, 30);
            std::vector<double> const y0 = reference::random_values(r + 6, 31);
            std::vector<double> y = y0, expected = y0;
            std::array<double, 4> const expected_sums = reference::symmetric_rows(path, A_r.data(), lda, x.data(),
                                                                                  expected.data(), r);
            std::array<double, 4> const sums = kernel(A_r.data(), lda, x.data(), y.data(), r);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_TRUE(reference::same_bits(sums[k], expected_sums[k]))
                    << "path " << +path << " r " << r << " row " << k;
            EXPECT_EQ(first_difference(y, expected), -1) << "path " << +path << " r " << r;
        }
    }
}

// The AVX2 and AVX-512 kernels take complex data as pairs of doubles, real part first, a layout
// that std::complex guarantees, and x_r split into its two parts.
TEST(HermitianRowKernels, FusedUpdatesAndOrderedSums) {
    using row_kernel = cplx (*)(double const*, double const*, double, double, double*, std::size_t);
    std::vector<cplx> const row = reference::random_complex(45, 32);
    std::vector<cplx> const x = reference::random_complex(45, 33);
    std::vector<cplx> const y0 = reference::random_complex(46, 34);
    cplx const x_r{0.375 + 0x1p-35, -1.25 + 0x1p-33};
    for (std::uint8_t path : reference::available_paths()) {
        // Path 0 is left out: its rule is written out as loops in reference_hermitian.
        if (path == 0) continue;
        row_kernel const kernel = path == 2 ? avx512_hermitian_row : avx2_hermitian_row;
        for (std::size_t r = 0; r <= 45; ++r) {
            std::vector<cplx> y = y0, expected = y0;
            cplx const expected_sum = reference::hermitian_row(path, row.data(), x.data(), x_r, expected.data(), r);
            cplx const sum = kernel(reinterpret_cast<double const*>(row.data()),
                                    reinterpret_cast<double const*>(x.data()), x_r.real(), x_r.imag(),
                                    reinterpret_cast<double*>(y.data()), r);
            EXPECT_TRUE(same_bits(sum, expected_sum))
                << "path " << +path << " r " << r << std::hexfloat << " " << sum << " " << expected_sum;
            EXPECT_EQ(first_difference(y, expected), -1) << "path " << +path << " r " << r;
        }
    }
}

TYPED_TEST(HermitianProductThreads, BlocksAddInOrderAndOnlyTheLowerTriangleIsRead) {
    using T = TypeParam;
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        for (std::size_t n : {1, 2, 3, 4, 5, 6, 31, 32, 33, 37, 64, 65, 100, 131}) {
            std::size_t const lda = n + 5;
            std::vector<T> const A = lower_triangle_only<T>(n, lda, 40 + static_cast<std::uint32_t>(n));
            std::vector<T> const x = random_of<T>(n, 41);
            std::vector<T> y(n);
            buffer<T> workspace;
            hermitian_product(A.data(), lda, n, x.data(), y.data(), workspace);
            std::vector<T> expected;
            if constexpr (std::is_same_v<T, double>)
                expected = reference_symmetric(path, A.data(), lda, n, x.data());
            else
                expected = reference_hermitian(path, A.data(), lda, n, x.data());
            EXPECT_EQ(first_difference(y, expected), -1) << "path " << +path << " n " << n;
            std::vector<T> const exact = exact_hermitian(A.data(), lda, n, x.data());
            // The comparison by bits would miss a mistake shared by the product and its reference
            // assembly. This check against a directly summed product depends on neither the blocks
            // nor the kernels.
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_LT(magnitude(y[i] - exact[i]), 1e-13 * static_cast<double>(n)) << i;
            // The workspace holds one partial of n entries per block of 32 rows: n = 33 makes two
            // blocks and 66 entries.
            EXPECT_EQ(workspace.size(), ((n + 31) / 32) * n);
        }
    }
}

TYPED_TEST(HermitianProductThreads, SingleElementIsItsProduct) {
    using T = TypeParam;
    buffer<T> workspace;
    T const a = T(3.0), xv = T(-0.5);
    // The 99 must be overwritten: a product that added to y would give 97.5 instead of -1.5.
    T y = T(99.0);
    hermitian_product(&a, 1, 1, &xv, &y, workspace);
    EXPECT_EQ(y, a * xv);
}

TYPED_TEST(HermitianProductThreads, WorkspaceGrowsOnlyWhenTooSmall) {
    using T = TypeParam;
    std::vector<T> const A = lower_triangle_only<T>(40, 40, 44);
    std::vector<T> const x = random_of<T>(40, 45);
    std::vector<T> y(40), again(40);

    buffer<T> workspace(5, T(1.0));
    hermitian_product(A.data(), 40, 0, x.data(), y.data(), workspace);
    EXPECT_EQ(workspace.size(), 5u);  // n = 0 computes nothing

    hermitian_product(A.data(), 40, 40, x.data(), y.data(), workspace);
    EXPECT_EQ(workspace.size(), 80u);

    // A larger workspace with stale contents is kept and gives the same result.
    buffer<T> large(500, T(not_a_number));
    // The NaN fill would spread into the result if a partial were used without being cleared
    // first.
    hermitian_product(A.data(), 40, 40, x.data(), again.data(), large);
    EXPECT_EQ(large.size(), 500u);
    EXPECT_EQ(first_difference(again, y), -1);
}

TYPED_TEST(HermitianProductThreads, ResultDoesNotDependOnTheThreadCount) {
    using T = TypeParam;
    std::size_t const n = 700;
    std::vector<T> const A = lower_triangle_only<T>(n, n, 46);
    std::vector<T> const x = random_of<T>(n, 47);
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        // One workspace serves all the calls of a path, so each product must clear its partials
        // and not build on those of the call before.
        buffer<T> workspace;
        std::vector<T> serial(n), parallel(n);
        {
            reference::thread_scope cap(1);
            hermitian_product(A.data(), n, n, x.data(), serial.data(), workspace);
        }
        for (std::size_t threads : {0, 3}) {
            reference::thread_scope cap(threads);
            hermitian_product(A.data(), n, n, x.data(), parallel.data(), workspace);
            EXPECT_EQ(first_difference(parallel, serial), -1) << "path " << +path << " threads " << threads;
        }
    }
}

TEST(MatrixVectorComplexThreads, InfiniteEntriesTakeTheRecoveringProduct) {
    // (inf, inf)*(1, 0) is NaN in both parts by the plain rule and (inf, inf)
    // by the recovering one; every row must still equal its chunked_dot.
    double const inf = std::numeric_limits<double>::infinity();
    std::size_t const rows = 9, cols = 6;
    std::vector<cplx> A = reference::random_complex(rows * cols, 48);
    std::vector<cplx> x = reference::random_complex(cols, 49);
    // With x[2] = (1, 0), the infinite entries in rows 0, 5 and 8 form exactly the product
    // described above. Row 3 gets a NaN without an infinity, which the recovering rule does not
    // repair.
    x[2] = {1.0, 0.0};
    A[0 * cols + 2] = {inf, inf};
    A[5 * cols + 2] = {inf, inf};
    A[8 * cols + 2] = {inf, inf};
    A[3 * cols + 4] = {not_a_number, 1.0};
    std::vector<cplx> y(rows);
    matrix_times_vector(A.data(), rows, cols, x.data(), y.data());
    for (std::size_t i = 0; i < rows; ++i)
        EXPECT_TRUE(same_bits(y[i], chunked_dot(A.data() + i * cols, x.data(), cols))) << "row " << i << " " << y[i];
    // Matching chunked_dot would also succeed if both used the plain rule, so this line pins down
    // the rule itself. The recovered product is infinite, and the finite terms beside it cannot
    // turn it into NaN.
    EXPECT_FALSE(std::isnan(y[5].real()) || std::isnan(y[5].imag())) << y[5];
}

TEST(HermitianProductThreads, InfiniteEntriesTakeTheRecoveringProductInTheBlockSums) {
    // Infinite entries leave partials with NaN parts; the block sums must
    // still take complex_product(1, P[j]), the recovering rule included.
    double const inf = std::numeric_limits<double>::infinity();
    std::size_t const n = 70;
    std::vector<cplx> A = lower_triangle_only<cplx>(n, n, 50);
    std::vector<cplx> const x = random_of<cplx>(n, 51);
    // Rows 40 and 45 fall in the second block of 32 and row 66 in the third. Their mirrored
    // products go to entries 3 and 10, so non-finite partials reach y there as well as in the rows
    // themselves. A[33][33] covers the diagonal.
    A[40 * n + 3] = {inf, 0.0};
    A[45 * n + 3] = {-inf, inf};
    A[66 * n + 10] = {inf, not_a_number};
    A[33 * n + 33] = {0.0, inf};
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        std::vector<cplx> y(n);
        buffer<cplx> workspace;
        hermitian_product(A.data(), n, n, x.data(), y.data(), workspace);
        EXPECT_EQ(first_difference(y, reference_hermitian(path, A.data(), n, n, x.data())), -1) << "path " << +path;
    }
}

TEST(UnitProductAdds, MatchTheComplexProductUpToTheFirstDoubleNaN) {
    // The kernel is called directly, without path selection, so the test must be skipped where its
    // instructions cannot run.
    if (!cpu_features().avx2_fma) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<cplx> const values = {{0.5, -0.25},
                                      {-0.0, 0.0},
                                      {0.0, -0.0},
                                      {-0.0, -0.0},
                                      {inf, 1.0},
                                      {1.0, -inf},
                                      {inf, inf},
                                      {-inf, 0.0},
                                      {not_a_number, 2.0},
                                      {inf, not_a_number},
                                      {not_a_number, not_a_number},
                                      {3.0, 1e300}};
    // y0 is far longer than the runs tested, so the comparison also covers the elements past a
    // run, which must not change.
    std::vector<cplx> const y0 = random_of<cplx>(2 * values.size() + 1, 52);
    // Every value at every position of a run of ones, so that it meets both
    // lanes of a vector and the odd tail.
    for (std::size_t length = 1; length <= 5; ++length)
        for (std::size_t at = 0; at < length; ++at)
            for (cplx const& v : values) {
                std::vector<cplx> P(length, cplx(0.75, 1.5));
                P[at] = v;
                std::vector<cplx> y = y0, expected = y0;
                // The kernel adds (1, 0)·P[j] and stops before the first element for which the
                // plain rule gives NaN in both parts, the case in which the recovering rule may
                // differ. It returns the number of elements added and leaves the rest to its
                // caller.
                std::size_t const done = avx2_add_unit_products(reinterpret_cast<double*>(y.data()),
                                                                reinterpret_cast<double const*>(P.data()), length);
                // This is the plain product of (1, 0) and v, written out. (inf, 1) gives (inf,
                // NaN), and the run goes on; (inf, inf) gives NaN twice, and the kernel must stop
                // exactly there: with at = 1 it reports 1, even though elements 0 and 1 could
                // share a vector.
                bool const both_nan = std::isnan(v.real() - v.imag() * 0.0) && std::isnan(v.imag() + v.real() * 0.0);
                EXPECT_EQ(done, both_nan ? at : length) << "length " << length << " at " << at << " " << v;
                for (std::size_t j = 0; j < done; ++j) expected[j] += complex_product(cplx(1.0, 0.0), P[j]);
                EXPECT_EQ(first_difference(y, expected), -1) << "length " << length << " at " << at << " " << v;
            }
}

TEST(RowDots, RowKernelsMatchTheirPathDotsAndPlainSumsPastTheRowLength) {
    // Rows with a leading dimension past their length, whose padding holds
    // NaN, and row counts around the rows taken per pass.
    std::vector<std::uint8_t> const paths = reference::available_paths();
    for (std::size_t n : {0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 70}) {
        std::size_t const lda = n + 3;
        std::vector<double> A = reference::random_values(19 * lda, 53);
        std::vector<cplx> C = reference::random_complex(19 * lda, 54);
        for (std::size_t r = 0; r < 19; ++r)
            for (std::size_t j = n; j < lda; ++j) {
                A[r * lda + j] = not_a_number;
                C[r * lda + j] = not_a_number;
            }
        std::vector<double> const x = reference::random_values(n, 55);
        std::vector<cplx> const cx = reference::random_complex(n, 56);
        for (std::size_t nrows = 0; nrows <= 19; ++nrows) {
            for (std::uint8_t path : paths) {
                kernel_set const& kernels = reference::kernels_of(path);
                std::vector<double> out(nrows + 1, -1.0), expected(nrows + 1, -1.0);
                // Each path is held to its own dot here, as paths may round differently.
                for (std::size_t r = 0; r < nrows; ++r) expected[r] = kernels.dot(A.data() + r * lda, x.data(), n);
                kernels.row_dots(A.data(), lda, nrows, x.data(), n, out.data());
                EXPECT_EQ(first_difference(out, expected), -1) << "path " << +path << " n " << n << " rows " << nrows;
            }
            std::vector<cplx> sums(nrows + 1, -1.0), expected(nrows + 1, -1.0);
            // The complex sums have a single expected result for all paths: products and additions
            // rounded one by one in the order of j. A kernel that fused a product with an
            // addition, or kept several running sums, could differ.
            for (std::size_t r = 0; r < nrows; ++r) {
                double re = 0.0, im = 0.0;
                for (std::size_t j = 0; j < n; ++j) {
                    cplx const a = C[r * lda + j];
                    re = re + (a.real() * cx[j].real() - a.imag() * cx[j].imag());
                    im = im + (a.real() * cx[j].imag() + a.imag() * cx[j].real());
                }
                expected[r] = {re, im};
            }
            auto const* const c = reinterpret_cast<double const*>(C.data());
            auto const* const xs = reinterpret_cast<double const*>(cx.data());
            for (std::uint8_t path : paths) {
                // The sums are refilled for each path, since otherwise results of the path before
                // could stand in for values never written.
                std::fill(sums.begin(), sums.end(), cplx(-1.0));
                auto* const out = reinterpret_cast<double*>(sums.data());
                reference::kernels_of(path).complex_row_sums(c, lda, nrows, xs, n, out);
                EXPECT_EQ(first_difference(sums, expected), -1) << "path " << +path << " n " << n << " rows " << nrows;
            }
        }
    }
}
