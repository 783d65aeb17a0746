#include "svd/one_sided_jacobi.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "kernels/plane_rotation.hpp"
#include "kernels/transpose.hpp"

namespace veldra::detail {

namespace {

// The working copy has n times its largest entry modulus below 2^511, so no
// column's sum of squares reaches 2^1022. A column whose sum of squares there
// is below 2^-1000 is negligible: more than 2^1009 / n times shorter than the
// largest entry. Above it, the products of two columns' entries lose less to
// underflow than a 2^-22 part of the rounding the pair test allows for.
constexpr int working_sum_exponent = 511;
constexpr double negligible_squared_norm = 0x1p-1000;

// Column j of the working matrices is stored as row j: square transposes,
// without conjugation.
template <class T>
void transpose_square(buffer<T>& a, std::size_t n) {
    buffer<T> t(n * n);
    transpose_into(a.data(), n, n, n, t.data(), n);
    a = std::move(t);
}

double times_power_of_two(double x, int exponent) { return std::ldexp(x, exponent); }
complex times_power_of_two(complex const& z, int exponent) {
    return {std::ldexp(z.real(), exponent), std::ldexp(z.imag(), exponent)};
}

template <class T>
double largest_modulus(buffer<T> const& a) {
    double largest = 0.0;
    for (T const& x : a) largest = std::max(largest, modulus(x));
    return largest;
}

// The power of two that brings n times the largest entry modulus into
// [2^510, 2^511).
int working_exponent(double largest, std::size_t n) {
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest < 2^exponent
    return working_sum_exponent - exponent - static_cast<int>(std::bit_width(n - 1));
}

template <class T>
void scale_by_power_of_two(buffer<T>& a, int exponent) {
    for (T& x : a) x = times_power_of_two(x, exponent);
}

// The unit factor that makes phase * gamma = |gamma| real. A subnormal
// |gamma| keeps too few digits for the quotient to be a unit, so complex128
// divides gamma raised into the normal range by its own modulus.
double phase_to_real(double gamma, double g) { return gamma / g; }
complex phase_to_real(complex const& gamma, double g) {
    if (g < std::numeric_limits<double>::min()) {
        complex const raised = times_power_of_two(gamma, 600);
        return std::conj(raised) / complex(std::abs(raised), 0.0);
    }
    return std::conj(gamma) / complex(g, 0.0);
}

// The tangent t of the rotation, the smaller root of t^2 + 2 zeta t - 1 = 0
// with zeta = (beta - alpha) / (2 g). sqrt(zeta^2 + 1) is guarded: for columns
// of very different lengths zeta^2 overflows, and the plain formula would give
// t = 0, a rotation that changes nothing while the pair keeps asking for one.
// When zeta itself overflows, t is its limit 1 / (2 zeta).
double rotation_tangent(double alpha, double beta, double g) {
    double const zeta = (beta - alpha) / (2.0 * g);
    if (std::isinf(zeta)) return g / (beta - alpha);
    return (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + rotation_length(zeta, 1.0));
}

// The pair's columns x_p, x_q become c x_p - s u and c u + s x_p, u = phi x_q.
void rotate_pair(double* xp, double* xq, std::size_t n, double c, double s, double phi) {
    for (std::size_t r = 0; r < n; ++r) {
        double const u = xq[r] * phi;
        double const p = xp[r];
        xp[r] = c * p - s * u;
        xq[r] = u * c + p * s;
    }
}

void rotate_pair(complex* xp, complex* xq, std::size_t n, double c, double s, complex const& phi) {
    complex const cc(c, 0.0);
    complex const sc(s, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        complex const u = complex_product(phi, xq[r]);
        complex const p = xp[r];
        xp[r] = complex_product(cc, p) - complex_product(sc, u);
        xq[r] = complex_product(cc, u) + complex_product(sc, p);
    }
}

// Orthogonalises columns p and q of A (stored as rows) when neither is
// negligible and their product exceeds `tolerance` times their lengths,
// rotating the same columns of V; returns whether it rotated.
template <class T>
bool orthogonalise_pair(T* a, T* v, std::size_t n, std::size_t p, std::size_t q, double tolerance) {
    T* const ap = a + p * n;
    T* const aq = a + q * n;
    double alpha = 0.0;
    double beta = 0.0;
    T gamma = T(0);
    for (std::size_t r = 0; r < n; ++r) {
        alpha += squared_modulus(ap[r]);
        beta += squared_modulus(aq[r]);
        gamma += product(conjugate(ap[r]), aq[r]);
    }
    if (alpha < negligible_squared_norm || beta < negligible_squared_norm) return false;
    double const g = modulus(gamma);
    if (g <= (std::sqrt(alpha) * tolerance) * std::sqrt(beta)) return false;
    double const t = rotation_tangent(alpha, beta, g);
    double const c = 1.0 / std::sqrt(t * t + 1.0);
    double const s = t * c;
    auto const phi = phase_to_real(gamma, g);
    rotate_pair(ap, aq, n, c, s, phi);
    rotate_pair(v + p * n, v + q * n, n, c, s, phi);
    return true;
}

}  // namespace

template <class T>
double one_sided_jacobi(buffer<T>& A, buffer<T>& V, std::size_t n, std::size_t limit) {
    if (n < 2) return 0.0;
    double const largest = largest_modulus(A);
    if (largest == 0.0) return 0.0;
    int const exponent = working_exponent(largest, n);
    scale_by_power_of_two(A, exponent);
    double const tolerance = static_cast<double>(n + 2) * 0x1p-53;
    transpose_square(A, n);
    transpose_square(V, n);
    for (std::size_t sweep = 1;; ++sweep) {
        bool rotated = false;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q)
                rotated |= orthogonalise_pair(A.data(), V.data(), n, p, q, tolerance);
        if (!rotated) break;
        if (sweep >= limit) throw convergence_error("SVD: one-sided Jacobi did not converge within its sweeps");
    }
    transpose_square(A, n);
    transpose_square(V, n);
    scale_by_power_of_two(A, -exponent);
    // A negligible column has a working norm below 2^-500; twice that bound,
    // in A's own units, covers the rounding of any norm taken of it.
    return std::ldexp(1.0, -499 - exponent);
}

template double one_sided_jacobi<double>(buffer<double>&, buffer<double>&, std::size_t, std::size_t);
template double one_sided_jacobi<complex>(buffer<complex>&, buffer<complex>&, std::size_t, std::size_t);

}  // namespace veldra::detail
