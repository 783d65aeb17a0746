#include "svd/arrow_merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/errors.hpp"
#include "kernels/merge_support.hpp"
#include "kernels/plane_rotation.hpp"
#include "kernels/secular_equation.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Per column of U or V: the row blocks in which it may be non-zero.
constexpr column_mask top_rows = 1;
constexpr column_mask removed_row = 2;
constexpr column_mask bottom_rows = 4;

struct column_marks {
    std::vector<column_mask> u;
    std::vector<column_mask> v;
};

// Column 0 of U lives in the removed row alone; column 0 of V in the top rows,
// and in the bottom rows too when the extra column was rotated into it.
column_marks initial_marks(std::size_t n, std::size_t m, std::size_t k) {
    column_marks marks{std::vector<column_mask>(n, bottom_rows), std::vector<column_mask>(m, bottom_rows)};
    marks.u[0] = removed_row;
    marks.v[0] = n < m ? top_rows | bottom_rows : top_rows;
    for (std::size_t j = 1; j <= k; ++j) marks.u[j] = marks.v[j] = top_rows;
    return marks;
}

void merge_marks(std::vector<column_mask>& marks, std::size_t a, std::size_t b) {
    marks[a] = marks[b] = marks[a] | marks[b];
}

// One pass over the positions 1 .. n-1 in ascending order of d, position 0
// kept first. A negligible weight deflates as it is; a negligible value is
// folded into position 0 by a rotation of V; a value too close to the
// previous kept candidate takes the candidate's weight by a rotation of U and
// V, and the candidate deflates.
deflation deflate(buffer<double>& d, buffer<double>& z, buffer<double>& U, buffer<double>& V, column_marks& marks,
                  std::size_t n, std::size_t m, double tol) {
    auto const negligible = [&](std::size_t e) {
        if (tol >= std::fabs(z[e])) return true;
        if (!(tol >= d[e])) return false;
        auto const [c, s, gamma] = rotation_of(z[0], z[e], std::hypot(z[0], z[e]));
        rotate_columns(V.data(), m, m, 0, e, c, s);
        merge_marks(marks.v, 0, e);
        z[0] = gamma;
        z[e] = 0.0;
        return true;
    };
    auto const join = [&](std::size_t g, std::size_t e) {
        if (!(tol >= d[e] - d[g])) return false;
        auto const [c, s, gamma] = rotation_of(z[e], z[g], std::hypot(z[e], z[g]));
        rotate_columns(V.data(), m, m, e, g, c, s);
        rotate_columns(U.data(), n, n, e, g, c, s);
        merge_marks(marks.v, e, g);
        merge_marks(marks.u, e, g);
        z[e] = gamma;
        z[g] = 0.0;
        return true;
    };
    deflation result;
    result.kept.push_back(0);
    deflate_in_order(ascending_order(d.data(), 1, n), negligible, join, result);
    return result;
}

// The roots sigma_i of 1 + sum_j w_j^2 / (p_j^2 - sigma^2) and, row i of each
// K x K workspace matrix, the differences p_j - sigma_i and p_j + sigma_i,
// formed from the small correction eta off the origin pole rather than from
// sigma_i itself.
struct secular_solution {
    buffer<double> sigma;
    double* minus;
    double* plus;
};

secular_solution solve_roots(buffer<double> const& p, buffer<double> const& w, arrow_workspace& workspace) {
    std::size_t const K = p.size();
    secular_solution s{buffer<double>(K), workspace_of(workspace.minus, K * K), workspace_of(workspace.plus, K * K)};
    parallel_for(K, 8 * K, [&](std::size_t i) {
        // The solver's own differences go into the row of `minus` that is
        // then overwritten with the differences the vectors need.
        double* minus = s.minus + i * K;
        double* plus = s.plus + i * K;
        secular_root const root = solve_secular_root(p.data(), w.data(), K, i, 1.0, secular_form::squared, minus);
        double const o = root.origin;
        double const eta = root.shift / (std::sqrt(o * o + root.shift) + o);
        s.sigma[i] = eta + o;
        for (std::size_t j = 0; j < K; ++j) {
            minus[j] = (p[j] - o) - eta;
            plus[j] = (p[j] + o) + eta;
        }
    });
    return s;
}

// The recomputed weights (Loewner's product formula) from the stored
// differences, with the signs of the given weights.
buffer<double> weights_of_roots(secular_solution const& s, buffer<double> const& p, buffer<double> const& w) {
    std::size_t const K = p.size();
    return recomputed_weights(
        K, w.data(), [&](std::size_t i) { return (-s.minus[i * K + i]) * s.plus[i * K + i]; },
        [&](std::size_t j, std::size_t i) {
            return ((-s.minus[j * K + i]) * s.plus[j * K + i]) / ((p[j] + p[i]) * (p[j] - p[i]));
        });
}

// Normalises the columns of the K x K matrix Y. A column whose norm is not a
// finite positive number comes from a root that is not one: that is reported
// as a failure rather than returned as NaN vectors.
void normalize_columns(double* Y, std::size_t K) {
    buffer<double> const norms = column_norms(Y, K);
    for (double const x : norms)
        if (!(x > 0.0 && x <= std::numeric_limits<double>::max()))
            throw convergence_error("the secular equation did not converge");
    divide_columns(Y, K, norms);
}

// The arrow's unit singular vectors, row = kept position, column = root, in
// the workspace.
struct arrow_vectors {
    double* left;
    double* right;
};

arrow_vectors singular_vectors(secular_solution const& s, buffer<double> const& p, buffer<double> const& zhat,
                               arrow_workspace& workspace) {
    std::size_t const K = p.size();
    arrow_vectors y{workspace_of(workspace.left, K * K), workspace_of(workspace.right, K * K)};
    parallel_for(K, 4 * K, [&](std::size_t a) {
        for (std::size_t j = 0; j < K; ++j) {
            double const v = zhat[a] / (s.minus[j * K + a] * s.plus[j * K + a]);
            y.right[a * K + j] = v;
            y.left[a * K + j] = a == 0 ? -1.0 : v * p[a];
        }
    });
    normalize_columns(y.left, K);
    normalize_columns(y.right, K);
    return y;
}

}  // namespace

void merge_arrow(buffer<double>& d, buffer<double> z, double alpha, double beta, buffer<double>& U, buffer<double>& V,
                 std::size_t n, std::size_t m, std::size_t k, arrow_workspace& workspace) {
    if (n == 0) return;
    double w = std::max(std::fabs(alpha), std::fabs(beta));
    for (std::size_t j = 0; j < n; ++j) w = std::max(w, d[j]);
    if (w == 0.0) return;
    double const tol = 0x1p-49 * w;
    // Position 0 never deflates, so the secular equation always has a root.
    if (std::fabs(z[0]) <= tol) z[0] = tol;

    column_marks marks = initial_marks(n, m, k);
    deflation const split = deflate(d, z, U, V, marks, n, m, tol);
    std::size_t const K = split.kept.size();

    buffer<double> const p = entries_at(d, split.kept);
    buffer<double> const weights = entries_at(z, split.kept);
    secular_solution const roots = solve_roots(p, weights, workspace);
    buffer<double> const zhat = weights_of_roots(roots, p, weights);
    arrow_vectors const y = singular_vectors(roots, p, zhat, workspace);

    row_block const u_blocks[] = {{0, k, top_rows}, {k, 1, removed_row}, {k + 1, n - k - 1, bottom_rows}};
    row_block const v_blocks[] = {{0, k + 1, top_rows}, {k + 1, m - k - 1, bottom_rows}};
    double* const PU = workspace_of(workspace.product_u, n * K);
    double* const PV = workspace_of(workspace.product_v, m * K);
    masked_block_product(U.data(), n, n, y.left, split.kept, marks.u, u_blocks, PU, workspace.blocks);
    masked_block_product(V.data(), m, m, y.right, split.kept, marks.v, v_blocks, PV, workspace.blocks);

    // The merged values ascending; the kept positions take the products'
    // columns, the deflated ones their old columns.
    std::vector<std::size_t> const order = merged_ascending(d, roots.sigma.data(), K, split.deflated);
    reorder_merged_columns(U.data(), n, n, n, PU, K, order, split.deflated, workspace.deflated_columns);
    reorder_merged_columns(V.data(), m, m, n, PV, K, order, split.deflated, workspace.deflated_columns);
}

}  // namespace veldra::detail
