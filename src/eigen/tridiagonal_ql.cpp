#include "eigen/tridiagonal_ql.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "kernels/plane_rotation.hpp"

namespace veldra::detail {

namespace {

// One shifted step on the block l..m: the shift from the leading 2 x 2, then
// the sweep of rotations from the bottom of the block upward. Adds the shift
// to f and records the rotations in ops when record is set.
//
// When e[l] is so small against the gap d[l+1] - d[l] that the shift's ratio
// p + r overflows (|e[l]| below about 2^-1024 of the gap, possible once the
// running threshold has underflowed to zero), e[l] moves the eigenvalues and
// vectors by far less than a rounding error: it is set to zero instead of
// taking a step that would turn it into inf and NaN.
void shifted_step(double* d, double* e, std::size_t n, std::size_t l, std::size_t m, bool record,
                  std::vector<row_operation>& ops, double& f) {
    double g = d[l];
    double p = (d[l + 1] - g) / (e[l] + e[l]);
    double r = rotation_length(p, 1.0);
    if (p < 0.0) r = -r;
    if (!std::isfinite(p + r)) {
        e[l] = 0.0;
        return;
    }
    d[l] = e[l] / (p + r);
    d[l + 1] = (p + r) * e[l];
    double const dl1 = d[l + 1];
    double h = g - d[l];
    for (std::size_t i = l + 2; i < n; ++i) d[i] = d[i] - h;
    f = f + h;

    p = d[m];
    double c = 1.0, c2 = 1.0, c3 = 1.0;
    double const el1 = e[l + 1];
    double s = 0.0, s2 = 0.0;
    for (std::size_t i = m; i-- > l;) {
        c3 = c2;
        c2 = c;
        s2 = s;
        g = c * e[i];
        h = c * p;
        r = rotation_length(p, e[i]);
        e[i + 1] = r * s;
        plane_rotation const q = rotation_of(p, e[i], r);
        s = q.s;
        c = q.c;
        d[i + 1] = (g * c + d[i] * s) * s + h;
        p = d[i] * c - g * s;
        if (record) ops.push_back({row_operation_kind::rotation, i, i + 1, c, -s});
    }
    p = ((((-s) * s2) * c3) * el1) * e[l] / dl1;
    e[l] = s * p;
    d[l] = c * p;
}

}  // namespace

template <class T>
void tridiagonal_ql(buffer<double>& d_vector, buffer<double>& e_vector, buffer<T>& z, std::size_t n,
                    std::size_t max_steps) {
    double* const d = d_vector.data();
    double* const e = e_vector.data();
    bool const record = !z.empty();
    std::vector<row_operation> ops;
    double f = 0.0;
    double tst = 0.0;
    std::size_t steps = 0;
    for (std::size_t l = 0; l < n; ++l) {
        // One threshold per position, relative to the largest |d| + |e| so far.
        tst = std::max(tst, std::fabs(d[l]) + std::fabs(e[l]));
        double const eps = 0x1p-52 * tst;
        if (std::fabs(e[l]) > eps) {
            std::size_t m = l + 1;
            while (m + 1 < n && std::fabs(e[m]) > eps) ++m;
            while (std::fabs(e[l]) > eps) {
                if (steps == max_steps)
                    throw convergence_error("symmetric eigendecomposition: QL did not converge within its steps");
                ++steps;
                shifted_step(d, e, n, l, m, record, ops, f);
            }
        }
        d[l] = d[l] + f;
        e[l] = 0.0;
    }
    if (record) apply_row_operations<T>(z, n, ops);
}

template void tridiagonal_ql<double>(buffer<double>&, buffer<double>&, buffer<double>&, std::size_t, std::size_t);
template void tridiagonal_ql<std::complex<double>>(buffer<double>&, buffer<double>&, buffer<std::complex<double>>&,
                                                   std::size_t, std::size_t);

}  // namespace veldra::detail
