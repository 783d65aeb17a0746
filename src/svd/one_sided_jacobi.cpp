#include "svd/one_sided_jacobi.hpp"

#include <cmath>
#include <utility>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "kernels/plane_rotation.hpp"
#include "kernels/transpose.hpp"

namespace veldra::detail {

namespace {

// Column j of the working matrices is stored as row j: square transposes,
// without conjugation.
template <class T>
void transpose_square(buffer<T>& a, std::size_t n) {
    buffer<T> t(n * n);
    transpose_into(a.data(), n, n, n, t.data(), n);
    a = std::move(t);
}

// The unit factor that makes phase * gamma = |gamma| real.
double phase_to_real(double gamma, double g) { return gamma / g; }
complex phase_to_real(complex const& gamma, double g) { return std::conj(gamma) / complex(g, 0.0); }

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

// Orthogonalises columns p and q of A (stored as rows) when they are not
// orthogonal yet, rotating the same columns of V; returns whether it rotated.
template <class T>
bool orthogonalise_pair(T* a, T* v, std::size_t n, std::size_t p, std::size_t q) {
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
    double const g = modulus(gamma);
    if (g <= (std::sqrt(alpha) * 0x1p-52) * std::sqrt(beta)) return false;
    double const zeta = (beta - alpha) / (2.0 * g);
    // sqrt(zeta^2 + 1), guarded: for columns of very different lengths zeta^2
    // overflows, and the plain formula would give t = 0, a rotation that
    // changes nothing while the pair keeps asking for one.
    double const t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + rotation_length(zeta, 1.0));
    double const c = 1.0 / std::sqrt(t * t + 1.0);
    double const s = t * c;
    auto const phi = phase_to_real(gamma, g);
    rotate_pair(ap, aq, n, c, s, phi);
    rotate_pair(v + p * n, v + q * n, n, c, s, phi);
    return true;
}

}  // namespace

template <class T>
void one_sided_jacobi(buffer<T>& A, buffer<T>& V, std::size_t n, std::size_t limit) {
    if (n < 2) return;
    transpose_square(A, n);
    transpose_square(V, n);
    for (std::size_t sweep = 1;; ++sweep) {
        bool rotated = false;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) rotated |= orthogonalise_pair(A.data(), V.data(), n, p, q);
        if (!rotated) break;
        if (sweep >= limit) throw convergence_error("SVD: one-sided Jacobi did not converge within its sweeps");
    }
    transpose_square(A, n);
    transpose_square(V, n);
}

template void one_sided_jacobi<double>(buffer<double>&, buffer<double>&, std::size_t, std::size_t);
template void one_sided_jacobi<complex>(buffer<complex>&, buffer<complex>&, std::size_t, std::size_t);

}  // namespace veldra::detail
