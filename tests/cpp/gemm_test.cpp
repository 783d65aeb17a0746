#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "kernels/gemm.hpp"
#include "kernels/gemm_packed.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/gemm_route.hpp"
#include "kernels/tile_kernels.hpp"
#include "parallel/parallel_for.hpp"

#include "test_support.hpp"

using namespace veldra;
using namespace veldra::detail;
using cplx = std::complex<double>;

namespace {

double const nan_value = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

// Puts back the path cap and the thread cap however a test leaves.
struct caps_guard {
    test_support::path_cap_scope const path;
    test_support::thread_cap_scope const threads;
};

bool path_available(int path) { return gemm_path_for(std::uint8_t(path), cpu_features()) == path; }

template <class T>
T random_value(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    if constexpr (std::is_same_v<T, cplx>)
        return cplx(u(rng), u(rng));
    else
        return u(rng);
}

// A rows x cols matrix with row stride ld; the padding past cols holds NaN so
// that a write outside the matrix or a read of the padding shows.
template <class T>
struct strided {
    std::size_t rows, cols, ld;
    std::vector<T> data;

    strided(std::size_t rows, std::size_t cols, std::size_t pad, std::mt19937_64& rng)
        : rows(rows), cols(cols), ld(cols + pad), data(std::max<std::size_t>(rows * (cols + pad), 1)) {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < ld; ++j) data[i * ld + j] = j < cols ? random_value<T>(rng) : T(nan_value);
    }
    T& at(std::size_t i, std::size_t j) { return data[i * ld + j]; }
    T const& at(std::size_t i, std::size_t j) const { return data[i * ld + j]; }
};

// Bitwise comparison, padding included (NaN padding compares by its bits).
template <class T>
::testing::AssertionResult same_bits(std::vector<T> const& got, std::vector<T> const& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t e = 0; e < got.size(); ++e)
        if (std::memcmp(&got[e], &want[e], sizeof(T)) != 0)
            return ::testing::AssertionFailure() << "element " << e << ": got " << got[e] << ", want " << want[e];
    return ::testing::AssertionSuccess();
}

// The rounding models. Unfused: each product rounded, then added (the
// row-wise route and the portable tiles). Fused: one fused multiply-add per
// term (the SIMD tiles). Terms always in increasing depth.
void reference(strided<double> const& A, strided<double> const& B, strided<double>& C, bool fused) {
    for (std::size_t i = 0; i < C.rows; ++i)
        for (std::size_t j = 0; j < C.cols; ++j) {
            double c = C.at(i, j);
            for (std::size_t p = 0; p < A.cols; ++p)
                c = fused ? std::fma(A.at(i, p), B.at(p, j), c) : c + A.at(i, p) * B.at(p, j);
            C.at(i, j) = c;
        }
}

void reference(strided<cplx> const& A, strided<cplx> const& B, strided<cplx>& C) {
    for (std::size_t i = 0; i < C.rows; ++i)
        for (std::size_t j = 0; j < C.cols; ++j) {
            cplx c = C.at(i, j);
            for (std::size_t p = 0; p < A.cols; ++p) c += A.at(i, p) * B.at(p, j);
            C.at(i, j) = c;
        }
}

// The real split on the SIMD paths: per column block of 512 and depth block of
// 256, the real part takes Re A·Re B then (−Im A)·Im B over the block, the
// imaginary part Re A·Im B then (−Im A)·(−Re B); fused when the block's real
// product takes the packed route.
void split_reference(strided<cplx> const& A, strided<cplx> const& B, strided<cplx>& C) {
    std::size_t const m = C.rows, n = C.cols, k = A.cols;
    for (std::size_t jc = 0; jc < n; jc += 512) {
        std::size_t const nc = std::min<std::size_t>(512, n - jc);
        for (std::size_t pc = 0; pc < k; pc += 256) {
            std::size_t const kc = std::min<std::size_t>(256, k - pc);
            bool const fused = gemm_takes_packed_route(m, 2 * nc, 2 * kc);
            auto add = [fused](double& acc, double x, double y) { acc = fused ? std::fma(x, y, acc) : acc + x * y; };
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = jc; j < jc + nc; ++j) {
                    double re = C.at(i, j).real(), im = C.at(i, j).imag();
                    for (std::size_t p = pc; p < pc + kc; ++p) add(re, A.at(i, p).real(), B.at(p, j).real());
                    for (std::size_t p = pc; p < pc + kc; ++p) add(re, -A.at(i, p).imag(), B.at(p, j).imag());
                    for (std::size_t p = pc; p < pc + kc; ++p) add(im, A.at(i, p).real(), B.at(p, j).imag());
                    for (std::size_t p = pc; p < pc + kc; ++p) add(im, -A.at(i, p).imag(), -B.at(p, j).real());
                    C.at(i, j) = cplx(re, im);
                }
        }
    }
}

template <class T>
void run_gemm(strided<T> const& A, strided<T> const& B, strided<T>& C) {
    gemm<T>(C.rows, C.cols, A.cols, A.data.data(), A.ld, B.data.data(), B.ld, C.data.data(), C.ld);
}

struct product_shape {
    std::size_t m, n, k;
};

std::string describe(product_shape s, int path) {
    return "m=" + std::to_string(s.m) + " n=" + std::to_string(s.n) + " k=" + std::to_string(s.k) +
           " path=" + std::to_string(path);
}

// Shapes that reach every route and the block boundaries of every path: the
// smallest packed products, thin ones left to the row-wise route, several
// depth blocks, several column blocks (2048, 1024 and 1536 columns wide),
// edge tiles and empty products.
product_shape const real_shapes[] = {
    {1, 1, 512},  {8, 8, 8},     {7, 9, 8},  {13, 17, 9}, {25, 33, 300}, {5, 2049, 8},
    {100, 40, 7}, {97, 70, 257}, {0, 5, 10}, {5, 0, 10},  {5, 5, 0},     {1, 300, 600},
};

product_shape const complex_shapes[] = {
    {8, 8, 8}, {1, 16, 260}, {3, 513, 257}, {2, 3, 7}, {13, 7, 9}, {9, 25, 33}, {0, 4, 9}, {4, 0, 9}, {4, 4, 0},
};

}  // namespace

TEST(GemmRoute, PackedSizeRule) {
    struct {
        std::size_t m, n, k;
        bool packed;
    } const cases[] = {
        {1000, 1000, 7, false}, {8, 8, 8, true},   {7, 9, 8, false},   {1, 1, 512, true}, {1, 1, 511, false},
        {1, 2, 256, true},      {2, 2, 128, true}, {1, 3, 128, false}, {3, 19, 9, true},  {3, 18, 9, false},
        {0, 100, 100, false},   {1, 8, 64, true},  {1, 7, 64, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(describe({c.m, c.n, c.k}, -1));
        EXPECT_EQ(gemm_takes_packed_route(c.m, c.n, c.k), c.packed);
    }
}

TEST(GemmRoute, CutsKeepTheRouteOrStayWhole) {
    // 10 x 40 of depth 8 is packed; its pieces of 16 columns (the last 8
    // wide, 80 cells) stay packed, those of 2 x 40 (16 cells) would not.
    struct {
        std::size_t width;
        std::initializer_list<product_size> products;
        std::size_t columns;
    } const cases[] = {
        {16, {{10, 40, 8}}, 16},
        {16, {{2, 40, 8}}, 40},
        {16, {{10, 40, 8}, {2, 40, 8}}, 40},  // one product that would leave its route keeps all whole
        {16, {{10, 40, 7}}, 16},              // row-wise as a whole and in every piece
        {40, {{2, 40, 8}}, 40},               // one piece
    };
    for (auto const& c : cases) EXPECT_EQ(column_cut_keeping_route<double>(c.width, c.products), c.columns);
    // The same cuts across rows.
    EXPECT_EQ(row_cut_keeping_route<double>(16, {{40, 10, 8}}), 16u);
    EXPECT_EQ(row_cut_keeping_route<double>(16, {{40, 2, 8}}), 40u);
    EXPECT_EQ(row_cut_keeping_route<double>(16, {{40, 10, 8}, {40, 2, 8}}), 40u);
}

TEST(GemmThreads, Float64FollowsTheRoundingModelOfItsRoute) {
    caps_guard guard;
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        for (product_shape s : real_shapes) {
            SCOPED_TRACE(describe(s, path));
            std::mt19937_64 rng(s.m * 131 + s.n * 7 + s.k);
            strided<double> const A(s.m, s.k, 3, rng), B(s.k, s.n, 5, rng);
            strided<double> C(s.m, s.n, 7, rng), want = C;
            // Packed products fuse on the SIMD paths; the row-wise route never does.
            reference(A, B, want, path != 0 && gemm_takes_packed_route(s.m, s.n, s.k));
            run_gemm(A, B, C);
            EXPECT_TRUE(same_bits(C.data, want.data));
        }
    }
}

TEST(GemmThreads, Complex128FollowsTheRoundingModelOfItsRoute) {
    caps_guard guard;
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        for (product_shape s : complex_shapes) {
            SCOPED_TRACE(describe(s, path));
            std::mt19937_64 rng(s.m * 131 + s.n * 7 + s.k);
            strided<cplx> const A(s.m, s.k, 2, rng), B(s.k, s.n, 3, rng);
            strided<cplx> C(s.m, s.n, 4, rng), want = C;
            if (path != 0 && gemm_takes_packed_route(s.m, s.n, s.k))
                split_reference(A, B, want);
            else
                reference(A, B, want);
            run_gemm(A, B, C);
            EXPECT_TRUE(same_bits(C.data, want.data));
        }
    }
}

namespace {

// op(X) built by hand from the stored matrix: the copy a caller would make
// before the product.
template <class T>
strided<T> copy_through_form(strided<T> const& x, operand_form form, bool negated) {
    bool const as_is = form == operand_form::as_is;
    std::mt19937_64 unused(0);
    strided<T> copy(as_is ? x.rows : x.cols, as_is ? x.cols : x.rows, 0, unused);
    for (std::size_t r = 0; r < copy.rows; ++r)
        for (std::size_t c = 0; c < copy.cols; ++c) {
            T value = as_is ? x.at(r, c) : x.at(c, r);
            if constexpr (std::is_same_v<T, cplx>)
                if (form == operand_form::conjugate_transposed) value = std::conj(value);
            copy.at(r, c) = negated ? -value : value;
        }
    return copy;
}

// The stored matrix behind an op(X) of rows x cols, with signed zeros among
// its values so that a negation done by subtraction would show.
template <class T>
strided<T> stored_for(operand_form form, std::size_t rows, std::size_t cols, std::mt19937_64& rng) {
    bool const as_is = form == operand_form::as_is;
    strided<T> x(as_is ? rows : cols, as_is ? cols : rows, 3, rng);
    for (std::size_t e = 0; e < x.rows * x.ld; e += 7)
        if (e % x.ld < x.cols) x.data[e] = T(e % 2 ? -0.0 : 0.0);
    return x;
}

// gemm_op on every form and sign of both operands equals gemm on copies of
// op(A) and op(B), bit for bit, on every path and route.
template <class T>
void check_every_form(product_shape const* shapes, std::size_t count) {
    caps_guard guard;
    thread_cap().store(1);  // thread-cap independence is checked on its own
    operand_form const forms[] = {operand_form::as_is, operand_form::transposed, operand_form::conjugate_transposed};
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        for (std::size_t e = 0; e < count; ++e) {
            product_shape const s = shapes[e];
            std::mt19937_64 rng(s.m * 31 + s.n * 17 + s.k);
            strided<T> const C0(s.m, s.n, 2, rng);
            for (operand_form fa : forms)
                for (operand_form fb : forms)
                    for (int signs = 0; signs < 4; ++signs) {
                        bool const neg_a = signs & 1, neg_b = signs & 2;
                        SCOPED_TRACE(describe(s, path) + " forms " + std::to_string(int(fa)) + std::to_string(int(fb)) +
                                     " signs " + std::to_string(signs));
                        strided<T> const A = stored_for<T>(fa, s.m, s.k, rng);
                        strided<T> const B = stored_for<T>(fb, s.k, s.n, rng);
                        strided<T> want = C0, got = C0;
                        run_gemm(copy_through_form(A, fa, neg_a), copy_through_form(B, fb, neg_b), want);
                        gemm_op<T>(s.m, s.n, s.k, {A.data.data(), A.ld, fa, neg_a}, {B.data.data(), B.ld, fb, neg_b},
                                   got.data.data(), got.ld);
                        ASSERT_TRUE(same_bits(got.data, want.data));
                    }
        }
    }
}

// The packed and row-wise routes, several depth blocks, the split's partial
// column and depth blocks (row-wise or packed) and empty products.
product_shape const form_shapes[] = {
    {8, 8, 8}, {7, 9, 8}, {13, 17, 9}, {40, 30, 600}, {1, 16, 260}, {3, 513, 257}, {2, 3, 7}, {0, 5, 10}, {5, 5, 0},
};

}  // namespace

TEST(GemmOperandsThreads, EveryFormEqualsTheProductOfCopiesFloat64) {
    check_every_form<double>(form_shapes, std::size(form_shapes));
}

TEST(GemmOperandsThreads, EveryFormEqualsTheProductOfCopiesComplex128) {
    check_every_form<cplx>(form_shapes, std::size(form_shapes));
}

TEST(GemmThreads, RouteChangesTheRounding) {
    // The same data through the fused and the unfused model must differ here,
    // so the route tests above can tell the routes apart.
    std::mt19937_64 rng(5);
    strided<double> const A(8, 8, 0, rng), B(8, 8, 0, rng);
    strided<double> fused(8, 8, 0, rng);
    strided<double> plain = fused;
    reference(A, B, fused, true);
    reference(A, B, plain, false);
    EXPECT_FALSE(same_bits(fused.data, plain.data));
}

TEST(GemmThreads, EveryEdgeTileOnEveryPath) {
    caps_guard guard;
    std::size_t const k = 513;  // three depth blocks, the last one step deep
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        std::size_t const mr = path == 2 ? 12 : path == 1 ? 6 : 4;
        std::size_t const nr = path == 2 ? 16 : path == 1 ? 8 : 12;
        std::mt19937_64 rng(path);
        strided<double> const A(2 * mr + 1, k, 1, rng), B(k, 2 * nr + 1, 1, rng);
        for (std::size_t m = 1; m <= 2 * mr + 1; ++m)
            for (std::size_t n = 1; n <= 2 * nr + 1; ++n) {
                SCOPED_TRACE(describe({m, n, k}, path));
                strided<double> C(m, n, 2, rng), want = C;
                strided<double> a = A, b = B;
                a.rows = m;
                b.cols = n;
                reference(a, b, want, path != 0);
                gemm<double>(m, n, k, A.data.data(), A.ld, B.data.data(), B.ld, C.data.data(), C.ld);
                ASSERT_TRUE(same_bits(C.data, want.data));
            }
    }
}

namespace {

// C0 + A·B under thread cap 1, then under each of `caps`: the same bits
// every time.
template <class T>
void expect_same_bits_under_caps(strided<T> const& A, strided<T> const& B, strided<T> const& C0,
                                 std::initializer_list<std::size_t> caps) {
    thread_cap().store(1);
    strided<T> serial = C0;
    run_gemm(A, B, serial);
    for (std::size_t cap : caps) {
        SCOPED_TRACE("cap=" + std::to_string(cap));
        thread_cap().store(cap);
        strided<T> C = C0;
        run_gemm(A, B, C);
        EXPECT_TRUE(same_bits(C.data, serial.data));
    }
}

}  // namespace

TEST(GemmThreads, BitwiseIndependentOfThreadCap) {
    caps_guard guard;
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        // Shapes cut into cells along both axes, along one only, with edge
        // tiles in the last cells, across outer column blocks (thin k = 64,
        // m much smaller than n), m much larger than n, and one below the
        // packed route.
        for (product_shape s : {product_shape{301, 257, 300}, product_shape{256, 256, 256}, product_shape{61, 1601, 64},
                                product_shape{3001, 21, 64}, product_shape{1000, 16, 64}, product_shape{600, 5, 7}}) {
            std::mt19937_64 rng(s.m);
            strided<double> const A(s.m, s.k, 1, rng), B(s.k, s.n, 1, rng);
            strided<cplx> const Ac(s.m, s.k, 1, rng), Bc(s.k, s.n, 1, rng);
            strided<double> const C0(s.m, s.n, 1, rng);
            strided<cplx> const Cc0(s.m, s.n, 1, rng);
            SCOPED_TRACE(describe(s, path));
            expect_same_bits_under_caps(A, B, C0, {2, 3, 5, 8, 0});
            expect_same_bits_under_caps(Ac, Bc, Cc0, {2, 3, 5, 8, 0});
        }
    }
}

TEST(GemmThreads, LargeProductsOnTwoCellsPerThreadKeepTheirBits) {
    // Products large enough for two cells per participant on two threads
    // (not on three or more), on the path in force.
    caps_guard guard;
    std::mt19937_64 rng(21);
    strided<double> const A(520, 500, 1, rng), B(500, 530, 1, rng);
    strided<cplx> const Ac(400, 300, 1, rng), Bc(300, 400, 1, rng);
    strided<double> const C0(520, 530, 1, rng);
    strided<cplx> const Cc0(400, 400, 1, rng);
    expect_same_bits_under_caps(A, B, C0, {2, 3, 0});
    expect_same_bits_under_caps(Ac, Bc, Cc0, {2, 3, 0});
}

TEST(GemmThreads, ProductsInsideAParallelLoopRunSeriallyWithTheSameBits) {
    // A product started from a loop body finds the pool busy and runs on its
    // own thread; each must equal the same product run alone.
    caps_guard guard;
    product_shape const s{200, 300, 260};
    std::mt19937_64 rng(9);
    strided<double> const A(s.m, s.k, 1, rng), B(s.k, s.n, 1, rng);
    strided<cplx> const Ac(s.m, s.k, 1, rng), Bc(s.k, s.n, 1, rng);
    strided<double> const C0(s.m, s.n, 1, rng);
    strided<cplx> const Cc0(s.m, s.n, 1, rng);
    strided<double> alone = C0;
    strided<cplx> alone_c = Cc0;
    run_gemm(A, B, alone);
    run_gemm(Ac, Bc, alone_c);
    std::vector<strided<double>> inside(4, C0);
    std::vector<strided<cplx>> inside_c(4, Cc0);
    parallel_for(inside.size(), work_per_thread, [&](std::size_t i) {
        run_gemm(A, B, inside[i]);
        run_gemm(Ac, Bc, inside_c[i]);
    });
    for (std::size_t i = 0; i < inside.size(); ++i) {
        EXPECT_TRUE(same_bits(inside[i].data, alone.data)) << "index " << i;
        EXPECT_TRUE(same_bits(inside_c[i].data, alone_c.data)) << "index " << i;
    }
}

TEST(GemmThreads, SimdPathsAgreeBitwise) {
    // Both SIMD tiles add every term with one fused multiply-add in the same
    // order, whatever their tile shapes.
    caps_guard guard;
    if (!path_available(1) || !path_available(2)) GTEST_SKIP() << "needs AVX2 and AVX-512F";
    std::mt19937_64 rng(11);
    strided<double> const A(77, 300, 0, rng), B(300, 45, 0, rng);
    strided<double> const C0(77, 45, 0, rng);
    strided<double> on_avx2 = C0, on_avx512 = C0;
    limit_gemm_path(1);
    run_gemm(A, B, on_avx2);
    limit_gemm_path(2);
    run_gemm(A, B, on_avx512);
    EXPECT_TRUE(same_bits(on_avx2.data, on_avx512.data));
}

TEST(GemmThreads, AgreesWithNumericalOracleAtLargeSize) {
    // A looser end-to-end check at a size with many blocks on every axis:
    // against a long-double reference, within a few ulps of the term sum.
    caps_guard guard;
    std::size_t const m = 150, n = 2100, k = 520;
    std::mt19937_64 rng(3);
    strided<double> const A(m, k, 0, rng), B(k, n, 0, rng);
    for (int path = 0; path <= 2; ++path) {
        if (!path_available(path)) continue;
        limit_gemm_path(path);
        strided<double> C(m, n, 0, rng);
        strided<double> const C0 = C;
        run_gemm(A, B, C);
        for (std::size_t i = 0; i < m; i += 37)
            for (std::size_t j = 0; j < n; j += 101) {
                long double exact = C0.at(i, j), magnitude = std::fabs(C0.at(i, j));
                for (std::size_t p = 0; p < k; ++p) {
                    exact += static_cast<long double>(A.at(i, p)) * B.at(p, j);
                    magnitude += std::fabs(A.at(i, p) * B.at(p, j));
                }
                EXPECT_NEAR(C.at(i, j), double(exact), double(magnitude) * k * 1.2e-16) << "path " << path;
            }
    }
}

TEST(TileKernels, ZeroDepthLeavesTileUnchanged) {
    std::mt19937_64 rng(1);
    std::vector<double> c(12 * 20);
    for (auto& x : c) x = random_value<double>(rng);
    std::vector<double> const before = c;
    std::vector<double> const a(12, 1.0), b(16, 1.0);
    if (path_available(2)) avx512_tile_f64(0, a.data(), b.data(), 16, c.data(), 20, 12, 16);
    if (path_available(1)) avx2_tile_f64(0, a.data(), b.data(), 8, c.data(), 20, 6, 8);
    vector_tile_kernel<double>::tile(0, a.data(), b.data(), 12, c.data(), 20, 4, 12);
    std::vector<cplx> cc(4 * 6, cplx(1, 2));
    vector_tile_kernel<cplx>::tile(0, nullptr, nullptr, 6, cc.data(), 6, 4, 6);
    EXPECT_TRUE(same_bits(c, before));
    EXPECT_TRUE(same_bits(cc, std::vector<cplx>(4 * 6, cplx(1, 2))));
}

TEST(TileKernels, PartialTilesTouchOnlyTheirPartAndMatchFullTiles) {
    using tile_fn = void (*)(std::size_t, double const*, double const*, std::size_t, double*, std::size_t, std::size_t,
                             std::size_t);
    struct {
        char const* name;
        int path;
        std::size_t mr, nr;
        tile_fn tile;
    } const kernels[] = {
        {"avx512", 2, 12, 16, &avx512_tile_f64},
        {"avx2", 1, 6, 8, &avx2_tile_f64},
        {"portable", 0, 4, 12, &vector_tile_kernel<double>::tile},
    };
    std::size_t const kc = 7, ldc = 20;
    for (auto const& kernel : kernels) {
        if (!path_available(kernel.path)) continue;
        std::mt19937_64 rng(kernel.path);
        std::vector<double> a(kc * kernel.mr), b(kc * kernel.nr);
        for (auto& x : a) x = random_value<double>(rng);
        for (auto& x : b) x = random_value<double>(rng);
        std::vector<double> start(kernel.mr * ldc);
        for (auto& x : start) x = random_value<double>(rng);
        std::vector<double> full = start;
        kernel.tile(kc, a.data(), b.data(), kernel.nr, full.data(), ldc, kernel.mr, kernel.nr);
        for (std::size_t rows = 1; rows <= kernel.mr; ++rows)
            for (std::size_t cols = 1; cols <= kernel.nr; ++cols) {
                SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(rows) + "x" + std::to_string(cols));
                // Neighbours hold NaN: they must come out untouched.
                std::vector<double> c(start.size(), nan_value), want(start.size(), nan_value);
                for (std::size_t i = 0; i < rows; ++i)
                    for (std::size_t j = 0; j < cols; ++j) {
                        c[i * ldc + j] = start[i * ldc + j];
                        want[i * ldc + j] = full[i * ldc + j];
                    }
                kernel.tile(kc, a.data(), b.data(), kernel.nr, c.data(), ldc, rows, cols);
                ASSERT_TRUE(same_bits(c, want));
            }
    }
}

TEST(TileKernels, PortableComplexRecoversInfiniteProducts) {
    // Row 0, column 0: (inf + inf i)·(1 + 0i) gives NaN in both parts by the
    // plain formula (inf − inf·0, inf·0 + inf), so the recovering formula
    // gives inf + inf i. Row 1, column 1: (2 + 0i)·(inf + 1i) gives inf and
    // 2 + 0·inf = NaN: only one part is NaN, so the plain product is added.
    std::vector<cplx> a(4, cplx(0, 0)), b(6, cplx(0, 0));
    a[0] = cplx(inf, inf);
    b[0] = cplx(1, 0);
    a[1] = cplx(2, 0);
    b[1] = cplx(inf, 1);
    std::vector<cplx> c(4 * 6, cplx(0, 0));
    vector_tile_kernel<cplx>::tile(1, a.data(), b.data(), 6, c.data(), 6, 4, 6);
    EXPECT_EQ(c[0], cplx(inf, inf));
    EXPECT_EQ(c[1 * 6 + 1].real(), inf);
    EXPECT_TRUE(std::isnan(c[1 * 6 + 1].imag()));
    EXPECT_EQ(c[1 * 6 + 2], cplx(0, 0));
}

TEST(PackingThreads, PackAPanelsAreDepthMajorAndZeroPadded) {
    std::size_t const rows = 13, kc = 5, lda = 9;
    std::vector<double> src(rows * lda);
    for (std::size_t e = 0; e < src.size(); ++e) src[e] = double(e + 1);
    std::vector<double> out(2 * 12 * kc, -1.0);
    gemm_pack_a<12>(src.data(), lda, rows, kc, out.data());
    for (std::size_t q = 0; q < 2; ++q)
        for (std::size_t p = 0; p < kc; ++p)
            for (std::size_t i = 0; i < 12; ++i) {
                std::size_t const r = q * 12 + i;
                EXPECT_EQ(out[q * 12 * kc + p * 12 + i], r < rows ? src[r * lda + p] : 0.0)
                    << q << " " << p << " " << i;
            }
}

TEST(PackingThreads, StorageIsAlignedDisjointAndKeptUpToTheLimit) {
    using storage = packing_storage<double>;
    storage::kept() = {};
    {
        storage s(1000, 500);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.packed_a) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.packed_b) % 64, 0u);
        EXPECT_GE(s.packed_b, s.packed_a + 1000);
        EXPECT_LE(s.packed_b + 500, s.buffer.data() + s.buffer.size());
        EXPECT_TRUE(storage::kept().empty());
    }
    std::size_t const kept_size = storage::kept().size();
    EXPECT_GE(kept_size, 1518u);
    double const* const kept_data = storage::kept().data();
    {
        storage s(100, 100);  // smaller: reuses the kept buffer as it is
        EXPECT_EQ(s.buffer.data(), kept_data);
        EXPECT_EQ(s.buffer.size(), kept_size);
    }
    EXPECT_EQ(storage::kept().data(), kept_data);
    {
        storage s(std::size_t{1} << 22, 0);  // more than 32 MiB in all
    }
    EXPECT_TRUE(storage::kept().empty());
    {
        packing_storage<cplx> s(7, 3);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.packed_b) % 64, 0u);
        EXPECT_LE(s.packed_b + 3, s.buffer.data() + s.buffer.size());
    }
}

TEST(PackingThreads, ProductsKeepTheirThreadsBuffer) {
    caps_guard guard;
    thread_cap().store(1);  // the whole product on this thread
    packing_storage<double>::kept() = {};
    std::mt19937_64 rng(2);
    strided<double> const A(40, 300, 0, rng), B(300, 40, 0, rng);
    strided<double> C(40, 40, 0, rng);
    run_gemm(A, B, C);
    EXPECT_FALSE(packing_storage<double>::kept().empty());
}

TEST(MatrixProduct, OperatorStar) {
    matrix<double> const a(3, 0, {}), b(0, 4, {});
    matrix<double> const zero = a * b;
    EXPECT_EQ(zero.rows, 3u);
    EXPECT_EQ(zero.cols, 4u);
    for (double x : zero.data) EXPECT_EQ(x, 0.0);

    matrix<double> const x(2, 3, {1, 2, 3, 4, 5, 6}), y(3, 2, {7, 8, 9, 10, 11, 12});
    matrix<double> const xy = x * y;
    EXPECT_EQ(xy.data, (buffer<double>{58, 64, 139, 154}));

    matrix<cplx> const u(1, 1, {cplx(0, 1)}), v(1, 1, {cplx(0, 1)});
    EXPECT_EQ((u * v).data[0], cplx(-1, 0));

    try {
        (void)(matrix<double>(3, 2, buffer<double>(6)) * matrix<double>(3, 4, buffer<double>(12)));
        FAIL() << "no exception";
    } catch (dimension_error const& e) {
        EXPECT_STREQ(e.what(), "matrix\u2013matrix product: inner dimensions differ");
    }
}
