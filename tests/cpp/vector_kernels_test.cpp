/*
 * Checks the real and complex vector kernels against reference results, comparing bits where the
 * order of roundings is fixed and using a tolerance for norms of extreme input. A path number
 * selects the arithmetic: 0 is the portable one, 1 needs AVX2 with FMA and 2 needs AVX-512F. Tests
 * either take a kernel straight from the table of kernels_of(path), or call functions such as
 * dot_product and scaled_norm while a path_scope for that path is alive. Inputs come from random
 * generators with fixed seeds, and the expected value is built by the same sequence of rounded or
 * fused steps the path has to follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "kernel_reference.hpp"
#include "kernels/vector_kernels.hpp"

using namespace veldra::detail;
using reference::cplx;

namespace {

// Lengths around every block and tail boundary of the dot and update kernels.
std::vector<std::size_t> short_lengths() {
    std::vector<std::size_t> lengths;
    // The unbroken run from 0 to 100 meets every remainder of the 8, 16 and 32 element blocks
    // several times. The largest length below, 1025, is also the size of the vectors in the dot
    // test, so a longer entry here needs longer vectors there.
    for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 255, 256, 257, 1000, 1023, 1024, 1025}) lengths.push_back(n);
    return lengths;
}

// Takes the kernel from the table without asking whether the CPU can run it, so callers pass
// available paths or test the CPU features first.
auto dot_of(std::uint8_t path) { return reference::kernels_of(path).dot; }

// Index of the first element whose bits differ, or -1.
long first_difference(double const* a, double const* b, std::size_t n) {
    // Bits are compared because == would accept -0.0 for +0.0 and would reject two identical NaNs.
    for (std::size_t i = 0; i < n; ++i)
        if (!reference::same_bits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

// A sum in long double, the accuracy oracle for the ordered kernels.
long double exact_dot(double const* x, double const* y, std::size_t n) {
    long double s = 0;
    // The cast comes before the multiplication, so the product is formed in long double as well as
    // the sum. Where long double is no wider than double, this is just another summation order.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<long double>(x[i]) * y[i];
    return s;
}

}  // namespace

TEST(DotProducts, EveryPathFollowsItsOrderBitForBit) {
    std::vector<double> const x = reference::random_values(1025, 1);
    std::vector<double> const y = reference::random_values(1025, 2);
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        for (std::size_t n : short_lengths()) {
            double const expected = reference::dot(path, x.data(), y.data(), n);
            // The kernel is checked twice, directly and through dot_product, which has to pick the
            // same path while the scope is alive.
            EXPECT_TRUE(reference::same_bits(dot_of(path)(x.data(), y.data(), n), expected))
                << "path " << +path << " n " << n;
            EXPECT_TRUE(reference::same_bits(dot_product(x.data(), y.data(), n), expected))
                << "path " << +path << " n " << n;
            // The bit checks cannot notice an error that kernel and reference share, so the
            // reference itself is held against a plain sum in another precision.
            EXPECT_NEAR(static_cast<double>(exact_dot(x.data(), y.data(), n)), expected, 1e-13) << "n " << n;
        }
    }
}

TEST(DotProducts, EmptyAndSignedZeroSumsArePositiveZero) {
    // Each product is -0.0 * 1.0 = -0.0. A sum of nothing but -0.0 stays -0.0, while one that
    // starts from +0.0 becomes +0.0, so these inputs reveal an accumulator seeded from the first
    // product.
    std::vector<double> const negative_zeros(40, -0.0);
    std::vector<double> const ones(40, 1.0);
    for (std::uint8_t path : reference::available_paths()) {
        for (std::size_t n : {0, 1, 8, 17, 33, 40}) {
            double const d = dot_of(path)(negative_zeros.data(), ones.data(), n);
            EXPECT_EQ(d, 0.0);
            // The comparison above holds for -0.0 too, so the sign needs its own check.
            EXPECT_FALSE(std::signbit(d)) << "path " << +path << " n " << n;
        }
    }
}

TEST(DotProducts, FusedTailElementsAreTheDocumentedOnes) {
    // The accumulated part cancels round(a*b) exactly, so a tail element (a, b)
    // added as a rounded product leaves +0 and a fused one leaves the rounding
    // error of a*b, which is not zero.
    double const a = 1.0 + 0x1p-30;
    // The exact product is 1 - 2^-30 - 2^-59. Doubles just below 1 are 2^-53 apart, so it rounds
    // to 1 - 2^-30 and the rounding error is -2^-59.
    double const b = 1.0 - 0x1p-29;
    double const rounded_ab = a * b;
    // If the product were exact, fused and rounded additions would both leave zero and the cases
    // below could not tell them apart.
    ASSERT_NE(std::fma(a, b, -rounded_ab), 0.0);
    struct tail_case {
        std::uint8_t path;
        std::size_t n;
        std::size_t fused_from;  // first tail index added fused (n: none)
    };
    // In these cases the fused part starts at n rounded down to an even number on path 1 and to a
    // multiple of 4 on path 2; path 0 fuses nothing. For path 2 with n = 39 the tail is 32 to 38:
    // elements 32 to 35 are added rounded, 36 to 38 fused.
    tail_case const cases[] = {{1, 17, 16}, {1, 18, 18}, {1, 19, 18}, {1, 23, 22}, {1, 31, 30}, {2, 39, 36},
                               {2, 35, 32}, {2, 43, 40}, {2, 47, 44}, {2, 63, 60}, {2, 36, 36}, {0, 15, 15}};
    auto const features = cpu_features();
    for (auto const& c : cases) {
        // Stands before the skip so that the reference's own rule is checked even on a CPU that
        // cannot run the path.
        EXPECT_EQ(reference::first_fused_tail(c.path, c.n), c.fused_from) << "path " << +c.path << " n " << c.n;
        // Running a kernel whose instructions the CPU lacks would end the whole test program with
        // an illegal instruction.
        if ((c.path == 1 && !features.avx2_fma) || (c.path == 2 && !features.avx512f)) continue;
        std::size_t const block = c.path == 2 ? 32 : c.path == 1 ? 16 : 8;
        // Puts the probe at one tail index at a time, starting after the last full block: n = 39
        // with blocks of 32 starts at 39 - 7 = 32.
        for (std::size_t i = c.n - c.n % block; i < c.n; ++i) {
            std::vector<double> x(c.n, 0.0), y(c.n, 0.0);
            // Every n in the table is at least one block long, so element 0 lies in the blocked
            // part and never coincides with i. The other products are zero, which leaves
            // -rounded_ab plus the probe as the whole sum.
            x[0] = -rounded_ab;
            y[0] = 1.0;
            x[i] = a;
            y[i] = b;
            double const d = dot_of(c.path)(x.data(), y.data(), c.n);
            if (i < c.fused_from)
                EXPECT_EQ(d, 0.0) << "path " << +c.path << " n " << c.n << " element " << i << " should be rounded";
            else
                EXPECT_NE(d, 0.0) << "path " << +c.path << " n " << c.n << " element " << i << " should be fused";
        }
    }
}

TEST(ChunkedDotThreads, ChunksAddInOrderWhateverTheThreadCount) {
    std::size_t const chunk = 16384;
    std::vector<double> const x = reference::random_values(40 * chunk + 5, 3);
    std::vector<double> const y = reference::random_values(40 * chunk + 5, 4);
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        // The lengths chunk and chunk + 1 sit on both sides of the switch to chunks: 16385
        // elements become a chunk of 16384 and a chunk of 1. The longest length ends in a chunk of
        // 5.
        for (std::size_t n : {std::size_t{0}, std::size_t{1000}, chunk, chunk + 1, 3 * chunk, 40 * chunk + 5}) {
            double expected;
            if (n <= chunk) {
                expected = dot_product(x.data(), y.data(), n);
            } else {
                // Floating-point addition is not associative, so the partial sums must be added
                // from the lowest chunk up, in whatever order threads finish them. Adding them as
                // they complete could change the last bits.
                expected = 0.0;
                for (std::size_t begin = 0; begin < n; begin += chunk)
                    expected = expected +
                               reference::dot(path, x.data() + begin, y.data() + begin, std::min(chunk, n - begin));
            }
            for (std::size_t threads : {0, 1, 3}) {
                reference::thread_scope cap(threads);
                EXPECT_TRUE(reference::same_bits(chunked_dot(x.data(), y.data(), n), expected))
                    << "path " << +path << " n " << n << " threads " << threads;
            }
        }
    }
}

TEST(ChunkedDotThreads, ComplexIsUnconjugatedAndChunkedTheSameWay) {
    std::size_t const chunk = 16384;
    std::vector<cplx> const x = reference::random_complex(20 * chunk + 7, 5);
    std::vector<cplx> const y = reference::random_complex(20 * chunk + 7, 6);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{99}, chunk, chunk + 1, 20 * chunk + 7}) {
        // Unlike the real case, a single chunk also goes through this loop. For n = 0 the loop
        // does not run, and both parts must be +0.0.
        double re = 0.0, im = 0.0;
        for (std::size_t begin = 0; begin < n; begin += chunk) {
            cplx const part = reference::complex_dot(x.data() + begin, y.data() + begin, std::min(chunk, n - begin));
            re = re + part.real();
            im = im + part.imag();
        }
        for (std::size_t threads : {0, 1}) {
            reference::thread_scope cap(threads);
            cplx const got = chunked_dot(x.data(), y.data(), n);
            EXPECT_TRUE(reference::same_bits(got.real(), re) && reference::same_bits(got.imag(), im))
                << "n " << n << " threads " << threads;
        }
    }
    // Unconjugated: (1 + 2i)(3 + 4i) = -5 + 10i.
    cplx const a{1, 2}, b{3, 4};
    // Conjugating the first factor would give 11 - 2i instead.
    EXPECT_EQ(chunked_dot(&a, &b, 1), cplx(-5, 10));
}

TEST(ComplexProduct, PlainRuleAndInfinityRecovery) {
    double const inf = std::numeric_limits<double>::infinity();
    struct product_case {
        cplx a, b, expected;
    };
    // In the third case both parts contain inf * 0 and come out NaN by the plain rule, so the
    // infinities are recovered. In the last one the real part is inf * 0 - 0 * inf = NaN but the
    // imaginary part is already infinite, so no recovery applies and the NaN stays.
    product_case const cases[] = {
        {{1, 2}, {3, 4}, {-5, 10}},
        {{0.1, 0.2}, {0.3, 0.7}, {0.1 * 0.3 - 0.2 * 0.7, 0.1 * 0.7 + 0.2 * 0.3}},
        {{inf, inf}, {1, 0}, {inf, inf}},  // both parts NaN by the plain rule
        {{inf, 0}, {0, inf}, {std::nan(""), inf}},
    };
    for (auto const& c : cases) {
        cplx const got = complex_product(c.a, c.b);
        for (int part = 0; part < 2; ++part) {
            double const g = part ? got.imag() : got.real();
            double const e = part ? c.expected.imag() : c.expected.real();
            // The sign and payload of a NaN are not part of the expectation, so such a part is not
            // compared by bits.
            if (std::isnan(e))
                EXPECT_TRUE(std::isnan(g));
            else
                EXPECT_TRUE(reference::same_bits(g, e)) << c.a << " * " << c.b << " = " << got;
        }
    }
}

TEST(ScaledNorm, PlainRouteIsTheSquareRootOfThePathDot) {
    std::vector<double> const x = reference::random_values(300, 7);
    std::vector<cplx> const z = reference::random_complex(150, 8);
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        for (std::size_t n : {1, 7, 16, 33, 100, 300}) {
            EXPECT_TRUE(
                reference::same_bits(scaled_norm(x.data(), n), std::sqrt(reference::dot(path, x.data(), x.data(), n))));
            // std::complex<double> is laid out as real part, then imaginary part, so n / 2 complex
            // values are n - n % 2 doubles. For n = 7 that is 3 values and 6 doubles, and for n =
            // 1 both sides are empty.
            auto const* parts = reinterpret_cast<double const*>(z.data());
            EXPECT_TRUE(reference::same_bits(scaled_norm(z.data(), n / 2),
                                             std::sqrt(reference::dot(path, parts, parts, n - n % 2))));
        }
    }
}

TEST(ScaledNorm, NeverOverflowsOrUnderflowsForFiniteInput) {
    struct norm_case {
        std::string name;
        std::vector<double> x;
        long double expected;
    };
    // The square of 1e-160 is about 1e-320, a subnormal with few significant bits left, so a plain
    // sum of squares would be inaccurate without being zero. The square of 1e300 overflows at
    // once, although the norm, about 3.2e301, is finite.
    std::vector<double> many_tiny(1000, 1e-160);
    std::vector<double> many_huge(1000, 1e300);
    std::vector<norm_case> const cases = {
        {"empty", {}, 0},
        {"zeros", {0.0, -0.0, 0.0}, 0},
        {"1e-200 pair", {1e-200, 1e-200}, 1e-200L * std::sqrt(2.0L)},
        {"1e200 pair", {1e200, 1e200}, 1e200L * std::sqrt(2.0L)},
        {"1e300 and 1e-300", {1e300, -1e-300, 3.0}, 1e300L},
        {"subnormal", {4.9e-324, 4.9e-324}, 4.9e-324L * std::sqrt(2.0L)},
        {"1e-300 triple", {3e-300, -4e-300, 12e-300}, 13e-300L},
        {"many tiny", many_tiny, 1e-160L * std::sqrt(1000.0L)},
        {"many huge", many_huge, 1e300L * std::sqrt(1000.0L)},
        {"largest finite", {std::numeric_limits<double>::max(), 1.0}, std::numeric_limits<double>::max()},
    };
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        for (auto const& c : cases) {
            double const got = scaled_norm(c.x.data(), c.x.size());
            ASSERT_TRUE(std::isfinite(got)) << c.name;
            // A relative bound on a subnormal result would round to zero and demand an exact
            // match, so that case gets two subnormal steps. Elsewhere 4e-16 is a little under two
            // units of relative double precision, and an expected norm of 0 must be met exactly.
            double const tolerance = c.name == "subnormal" ? 1e-323 : 4e-16 * static_cast<double>(c.expected);
            EXPECT_NEAR(got, static_cast<double>(c.expected), tolerance) << c.name << " path " << +path;
            // The same moduli as complex numbers (real parts) give the same norm.
            std::vector<cplx> z(c.x.begin(), c.x.end());
            EXPECT_NEAR(scaled_norm(z.data(), z.size()), static_cast<double>(c.expected), tolerance) << c.name;
        }
    }
}

TEST(ScaledNorm, ComplexUsesModuli) {
    struct norm_case {
        std::vector<cplx> z;
        double expected;
    };
    // Both parts of each entry count: the third case has four parts of modulus 1e300, so the norm
    // is sqrt(4) * 1e300 = 2e300.
    std::vector<norm_case> const cases = {
        {{{3e-300, 4e-300}}, 5e-300},
        {{{3e200, 4e200}}, 5e200},
        {{{1e300, 1e300}, {1e300, -1e300}}, 2e300},
        {{{3, 4}, {0, 0}}, 5},
        {{{1e-170, 1e-170}, {-1e-170, 1e-170}}, 2e-170},
    };
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope scope(path);
        for (auto const& c : cases)
            EXPECT_NEAR(scaled_norm(c.z.data(), c.z.size()), c.expected, 4e-16 * c.expected) << c.z[0];
    }
}

TEST(ScaledNorm, NaNEntriesGiveNaN) {
    // Comparisons with NaN are false, so a search for the largest modulus can step over it. The
    // 1e300 beside it is large enough for its square to overflow, so the NaN has to survive the
    // handling of extreme values too.
    std::vector<double> const x = {1.0, std::nan(""), 1e300};
    EXPECT_TRUE(std::isnan(scaled_norm(x.data(), x.size())));
    std::vector<cplx> const z = {{1.0, 0.0}, {0.0, std::nan("")}};
    EXPECT_TRUE(std::isnan(scaled_norm(z.data(), z.size())));
}

TEST(ScaledAdd, SimdKernelsFuseEveryElementPortableRoundsAndAllStopAtN) {
    // The vectors are at least 10 elements longer than any n used. The comparison runs over
    // y.size(), so a write past n shows up as a difference.
    std::vector<double> const x = reference::random_values(140, 9);
    std::vector<double> const y0 = reference::random_values(140, 10);
    double const alpha = -0.7315;
    for (std::uint8_t path : reference::available_paths()) {
        for (std::size_t n = 0; n <= 130; ++n) {
            std::vector<double> y = y0, expected = y0;
            for (std::size_t i = 0; i < n; ++i)
                expected[i] = path == 0 ? y0[i] + alpha * x[i] : std::fma(alpha, x[i], y0[i]);
            reference::kernels_of(path).scaled_add(y.data(), x.data(), alpha, n);
            EXPECT_EQ(first_difference(y.data(), expected.data(), y.size()), -1) << "path " << +path << " n " << n;
        }
    }
}

TEST(SubtractProducts, EveryColumnGetsTheSameSequenceOnEveryPath) {
    std::size_t const max_n = 110;  // past every block width: 64 + 32 + 8 + tail
    // The stride is wider than the longest row, so a kernel that steps by n instead of ldb reads
    // the wrong entries of B.
    std::size_t const ldb = max_n + 3;
    std::vector<double> const coef = reference::random_values(6, 11, 2.0);
    std::vector<double> const B = reference::random_values(6 * ldb, 12);
    std::vector<double> const row0 = reference::random_values(max_n + 4, 13);
    for (std::uint8_t path : reference::available_paths()) {
        for (std::size_t k : {0, 1, 2, 6}) {
            for (std::size_t n = 0; n <= max_n; ++n) {
                std::vector<double> row = row0, expected = row0;
                // Each column takes its products in ascending p with a rounding after every step,
                // whether it falls in a wide block or in the tail. Summing the products first and
                // subtracting once would give other bits.
                for (std::size_t j = 0; j < n; ++j)
                    for (std::size_t p = 0; p < k; ++p)
                        expected[j] = path == 0 ? expected[j] - coef[p] * B[p * ldb + j]
                                                : std::fma(-coef[p], B[p * ldb + j], expected[j]);
                reference::kernels_of(path).subtract_products(row.data(), coef.data(), B.data(), ldb, k, n);
                EXPECT_EQ(first_difference(row.data(), expected.data(), row.size()), -1)
                    << "path " << +path << " k " << k << " n " << n;
            }
        }
    }
}

TEST(SubtractComplexProducts, FusedStepsPerPartOrTheProductRuleAndScaledSubtractForm) {
    std::size_t const max_n = 60;  // past every block width: 32 + 16 + 4 + tail
    std::size_t const ldb = max_n + 2;
    std::vector<cplx> const coef = reference::random_complex(4, 14);
    std::vector<cplx> const B = reference::random_complex(4 * ldb, 15);
    std::vector<cplx> const row0 = reference::random_complex(max_n + 3, 16);
    // Computes r - c * b with two fused steps per part, the real part of c first. For r = 0, c = 1
    // + 2i and b = 3 + 4i the real part goes -3, then 5, and the imaginary part -4, then -10.
    // Swapping the steps could change the rounding.
    auto const fused_step = [](cplx r, cplx c, cplx b) {
        return cplx(std::fma(c.imag(), b.imag(), std::fma(-c.real(), b.real(), r.real())),
                    std::fma(-c.imag(), b.real(), std::fma(-c.real(), b.imag(), r.imag())));
    };
    for (std::uint8_t path : reference::available_paths()) {
        auto const step = [&](cplx r, cplx c, cplx b) { return path == 0 ? r - c * b : fused_step(r, c, b); };
        auto const kernel = reference::kernels_of(path).subtract_complex_products;
        struct shape {
            std::size_t k, ldb;
        };
        // With k = 1 the only row is p = 0, so the stride is never used and may be 0; that is the
        // scaled subtract form. With k = 0 the row must stay as it was.
        for (shape s : {shape{0, ldb}, shape{1, ldb}, shape{4, ldb}, shape{1, 0}}) {
            for (std::size_t n = 0; n <= max_n; ++n) {
                std::vector<cplx> row = row0, expected = row0;
                for (std::size_t j = 0; j < n; ++j)
                    for (std::size_t p = 0; p < s.k; ++p) expected[j] = step(expected[j], coef[p], B[p * s.ldb + j]);
                // The pointers are to doubles, but ldb and n still count complex elements, as the
                // indexing of the expected values shows.
                kernel(reinterpret_cast<double*>(row.data()), reinterpret_cast<double const*>(coef.data()),
                       reinterpret_cast<double const*>(B.data()), s.ldb, s.k, n);
                // The length is doubled to cover both parts, including the complex elements past
                // n, which must be untouched.
                EXPECT_EQ(first_difference(reinterpret_cast<double const*>(row.data()),
                                           reinterpret_cast<double const*>(expected.data()), 2 * row.size()),
                          -1)
                    << "path " << +path << " k " << s.k << " ldb " << s.ldb << " n " << n;
            }
        }
    }
}
