#include "eigen/rank_one_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kernels/secular_equation.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Per column of the window: bit 1 when it may be non-zero in the top half's
// rows, bit 2 in the bottom half's.
using column_type = std::uint32_t;

struct deflation {
    std::vector<std::size_t> kept;      // columns that enter the secular equation, poles ascending
    std::vector<std::size_t> deflated;  // columns that keep their value and vector
};

std::vector<std::size_t> ascending_indices(double const* values, std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    return order;
}

// Turns columns g and e of the window so that the weight of g moves onto e.
void rotate_columns(double* S, std::size_t ld, std::size_t n, std::size_t g, std::size_t e, double c, double s) {
    for (std::size_t r = 0; r < n; ++r) {
        double* row = S + r * ld;
        double const x = row[g], y = row[e];
        row[g] = c * x + s * y;
        row[e] = c * y - s * x;
    }
}

// One pass over the columns in ascending order of d: a negligible weight
// deflates its column; two neighbouring poles too close to keep apart are
// joined by a rotation that leaves the lower one without weight.
deflation deflate(buffer<double>& d, buffer<double>& z, double rho2, double* S, std::size_t ld, std::size_t n,
                  std::vector<column_type>& types) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max({largest, std::fabs(d[i]), std::fabs(z[i])});
    double const tol = 0x1p-49 * largest;

    deflation result;
    bool has_candidate = false;
    std::size_t g = 0;
    for (std::size_t e : ascending_indices(d.data(), n)) {
        if (tol >= rho2 * std::fabs(z[e])) {
            result.deflated.push_back(e);
            continue;
        }
        if (has_candidate) {
            double const gamma = std::hypot(z[e], z[g]);
            double const c = z[e] / gamma;
            double const s = -z[g] / gamma;
            if (tol >= std::fabs((d[e] - d[g]) * c * s)) {
                z[e] = gamma;
                z[g] = 0.0;
                rotate_columns(S, ld, n, g, e, c, s);
                types[g] = types[e] = types[g] | types[e];
                double const dg = d[g], de = d[e];
                d[e] = dg * (s * s) + de * (c * c);
                d[g] = dg * (c * c) + de * (s * s);
                result.deflated.push_back(g);
            } else {
                result.kept.push_back(g);
            }
        }
        has_candidate = true;
        g = e;
    }
    if (has_candidate) result.kept.push_back(g);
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
    std::size_t const K = kept.size();
    secular_problem p{buffer<double>(K), buffer<double>(K), 0.0};
    double squares = 0.0;
    for (std::size_t i = 0; i < K; ++i) {
        p.poles[i] = d[kept[i]];
        p.weights[i] = z[kept[i]];
        squares += p.weights[i] * p.weights[i];
    }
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
        secular_root const root =
            solve_secular_root(p.poles.data(), p.weights.data(), K, i, p.rho, secular_form::linear, secular + i * K);
        roots[i] = root.shift + root.origin;
    });
    return roots;
}

// The weights for which the computed roots are exact eigenvalues, up to one
// common factor, from the stored differences alone: with them the secular
// eigenvectors are orthogonal to working precision.
buffer<double> recomputed_weights(secular_problem const& p, double const* secular) {
    std::size_t const K = p.poles.size();
    buffer<double> zhat(K);
    parallel_for(blocks_of(K, 32), 32 * K, [&](std::size_t b) {
        for (std::size_t i = 32 * b; i < std::min(K, 32 * b + 32); ++i) {
            double q = secular[i * K + i];
            for (std::size_t j = 0; j < K; ++j)
                if (j != i) q = (secular[j * K + i] / (p.poles[i] - p.poles[j])) * q;
            zhat[i] = std::copysign(std::sqrt(-q), p.weights[i]);
        }
    });
    return zhat;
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

void normalise_columns(double* M, std::size_t K) {
    buffer<double> norms(K, 0.0);
    for (std::size_t r = 0; r < K; ++r)
        for (std::size_t c = 0; c < K; ++c) norms[c] += M[r * K + c] * M[r * K + c];
    for (double& x : norms) x = std::sqrt(x);
    parallel_for(K, K, [&](std::size_t r) {
        for (std::size_t c = 0; c < K; ++c) M[r * K + c] /= norms[c];
    });
}

struct half_rows {
    std::size_t rows, offset;
    column_type mask;
};

// product = (old basis on the kept columns) * M, one half at a time, each
// multiplying only the kept columns that can be non-zero in its rows.
double* multiply_into_halves(double const* S, std::size_t ld, std::size_t n, std::size_t k, double const* M,
                             std::vector<std::size_t> const& kept, std::vector<column_type> const& types,
                             merge_workspace& workspace) {
    std::size_t const K = kept.size();
    double* const product = workspace_of(workspace.product, n * K);
    for (half_rows const half : {half_rows{k, 0, 1}, half_rows{n - k, k, 2}}) {
        std::vector<std::size_t> cols;
        for (std::size_t i = 0; i < K; ++i)
            if (types[kept[i]] & half.mask) cols.push_back(i);
        std::size_t const h = cols.size();
        double* const basis_rows = workspace_of(workspace.basis_rows, half.rows * h);
        double* const vector_rows = workspace_of(workspace.vector_rows, h * K);
        parallel_for(half.rows, h + K, [&](std::size_t r) {
            double const* source = S + (half.offset + r) * ld;
            for (std::size_t c = 0; c < h; ++c) basis_rows[r * h + c] = source[kept[cols[c]]];
            std::fill_n(product + (half.offset + r) * K, K, 0.0);
        });
        parallel_for(h, K, [&](std::size_t c) { std::copy_n(M + cols[c] * K, K, vector_rows + c * K); });
        gemm<double>(half.rows, K, h, basis_rows, h, vector_rows, K, product + half.offset * K, K);
    }
    return product;
}

// d and the window's columns in ascending order of the merged values: the
// roots (columns of `product`) first, then the deflated columns as they were.
void assemble(buffer<double>& d, buffer<double> const& roots, deflation const& split, double* S, std::size_t ld,
              std::size_t n, double const* product) {
    std::size_t const K = roots.size();
    buffer<double> values(n);
    std::copy(roots.begin(), roots.end(), values.begin());
    for (std::size_t i = 0; i < split.deflated.size(); ++i) values[K + i] = d[split.deflated[i]];
    std::vector<std::size_t> const order = ascending_indices(values.data(), n);
    for (std::size_t i = 0; i < n; ++i) d[i] = values[order[i]];
    parallel_for(n, n, [&](std::size_t a) {
        double* row = S + a * ld;
        buffer<double> const old = K < n ? buffer<double>(row, row + n) : buffer<double>();
        for (std::size_t i = 0; i < n; ++i)
            row[i] = order[i] < K ? product[a * K + order[i]] : old[split.deflated[order[i] - K]];
    });
}

}  // namespace

void merge_rank_one(buffer<double>& d, buffer<double> z, double rho, double* S, std::size_t ld, std::size_t n,
                    std::size_t k, merge_workspace& workspace) {
    std::vector<column_type> types(n, 2);
    std::fill_n(types.begin(), std::min(k, n), column_type{1});

    // Each half's row of an orthogonal matrix has unit length: scaled by
    // 1/sqrt(2), z has unit length and 2 rho z z^T is the same correction.
    for (double& x : z) x /= 1.4142135623730951;
    double const rho2 = 2.0 * rho;

    deflation const split = deflate(d, z, rho2, S, ld, n, types);
    std::size_t const K = split.kept.size();
    buffer<double> roots;
    double const* product = nullptr;
    if (K > 0) {
        secular_problem const problem = kept_problem(d, z, rho2, split.kept);
        double* const secular = workspace_of(workspace.secular, K * K);
        roots = solve_roots(problem, secular);
        buffer<double> const zhat = recomputed_weights(problem, secular);
        write_secular_vectors(secular, zhat);
        normalise_columns(secular, K);
        product = multiply_into_halves(S, ld, n, k, secular, split.kept, types, workspace);
    }
    assemble(d, roots, split, S, ld, n, product);
}

}  // namespace veldra::detail
