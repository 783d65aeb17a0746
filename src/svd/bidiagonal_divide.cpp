/*
 * Solves a bidiagonal singular value problem by recursion: divide scales a block, then either
 * hands a small one to the QR iteration through solve_leaf or lets split_and_merge cut out one
 * row, call divide on both remaining parts and rejoin the results. Inside the recursion values run
 * ascending and vectors are columns; the template entry at the end reverses that order, turns the
 * columns into rows and multiplies them into the caller's bases. One arrow_workspace is passed by
 * reference down the whole recursion, which relies on the two parts of a split being solved one
 * after the other.
 */
#include "svd/bidiagonal_divide.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/gemm.hpp"
#include "kernels/iteration_budget.hpp"
#include "kernels/merge_support.hpp"
#include "kernels/plane_rotation.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/arrow_merge.hpp"
#include "svd/bidiagonal_qr.hpp"

namespace veldra::detail {

namespace {

buffer<double> identity(std::size_t n) {
    buffer<double> q(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    return q;
}

// A leaf: the extra column (sqre = 1) is chased away by rotations from the
// right, accumulated in V; the square rest goes to the QR iteration, whose
// descending row-form vectors become ascending columns.
void solve_leaf(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
                buffer<double>& U, buffer<double>& V) {
    std::size_t const m = n + sqre;
    buffer<double> dd(d, d + n);
    // The QR iteration expects the last entry of ee to be zero; with sqre = 1 the real e[n - 1]
    // lies in the extra column and is carried separately in v.
    buffer<double> ee(n, 0.0);
    for (std::size_t j = 0; j + 1 < n; ++j) ee[j] = e[j];
    if (sqre == 1) {
        double v = e[n - 1];
        // Bottom row first: rotating columns j and n folds v into dd[j], but column j also holds
        // ee[j - 1] of the row above, and part of that spills into column n as the next v. With c
        // = 0.6, s = 0.8 and h = 10, ee[j - 1] becomes 6 and v becomes -8.
        for (std::size_t j = n; j-- > 0;) {
            auto const [c, s, r] = rotation_of(dd[j], v, std::hypot(dd[j], v));
            dd[j] = r;
            rotate_columns(V.data(), m, m, j, n, c, s);
            if (j > 0) {
                double const h = ee[j - 1];
                ee[j - 1] = c * h;
                v = -s * h;
            }
        }
    }
    buffer<double> u_leaf = identity(n);
    buffer<double> v_leaf = identity(n);
    bidiagonal_qr<double>(dd, ee, u_leaf, v_leaf, n, shifted_iteration_budget(n));
    // G keeps the rotations while V is overwritten. Column n of V is not written below, so with
    // sqre = 1 it stays the null direction.
    buffer<double> const G = V;
    for (std::size_t o = 0; o < n; ++o) {
        std::size_t const src = n - 1 - o;
        values[o] = dd[src];
        for (std::size_t c = 0; c < n; ++c) U[c * n + o] = u_leaf[src * n + c];
        for (std::size_t r = 0; r < m; ++r) {
            double sum = 0.0;
            for (std::size_t c = 0; c < n; ++c) sum += G[r * m + c] * v_leaf[src * n + c];
            V[r * m + o] = sum;
        }
    }
}

// Splits at the middle row k, solves the two parts and joins them: the parts'
// values and vectors are laid out around the removed row as an arrow (position
// 0 the removed row in U and the parts' combined null direction in V) and
// merged.
void divide(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
            buffer<double>& U, buffer<double>& V, arrow_workspace& workspace);

// Row k has just two entries, alpha in column k and beta in column k + 1, so without it the matrix
// falls into two independent blocks. The upper one needs its extra column because e[k - 1] sits in
// column k. For n = 33 and sqre = 0, k = 16 and the blocks are 16 x 17 and 16 x 16.
void split_and_merge(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
                     buffer<double>& U, buffer<double>& V, arrow_workspace& workspace) {
    std::size_t const m = n + sqre;
    std::size_t const k = n / 2;
    double const alpha = d[k];
    double const beta = e[k];
    std::size_t const nb = n - k - 1;
    std::size_t const mb = nb + sqre;

    buffer<double> vals_a, u_a, v_a, vals_b, u_b, v_b;
    divide(d, e, k, 1, vals_a, u_a, v_a, workspace);
    divide(d + k + 1, e + k + 1, nb, sqre, vals_b, u_b, v_b, workspace);
    std::size_t const ka = k + 1;  // columns of the upper part

    buffer<double> dd(n, 0.0);
    // z is row k written in the parts' right singular bases: alpha scales the last row of v_a,
    // beta the first row of v_b.
    buffer<double> z(n, 0.0);
    // U arrives zeroed from divide, so only this entry and the two diagonal blocks need writing.
    U[k * n] = 1.0;
    for (std::size_t i = 0; i < k; ++i) {
        dd[i + 1] = vals_a[i];
        z[i + 1] = alpha * v_a[k * ka + i];
        for (std::size_t r = 0; r < k; ++r) U[r * n + i + 1] = u_a[r * k + i];
    }
    for (std::size_t i = 0; i < nb; ++i) {
        dd[k + 1 + i] = vals_b[i];
        z[k + 1 + i] = beta * v_b[i];
        for (std::size_t r = 0; r < nb; ++r) U[(k + 1 + r) * n + k + 1 + i] = u_b[r * nb + i];
    }
    V.assign(m * m, 0.0);
    for (std::size_t r = 0; r <= k; ++r) {
        V[r * m] = v_a[r * ka + k];
        for (std::size_t c = 0; c < k; ++c) V[r * m + 1 + c] = v_a[r * ka + c];
    }
    z[0] = alpha * v_a[k * ka + k];
    for (std::size_t r = 0; r < mb; ++r)
        for (std::size_t c = 0; c < nb; ++c) V[(k + 1 + r) * m + k + 1 + c] = v_b[r * mb + c];
    if (sqre == 1) {
        // The lower part's null direction joins the upper part's in position 0.
        for (std::size_t r = 0; r < mb; ++r) V[(k + 1 + r) * m + n] = v_b[r * mb + nb];
        double const t = beta * v_b[nb];
        // Row k meets both null directions, z[0] in column 0 and t in column n. The rotation
        // gathers them in column 0 and leaves column n orthogonal to row k, hence in the null
        // space of the whole block; 0.3 and 0.4 combine to 0.5.
        auto const [c, s, r0] = rotation_of(z[0], t, std::hypot(z[0], t));
        rotate_columns(V.data(), m, m, 0, n, c, s);
        z[0] = r0;
    }
    // dd goes in as a zero followed by two ascending runs of k and nb values.
    merge_arrow(dd, std::move(z), alpha, beta, U, V, n, m, k, workspace);
    values = std::move(dd);
}

// One block of the recursion, all merges sharing the solve's workspace.
void divide(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
            buffer<double>& U, buffer<double>& V, arrow_workspace& workspace) {
    std::size_t const e_count = n + sqre > 0 ? n + sqre - 1 : 0;
    int const p = exponent_of_largest(d, n, e, e_count);
    // A largest entry of 12 = 0.75 * 2^4 gives p = 4; the inner call then sees 0.75, finds p = 0
    // and does the work. Scaling leaves the vectors unchanged, so only the values are scaled back.
    if (p != 0) {
        buffer<double> ds(n), es(n, 0.0);
        scale_by_power_of_two(d, n, -p, ds.data());
        scale_by_power_of_two(e, e_count, -p, es.data());
        divide(ds.data(), es.data(), n, sqre, values, U, V, workspace);
        scale_by_power_of_two(values.data(), n, p, values.data());
        return;
    }
    // solve_leaf accumulates its rotations into V and therefore needs the identity here.
    values.assign(n, 0.0);
    U.assign(n * n, 0.0);
    V = identity(n + sqre);
    if (n <= divide_leaf_rows)
        solve_leaf(d, e, n, sqre, values, U, V);
    else
        split_and_merge(d, e, n, sqre, values, U, V, workspace);
}

}  // namespace

void bidiagonal_divide(double const* d, double const* e, std::size_t n, std::size_t sqre, buffer<double>& values,
                       buffer<double>& U, buffer<double>& V) {
    arrow_workspace workspace;
    divide(d, e, n, sqre, values, U, V, workspace);
}

void multiply_real_left(buffer<double> const& Q, buffer<double>& X, std::size_t n) {
    buffer<double> Y(n * n);
    parallel_zero(Y.data(), Y.size());
    gemm<double>(n, n, n, Q.data(), n, X.data(), n, Y.data(), n);
    X = std::move(Y);
}

void multiply_real_left(buffer<double> const& Q, buffer<std::complex<double>>& X, std::size_t n) {
    std::size_t const count = n * n;
    buffer<double> re(count), im(count);
    for (std::size_t i = 0; i < count; ++i) {
        re[i] = X[i].real();
        im[i] = X[i].imag();
    }
    // Q is real, so the parts never mix: a factor 2 takes 3 + 4i to 6 + 8i.
    multiply_real_left(Q, re, n);
    multiply_real_left(Q, im, n);
    for (std::size_t i = 0; i < count; ++i) X[i] = {re[i], im[i]};
}

// With B = ub S vb^T, the new row-form bases are ub^T U and vb^T V. Results of the solve stay in
// local buffers until it returns, so a convergence_error leaves d, U and V as they came in.
template <class T>
void bidiagonal_divide_and_conquer(buffer<double>& d, buffer<double> const& e, buffer<T>& U, buffer<T>& V,
                                   std::size_t n) {
    if (n == 0) return;
    buffer<double> values, ub, vb;
    bidiagonal_divide(d.data(), e.data(), n, 0, values, ub, vb);
    // Row o of the transforms is the pair of the o-th largest value.
    buffer<double> qu(n * n), qv(n * n);
    for (std::size_t o = 0; o < n; ++o) {
        std::size_t const src = n - 1 - o;
        d[o] = values[src];
        for (std::size_t c = 0; c < n; ++c) {
            qu[o * n + c] = ub[c * n + src];
            qv[o * n + c] = vb[c * n + src];
        }
    }
    multiply_real_left(qu, U, n);
    multiply_real_left(qv, V, n);
}

// The template body is visible only in this source, so another element type needs its own
// instantiation here to link.
template void bidiagonal_divide_and_conquer<double>(buffer<double>&, buffer<double> const&, buffer<double>&,
                                                    buffer<double>&, std::size_t);
template void bidiagonal_divide_and_conquer<std::complex<double>>(buffer<double>&, buffer<double> const&,
                                                                  buffer<std::complex<double>>&,
                                                                  buffer<std::complex<double>>&, std::size_t);

}  // namespace veldra::detail
