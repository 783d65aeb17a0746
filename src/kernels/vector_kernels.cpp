// Portable vector kernels and the dispatching dot product, chunked dot product
// and guarded norm. Compiled without fused multiply-add: every product here is
// rounded before it is added.

#include "kernels/vector_kernels.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "kernels/kernel_set.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Sums of squares inside [2^-900, 2^900] take their square root directly.
constexpr double plain_norm_low = 0x1p-900;
// Both bounds stay more than 2^120 away from the limits of normal doubles, so inside them no
// square has overflowed and squares lost to underflow are negligible against the sum.
constexpr double plain_norm_high = 0x1p+900;

// The dot product of one fixed chunk: the set's on float64, the same on every
// path on complex128.
double chunk_dot(kernel_set const& kernels, double const* x, double const* y, std::size_t n) {
    return kernels.dot(x, y, n);
}
// The set is accepted but unused, so chunked_dot can make the same call for both element types.
std::complex<double> chunk_dot(kernel_set const&, std::complex<double> const* x, std::complex<double> const* y,
                               std::size_t n) {
    return complex_dot(x, y, n);
}

// M * sqrt(sum (|x_i|/M)^2), M the largest magnitude (NaN entries skipped by
// the strict comparison), each quotient a true division.
template <class T>
double rescaled_norm(T const* x, std::size_t n) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double const m = modulus(x[i]);
        if (m > largest) largest = m;
    }
    // An all-zero vector ends here, before the loop below would divide 0 by 0.
    if (largest == 0.0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // No quotient of finite input exceeds 1, so the sum is at most about n and cannot
        // overflow. For {3e200, 4e200} the quotients are 0.75 and 1, the sum is 1.5625 and the
        // norm is 4e200 * 1.25 = 5e200.
        double const q = modulus(x[i]) / largest;
        sum = sum + q * q;
    }
    return largest * std::sqrt(sum);
}

// parts views the same data as part_count doubles, while n counts elements of x. For complex input
// part_count is 2n, since |z|^2 is the sum of the squares of its two parts.
template <class T>
double scaled_norm_of(T const* x, double const* parts, std::size_t part_count, std::size_t n) {
    double const squares = kernels_in_force().dot(parts, parts, part_count);
    // A zero, infinite or NaN sum fails this test as well and goes on to the slower path.
    if (squares >= plain_norm_low && squares <= plain_norm_high) return std::sqrt(squares);
    if (n == 0) return 0.0;
    return rescaled_norm(x, n);
}

}  // namespace

template <>
double dot_product<double>(double const* x, double const* y, std::size_t n) {
    // With n = 19, m is 16: s0 takes elements 0 and 8, s7 takes 7 and 15, and elements 16–18 are
    // added to r after the lanes.
    std::size_t const m = n - n % 8;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (std::size_t i = 0; i < m; i += 8) {
        s0 = s0 + x[i] * y[i];
        s1 = s1 + x[i + 1] * y[i + 1];
        s2 = s2 + x[i + 2] * y[i + 2];
        s3 = s3 + x[i + 3] * y[i + 3];
        s4 = s4 + x[i + 4] * y[i + 4];
        s5 = s5 + x[i + 5] * y[i + 5];
        s6 = s6 + x[i + 6] * y[i + 6];
        s7 = s7 + x[i + 7] * y[i + 7];
    }
    // Floating-point addition is not associative, so regrouping these sums could change the last
    // bits of the result.
    double r = 0.0;
    r = r + s0;
    r = r + s1;
    r = r + s2;
    r = r + s3;
    r = r + s4;
    r = r + s5;
    r = r + s6;
    r = r + s7;
    for (std::size_t i = m; i < n; ++i) r = r + x[i] * y[i];
    return r;
}

// A plain call with double pointers picks this overload over the template; the portable version
// has to be named as dot_product<double>.
double dot_product(double const* x, double const* y, std::size_t n) { return kernels_in_force().dot(x, y, n); }

template <class T>
T chunked_dot(T const* x, T const* y, std::size_t n) {
    kernel_set const& kernels = kernels_in_force();
    if (n <= dot_chunk_length) return chunk_dot(kernels, x, y, n);
    // Rounds up: n = 40000 gives 3 chunks of 16384, 16384 and 7232 elements.
    std::size_t const chunks = (n + dot_chunk_length - 1) / dot_chunk_length;
    std::unique_ptr<T[]> const partial(new T[chunks]());
    parallel_for(chunks, dot_chunk_length, [&](std::size_t q) {
        std::size_t const begin = q * dot_chunk_length;
        // Each task writes only its own slot, so the tasks need no lock, and the order in which
        // they finish cannot affect the sum below.
        partial[q] = chunk_dot(kernels, x + begin, y + begin, std::min(n - begin, dot_chunk_length));
    });
    if constexpr (std::is_same_v<T, double>) {
        double r = 0.0;
        for (std::size_t q = 0; q < chunks; ++q) r = r + partial[q];
        return r;
    } else {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t q = 0; q < chunks; ++q) {
            re = re + partial[q].real();
            im = im + partial[q].imag();
        }
        return {re, im};
    }
}

// The template body is visible only in this source file, so every element type used elsewhere
// needs an instantiation here.
template double chunked_dot<double>(double const*, double const*, std::size_t);
template std::complex<double> chunked_dot<std::complex<double>>(std::complex<double> const*,
                                                                std::complex<double> const*, std::size_t);

double scaled_norm(double const* x, std::size_t n) { return scaled_norm_of(x, x, n, n); }

double scaled_norm(std::complex<double> const* x, std::size_t n) {
    // The standard lets an array of std::complex<double> be read as twice as many doubles, real
    // part first.
    return scaled_norm_of(x, reinterpret_cast<double const*>(x), 2 * n, n);
}

void portable_scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

void portable_subtract_complex_products(double* row, double const* coef, double const* B, std::size_t ldb,
                                        std::size_t k, std::size_t n) {
    // The casts come before any indexing, so ldb, k and n step over complex elements, not doubles.
    auto* r = reinterpret_cast<std::complex<double>*>(row);
    auto const* c = reinterpret_cast<std::complex<double> const*>(coef);
    auto const* b = reinterpret_cast<std::complex<double> const*>(B);
    for (std::size_t p = 0; p < k; ++p)
        for (std::size_t j = 0; j < n; ++j) r[j] -= c[p] * b[p * ldb + j];
}

template <>
void subtract_products<double>(double* row, double const* coef, double const* B, std::size_t ldb, std::size_t k,
                               std::size_t n) {
    std::size_t j = 0;
    // Each block of 8 columns runs through all k terms in a local copy and is written back once.
    // Every element still sees its terms in increasing p, so its value does not depend on the
    // block width that handled it.
    for (; j + 8 <= n; j += 8) {
        double r[8];
        std::copy_n(row + j, 8, r);
        for (std::size_t p = 0; p < k; ++p) {
            double const c = coef[p];
            double const* b = B + p * ldb + j;
            for (int l = 0; l < 8; ++l) r[l] = r[l] - c * b[l];
        }
        std::copy_n(r, 8, row + j);
    }
    // Fewer than 8 columns remain, so each width is needed at most once. With n = 13, j is 8 here:
    // width 4 covers columns 8–11, width 2 is skipped because 14 > 13, and width 1 takes column
    // 12.
    for (std::size_t width : {std::size_t{4}, std::size_t{2}, std::size_t{1}}) {
        if (j + width > n) continue;
        double r[4];
        std::copy_n(row + j, width, r);
        for (std::size_t p = 0; p < k; ++p) {
            double const c = coef[p];
            double const* b = B + p * ldb + j;
            for (std::size_t l = 0; l < width; ++l) r[l] = r[l] - c * b[l];
        }
        std::copy_n(r, width, row + j);
        j += width;
    }
}

}  // namespace veldra::detail
