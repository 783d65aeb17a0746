/*
 * Diagonalises a scaled symmetric copy of the input by plane rotations. cyclic_jacobi fills the
 * working matrix and an identity, then alternates the off-diagonal norm test with whole sweeps.
 * Each rotation changes both buffers together, so row j of the accumulated matrix keeps belonging
 * to diagonal entry j.
 */
#include "eigen/cyclic_jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors.hpp"

namespace veldra::detail {

namespace {

constexpr int jacobi_sweep_limit = 60;

// The working matrix is kept exactly symmetric (every update writes both
// mirror entries), so a column is read as the matching row, contiguously.
// The rotations are accumulated as rows (row j is column j of V).
struct jacobi_state {
    std::size_t n;
    buffer<double> a;
    buffer<double> vt;
};

double off_diagonal_norm(jacobi_state const& s) {
    double sum = 0.0;
    for (std::size_t p = 0; p < s.n; ++p)
        for (std::size_t q = p + 1; q < s.n; ++q) sum += s.a[p * s.n + q] * s.a[p * s.n + q];
    return std::sqrt(sum + sum);
}

// The rotation of the plane (p, q) that zeroes A[p][q] = x, x != 0.
void rotate(jacobi_state& s, std::size_t p, std::size_t q, double x) {
    std::size_t const n = s.n;
    double* const A = s.a.data();
    double const app = A[p * n + p], aqq = A[q * n + q];
    double const theta = (aqq - app) / (x + x);
    double const g = theta >= 0.0 ? 1.0 : -1.0;
    // The smaller root of t² + 2·theta·t - 1 = 0, so |t| <= 1 and the angle stays within 45
    // degrees. With app = aqq = 2 and x = 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
    double const t = g / (std::sqrt(theta * theta + 1.0) + std::fabs(theta));
    double const c = 1.0 / std::sqrt(t * t + 1.0);
    double const sn = t * c;
    double const w = x * ((sn + sn) * c);
    A[p * n + p] = (app * (c * c) - w) + aqq * (sn * sn);
    A[q * n + q] = (app * (sn * sn) + w) + aqq * (c * c);
    // Stored as exact zeros, not computed, so no rounding residue remains in the pair.
    A[p * n + q] = 0.0;
    A[q * n + p] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k == p || k == q) continue;
        // Both old values are read before either is overwritten, as each new one needs both.
        double const y = A[p * n + k], z = A[q * n + k];
        double const new_p = c * y - sn * z;
        double const new_q = y * sn + z * c;
        A[p * n + k] = A[k * n + p] = new_p;
        A[q * n + k] = A[k * n + q] = new_q;
    }
    double* const vp = s.vt.data() + p * n;
    double* const vq = s.vt.data() + q * n;
    for (std::size_t l = 0; l < n; ++l) {
        double const y = vp[l], z = vq[l];
        vp[l] = c * y - sn * z;
        vq[l] = z * c + y * sn;
    }
}

void sweep(jacobi_state& s) {
    for (std::size_t p = 0; p + 1 < s.n; ++p)
        for (std::size_t q = p + 1; q < s.n; ++q) {
            double const x = s.a[p * s.n + q];
            if (x != 0.0) rotate(s, p, q, x);
        }
}

}  // namespace

jacobi_eigenpairs cyclic_jacobi(matrix<double> const& a, double h) {
    std::size_t const n = a.rows;
    jacobi_state s{n, buffer<double>(n * n), buffer<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) s.vt[i * n + i] = 1.0;
    double sigma = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // The max/min indices read the lower triangle for both mirror entries: (0, 2) and (2,
            // 0) both take a[2n + 0].
            double const x = a.data[std::max(i, j) * n + std::min(i, j)] / h;
            s.a[i * n + j] = x;
            sigma += x * x;
        }
    double const tolerance = std::sqrt(sigma) * 1e-12;

    if (n > 1) {
        // One more than the limit because the decrement comes before the test: 60 sweeps run, and
        // the error is thrown only if the norm is still too large after the last.
        int sweeps_left = jacobi_sweep_limit + 1;
        while (off_diagonal_norm(s) > tolerance) {
            if (--sweeps_left == 0)
                throw convergence_error("symmetric eigendecomposition: Jacobi did not converge within its sweeps");
            sweep(s);
        }
    }

    jacobi_eigenpairs result{buffer<double>(n), std::move(s.vt)};
    // Only the eigenvalues are scaled back; dividing a matrix by h leaves its eigenvectors
    // unchanged.
    for (std::size_t i = 0; i < n; ++i) result.values[i] = s.a[i * n + i] * h;
    return result;
}

}  // namespace veldra::detail
