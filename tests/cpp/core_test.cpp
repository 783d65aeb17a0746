/*
 * Tests the tensor and matrix constructors, the shared argument checks and the zeroed allocator
 * behind large buffers. Failures are compared through message_of, so the exact wording of an error
 * is part of what is tested, as is which check fires first when several could. The allocation
 * tests look at element values and, for eye, ask the operating system which pages are resident,
 * since untouched zero pages cannot be told from written ones by value.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "core/tensor.hpp"
#include "ops/constructors.hpp"
#include "test_support.hpp"

using namespace veldra;
using cplx = std::complex<double>;

using test_support::message_of;

namespace {

// k must stay below the bit width of std::size_t, as a larger shift is undefined.
constexpr std::size_t two_pow(int k) { return std::size_t{1} << k; }

}  // namespace

TEST(Tensor, StridesAndSizeInvariant) {
    EXPECT_EQ(tensor<double>({2, 3, 4}, buffer<double>(24)).strides, (std::vector<std::size_t>{12, 4, 1}));
    // A stride is the product of the later extents, so a leading zero extent leaves the strides at
    // 3 and 1.
    EXPECT_EQ(tensor<double>({0, 3}, {}).strides, (std::vector<std::size_t>{3, 1}));
    EXPECT_TRUE(tensor<double>({}, buffer<double>(1)).strides.empty());
    // The empty shape has product 1, so a scalar needs exactly one element; both none and two are
    // refused.
    for (std::size_t n : {0u, 2u})
        EXPECT_EQ(message_of([&] { tensor<double>({}, buffer<double>(n)); }),
                  "tensor: data size does not match the shape");
}

TEST(Tensor, OverflowIsTestedBeforeSizeAndStopsAtZero) {
    std::string const overflow = "dimension product overflows std::size_t";
    // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits and would then match the empty buffer.
    // Testing the size first would let this shape through.
    EXPECT_EQ(message_of([&] { tensor<double>({two_pow(32), two_pow(32)}, {}); }), overflow);
    EXPECT_NO_THROW(tensor<double>({two_pow(33), two_pow(31), 0}, {}));
    // The same extents as above with the zero in front: going from the last axis, 2^31 * 2^33
    // already overflows before the zero is met.
    EXPECT_EQ(message_of([&] { tensor<double>({0, two_pow(33), two_pow(31)}, {}); }), overflow);
}

TEST(Matrix, ConstructorChecks) {
    EXPECT_NO_THROW(matrix<double>(0, two_pow(63), {}));
    EXPECT_NO_THROW(matrix<double>(two_pow(63), 0, {}));
    EXPECT_EQ(message_of([] { matrix<double>(two_pow(32), two_pow(32), {}); }),
              "dimension product overflows std::size_t");
    EXPECT_EQ(message_of([] { matrix<double>(2, 3, buffer<double>(5)); }),
              "matrix buffer size does not match dimensions");
}

TEST(Tensor, FromMatrixMovesTheBuffer) {
    matrix<cplx> m(2, 3, buffer<cplx>(6, cplx(1, 2)));
    // Taken before the move, so that the comparison below shows the storage changed hands without
    // a copy.
    cplx const* storage = m.data.data();
    tensor<cplx> t(std::move(m));
    EXPECT_EQ(t.shape, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(t.data.data(), storage);
    // The source is left as a consistent 0 by 0 matrix, its dimensions agreeing with its emptied
    // buffer.
    EXPECT_EQ(m.rows, 0u);
    EXPECT_EQ(m.cols, 0u);
    EXPECT_TRUE(m.data.empty());
}

TEST(Tensor, FromVectorCopies) {
    vector<double> v{buffer<double>{1.0, 2.0, 3.0}};
    tensor<double> t(v);
    EXPECT_EQ(t.shape, (std::vector<std::size_t>{3}));
    EXPECT_EQ(v.data.size(), 3u);
    EXPECT_EQ(t.data[2], 3.0);
}

TEST(Checks, CheckedMul) {
    EXPECT_EQ(detail::checked_mul(0, std::numeric_limits<std::size_t>::max()), 0u);
    // 2^63 is the largest power of two that fits in 64 bits; the next line goes one step past the
    // limit.
    EXPECT_EQ(detail::checked_mul(two_pow(31), two_pow(32)), two_pow(63));
    EXPECT_THROW(detail::checked_mul(two_pow(32), two_pow(32)), dimension_error);
}

TEST(Checks, ShapeText) {
    EXPECT_EQ(detail::shape_text({}), "()");
    EXPECT_EQ(detail::shape_text({7}), "(7,)");
    EXPECT_EQ(detail::shape_text({2, 3}), "(2, 3)");
    EXPECT_EQ(detail::shape_text({0, 4, 1}), "(0, 4, 1)");
}

TEST(Checks, RequireFinite) {
    EXPECT_NO_THROW(detail::require_finite(matrix<double>(0, 0, {}), "LU decomposition"));
    EXPECT_NO_THROW(detail::require_finite(matrix<double>(0, 5, {}), "LU decomposition"));
    buffer<cplx> values(6, cplx(1, 1));
    // Element 4 is row 1, column 1. Only its imaginary part is NaN, so a check of real parts alone
    // would miss it.
    values[4] = cplx(1, std::nan(""));
    matrix<cplx> m(2, 3, values);
    EXPECT_EQ(message_of([&] { detail::require_finite(m, "SVD"); }), "SVD: the matrix holds an infinite or NaN entry");
    EXPECT_THROW(detail::require_finite(matrix<double>(1, 1, buffer<double>{-INFINITY}), "x"), non_finite_error);
}

TEST(Checks, RequireFiniteLower) {
    double const inf = INFINITY, nan = std::nan("");
    // Element 1 is row 0, column 1, above the diagonal, which this check leaves unread.
    matrix<double> upper_inf(2, 2, buffer<double>{1, inf, 2, 3});
    EXPECT_NO_THROW(detail::require_finite_lower(upper_inf, "x"));
    // The diagonal of a Hermitian matrix is real, so imaginary parts there are ignored; the NaN in
    // the real part below is still reported.
    matrix<cplx> diag_imag(2, 2, buffer<cplx>{cplx(1, nan), 0, 0, cplx(2, inf)});
    EXPECT_NO_THROW(detail::require_finite_lower(diag_imag, "x"));
    matrix<cplx> diag_real(2, 2, buffer<cplx>{1, 0, 0, cplx(nan, 0)});
    EXPECT_EQ(message_of([&] { detail::require_finite_lower(diag_real, "Hermitian eigendecomposition"); }),
              "Hermitian eigendecomposition: the matrix holds an infinite or NaN entry");
    // Off the diagonal both parts count, so an infinite imaginary part at row 1, column 0 is
    // enough to throw.
    matrix<cplx> below(2, 2, buffer<cplx>{1, 0, cplx(0, inf), 1});
    EXPECT_THROW(detail::require_finite_lower(below, "x"), non_finite_error);
}

TEST(Checks, PhaseOf) {
    EXPECT_EQ(detail::phase_of(0.0), cplx(1, 0));
    EXPECT_EQ(detail::phase_of(-4.0), cplx(-1, 0));
    // The squares of these parts underflow to zero, so a modulus taken as the plain root of their
    // sum would be 0 instead of 5e-300.
    cplx const tiny = detail::phase_of(cplx(3e-300, 4e-300));
    EXPECT_NEAR(tiny.real(), 0.6, 1e-15);
    EXPECT_NEAR(tiny.imag(), 0.8, 1e-15);
    // The reciprocal of the smallest denormal overflows to infinity, so scaling by 1/|x| would not
    // give 1 here.
    EXPECT_EQ(detail::phase_of(std::numeric_limits<double>::denorm_min()), cplx(1, 0));
}

namespace {

// Pages of [p, p + bytes) that are resident, by mincore.
std::size_t resident_pages(void const* p, std::size_t bytes) {
    std::size_t const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // mincore requires a page-aligned start, so the address is rounded down and the length grows
    // by the same amount.
    auto const first = reinterpret_cast<std::uintptr_t>(p) / page * page;
    std::size_t const length = reinterpret_cast<std::uintptr_t>(p) + bytes - first;
    std::vector<unsigned char> flags((length + page - 1) / page);
    // On failure every page counts as resident, so a caller testing an upper bound does not pass
    // by accident.
    if (mincore(reinterpret_cast<void*>(first), length, flags.data()) != 0) return flags.size();
    std::size_t count = 0;
    // Only the lowest bit of each flag tells residency; the others are masked off.
    for (unsigned char f : flags) count += f & 1;
    return count;
}

}  // namespace

TEST(ZeroedAllocation, ElementsStartAtZeroSmallAndLarge) {
    for (std::size_t n : {std::size_t{3}, std::size_t{1000}, std::size_t{1} << 22}) {
        SCOPED_TRACE(n);
        buffer<double> const real(n, detail::default_init_allocator<double>(detail::zeroed));
        buffer<std::complex<double>> const complex(n, detail::default_init_allocator<std::complex<double>>(
                                                          detail::zeroed));
        for (std::size_t i = 0; i < n; i += 997) {
            // Comparing with 0.0 also accepts -0.0, so the sign is tested separately.
            ASSERT_EQ(std::signbit(real[i]), false);
            ASSERT_EQ(real[i], 0.0);
            ASSERT_EQ(complex[i], std::complex<double>(0.0, 0.0));
        }
    }
}

TEST(ZeroedAllocation, AShrunkBufferConstructsItsNewElements) {
    using complex = std::complex<double>;
    buffer<complex> v(64, detail::default_init_allocator<complex>(detail::zeroed));
    std::fill(v.begin(), v.end(), complex(1.0, 2.0));
    // Shrinking keeps the capacity, so slots 8 to 63 still hold the old values when the vector
    // grows again.
    v.resize(8);
    v.resize(64);  // inside the capacity: storage no longer zero
    for (std::size_t i = 8; i < 64; ++i) ASSERT_EQ(v[i], complex(0.0, 0.0)) << i;
}

TEST(ZeroedAllocation, EyeTouchesOnlyTheDiagonalsPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator decides which pages calloc touches";
#endif
    std::size_t const n = 4000;  // rows of 32000 bytes: about one page in eight holds a diagonal element
    tensor<double> const identity = eye<double>(n);
    std::size_t const bytes = n * n * sizeof(double);
    std::size_t const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Measured before the loop below reads the matrix, since reads can bring in pages themselves.
    std::size_t const resident = resident_pages(identity.data.data(), bytes);
    // Each of the n diagonal elements touches at most one page, and 64 more are allowed as slack.
    // With 4096-byte pages the whole matrix covers about 31250, so filling it would exceed the
    // bound clearly.
    EXPECT_LE(resident, n + 64) << "of " << bytes / page;
    for (std::size_t i = 0; i < n; i += 399) {
        EXPECT_EQ(identity.data[i * n + i], 1.0);
        EXPECT_EQ(identity.data[i * n + (i + 1) % n], 0.0);
    }
}
