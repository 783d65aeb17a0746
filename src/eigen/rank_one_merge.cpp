#include "eigen/rank_one_merge.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/merge_support.hpp"
#include "kernels/plane_rotation.hpp"
#include "kernels/secular_equation.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Column bits: 1 when a column may be non-zero in the top half's rows, 2 in
// the bottom half's.
constexpr column_mask top_half = 1;
constexpr column_mask bottom_half = 2;

// One pass over the columns in ascending order of d: a negligible weight
// deflates its column; two neighbouring poles too close to keep apart are
// joined by a rotation that leaves the lower one without weight.
deflation deflate(buffer<double>& d, buffer<double>& z, double rho2, double* S, std::size_t ld, std::size_t n,
                  std::vector<column_mask>& masks) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max({largest, std::fabs(d[i]), std::fabs(z[i])});
    double const tol = 0x1p-49 * largest;

    auto const negligible = [&](std::size_t e) { return tol >= rho2 * std::fabs(z[e]); };
    auto const join = [&](std::size_t g, std::size_t e) {
        // Turns columns g and e of the window so that the weight of g moves onto e.
        auto const [c, s, gamma] = rotation_of(z[e], -z[g], std::hypot(z[e], z[g]));
        if (!(tol >= std::fabs((d[e] - d[g]) * c * s))) return false;
        z[e] = gamma;
        z[g] = 0.0;
        rotate_columns(S, ld, n, g, e, c, s);
        masks[g] = masks[e] = masks[g] | masks[e];
        double const dg = d[g], de = d[e];
        d[e] = dg * (s * s) + de * (c * c);
        d[g] = dg * (c * c) + de * (s * s);
        return true;
    };
    deflation result;
    deflate_in_order(ascending_order(d.data(), 0, n), negligible, join, result);
    return result;
}

// The secular problem of the kept columns: ascending poles, unit weights and
// the weight rho of the normalised correction.
struct secular_problem {
    buffer<double> poles, weights;
    double rho;
};

secular_problem kept_problem(buffer<double> const& d, buffer<double> const& z, double rho2,
                             std::vector<std::size_t> const& kept) {
    secular_problem p{entries_at(d, kept), entries_at(z, kept), 0.0};
    double squares = 0.0;
    for (double const w : p.weights) squares += w * w;
    double const nu = std::sqrt(squares);
    for (double& w : p.weights) w /= nu;
    p.rho = rho2 * nu * nu;
    return p;
}

// Root i into roots[i], its differences p_j - lambda_i into row i of `secular`.
buffer<double> solve_roots(secular_problem const& p, double* secular) {
    std::size_t const K = p.poles.size();
    buffer<double> roots(K);
    parallel_for(K, 8 * K, [&](std::size_t i) {
        secular_root const root = solve_secular_root(p.poles.data(), p.weights.data(), K, i, p.rho,
                                                     secular_form::linear, secular + i * K);
        roots[i] = root.shift + root.origin;
    });
    return roots;
}

// The recomputed weights from the stored differences alone: q_i is the
// negated product of lambda_i's distances to the poles over the poles'
// distances to p_i.
buffer<double> weights_of_roots(secular_problem const& p, double const* secular) {
    std::size_t const K = p.poles.size();
    return recomputed_weights(
        K, p.weights.data(), [&](std::size_t i) { return -secular[i * K + i]; },
        [&](std::size_t j, std::size_t i) { return secular[j * K + i] / (p.poles[i] - p.poles[j]); });
}

// Overwrites the differences with M[r][c] = zhat_r / (p_r - lambda_c), in
// 32 x 32 tiles on and above the diagonal, each tile also writing its mirror.
void write_secular_vectors(double* secular, buffer<double> const& zhat) {
    std::size_t const K = zhat.size();
    std::size_t const tiles = blocks_of(K, 32);
    parallel_for(tiles * tiles, 1024, [&](std::size_t t) {
        std::size_t const row_tile = t / tiles, col_tile = t % tiles;
        if (col_tile < row_tile) return;
        for (std::size_t r = 32 * row_tile; r < std::min(K, 32 * row_tile + 32); ++r)
            for (std::size_t c = std::max(r, 32 * col_tile); c < std::min(K, 32 * col_tile + 32); ++c) {
                double const pr_minus_lc = secular[c * K + r];
                double const pc_minus_lr = secular[r * K + c];
                secular[r * K + c] = zhat[r] / pr_minus_lc;
                secular[c * K + r] = zhat[c] / pc_minus_lr;
            }
    });
}

}  // namespace

void merge_rank_one(buffer<double>& d, buffer<double> z, double rho, double* S, std::size_t ld, std::size_t n,
                    std::size_t k, merge_workspace& workspace) {
    std::vector<column_mask> masks(n, bottom_half);
    std::fill_n(masks.begin(), std::min(k, n), top_half);

    // Each half's row of an orthogonal matrix has unit length: scaled by
    // 1/sqrt(2), z has unit length and 2 rho z z^T is the same correction.
    for (double& x : z) x /= 1.4142135623730951;
    double const rho2 = 2.0 * rho;

    deflation const split = deflate(d, z, rho2, S, ld, n, masks);
    std::size_t const K = split.kept.size();
    buffer<double> roots;
    double* product = nullptr;
    if (K > 0) {
        secular_problem const problem = kept_problem(d, z, rho2, split.kept);
        double* const secular = workspace_of(workspace.secular, K * K);
        roots = solve_roots(problem, secular);
        buffer<double> const zhat = weights_of_roots(problem, secular);
        write_secular_vectors(secular, zhat);
        divide_columns(secular, K, column_norms(secular, K));
        product = workspace_of(workspace.product, n * K);
        row_block const halves[] = {{0, k, top_half}, {k, n - k, bottom_half}};
        masked_block_product(S, ld, n, secular, split.kept, masks, halves, product, workspace.blocks);
    }
    std::vector<std::size_t> const order = merged_ascending(d, roots.data(), K, split.deflated);
    reorder_merged_columns(S, ld, n, n, product, K, order, split.deflated, workspace.deflated_columns);
}

}  // namespace veldra::detail
