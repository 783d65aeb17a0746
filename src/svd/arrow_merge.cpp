#include "svd/arrow_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "kernels/secular_equation.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/column_rotation.hpp"

namespace veldra::detail {

namespace {

// Per column of U or V: the row blocks in which it may be non-zero.
using column_type = std::uint32_t;
constexpr column_type top_rows = 1;
constexpr column_type removed_row = 2;
constexpr column_type bottom_rows = 4;

// One row block of U or V: (first row, row count, its mark bit).
using row_block = std::tuple<std::size_t, std::size_t, column_type>;

struct column_marks {
    std::vector<column_type> u;
    std::vector<column_type> v;
};

// Column 0 of U lives in the removed row alone; column 0 of V in the top rows,
// and in the bottom rows too when the extra column was rotated into it.
column_marks initial_marks(std::size_t n, std::size_t m, std::size_t k) {
    column_marks marks{std::vector<column_type>(n, bottom_rows), std::vector<column_type>(m, bottom_rows)};
    marks.u[0] = removed_row;
    marks.v[0] = n < m ? top_rows | bottom_rows : top_rows;
    for (std::size_t j = 1; j <= k; ++j) marks.u[j] = marks.v[j] = top_rows;
    return marks;
}

void merge_marks(std::vector<column_type>& marks, std::size_t a, std::size_t b) {
    marks[a] = marks[b] = marks[a] | marks[b];
}

struct deflation {
    std::vector<std::size_t> kept;      // ascending poles, position 0 first
    std::vector<std::size_t> deflated;  // positions whose value is final
};

// One pass over the positions 1 .. n-1 in ascending order of d. A negligible
// weight deflates as it is; a negligible value is folded into position 0 by a
// rotation of V; a value too close to the previous kept candidate takes the
// candidate's weight by a rotation of U and V, and the candidate deflates.
deflation deflate(buffer<double>& d, buffer<double>& z, buffer<double>& U, buffer<double>& V, column_marks& marks,
                  std::size_t n, std::size_t m, double tol) {
    std::vector<std::size_t> order(n - 1);
    std::iota(order.begin(), order.end(), std::size_t{1});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d[a] < d[b]; });

    deflation result;
    result.kept.push_back(0);
    bool has_candidate = false;
    std::size_t g = 0;
    for (std::size_t const e : order) {
        if (tol >= std::fabs(z[e])) {
            result.deflated.push_back(e);
            continue;
        }
        if (tol >= d[e]) {
            double const gamma = std::hypot(z[0], z[e]);
            rotate_columns(V, m, m, 0, e, z[0] / gamma, z[e] / gamma);
            merge_marks(marks.v, 0, e);
            z[0] = gamma;
            z[e] = 0.0;
            result.deflated.push_back(e);
            continue;
        }
        if (has_candidate) {
            if (tol >= d[e] - d[g]) {
                double const gamma = std::hypot(z[e], z[g]);
                double const c = z[e] / gamma;
                double const s = z[g] / gamma;
                rotate_columns(V, m, m, e, g, c, s);
                rotate_columns(U, n, n, e, g, c, s);
                merge_marks(marks.v, e, g);
                merge_marks(marks.u, e, g);
                z[e] = gamma;
                z[g] = 0.0;
                result.deflated.push_back(g);
            } else {
                result.kept.push_back(g);
            }
        }
        g = e;
        has_candidate = true;
    }
    if (has_candidate) result.kept.push_back(g);
    return result;
}

// The roots sigma_i of 1 + sum_j w_j^2 / (p_j^2 - sigma^2) and, row i of each,
// the differences p_j - sigma_i and p_j + sigma_i, formed from the small
// correction eta off the origin pole rather than from sigma_i itself.
struct secular_solution {
    buffer<double> sigma;
    buffer<double> minus;  // K x K, row i: p_j - sigma_i
    buffer<double> plus;   // K x K, row i: p_j + sigma_i
};

secular_solution solve_roots(buffer<double> const& p, buffer<double> const& w, std::size_t K) {
    secular_solution s{buffer<double>(K), buffer<double>(K * K), buffer<double>(K * K)};
    parallel_for(K, 8 * K, [&](std::size_t i) {
        buffer<double> delta(K);
        secular_root const root = solve_secular_root(p.data(), w.data(), K, i, 1.0, secular_form::squared, delta.data());
        double const o = root.origin;
        double const eta = root.shift / (std::sqrt(o * o + root.shift) + o);
        s.sigma[i] = eta + o;
        double* minus = s.minus.data() + i * K;
        double* plus = s.plus.data() + i * K;
        for (std::size_t j = 0; j < K; ++j) {
            minus[j] = (p[j] - o) - eta;
            plus[j] = (p[j] + o) + eta;
        }
    });
    return s;
}

// The weights for which the computed roots are exact (Loewner's product
// formula), with the signs of the given weights; the singular vectors built
// from them are orthogonal to working precision however close the roots.
buffer<double> recomputed_weights(secular_solution const& s, buffer<double> const& p, buffer<double> const& w,
                                  std::size_t K) {
    buffer<double> zhat(K);
    parallel_for(blocks_of(K, 32), 32 * K, [&](std::size_t block) {
        for (std::size_t i = block * 32; i < std::min(K, block * 32 + 32); ++i) {
            double q = (-s.minus[i * K + i]) * s.plus[i * K + i];
            for (std::size_t j = 0; j < K; ++j) {
                if (j == i) continue;
                q = ((-s.minus[j * K + i]) * s.plus[j * K + i]) / ((p[j] + p[i]) * (p[j] - p[i])) * q;
            }
            zhat[i] = std::copysign(std::sqrt(q), w[i]);
        }
    });
    return zhat;
}

// Divides every column of the K x K matrix Y by its Euclidean norm, the
// squares summed down the rows in order. A column whose norm is not a finite
// positive number comes from a root that is not one: that is reported as a
// failure rather than returned as NaN vectors.
void normalize_columns(buffer<double>& Y, std::size_t K) {
    buffer<double> norm(K, 0.0);
    for (std::size_t a = 0; a < K; ++a)
        for (std::size_t j = 0; j < K; ++j) norm[j] += Y[a * K + j] * Y[a * K + j];
    for (double& x : norm) {
        x = std::sqrt(x);
        if (!(x > 0.0 && x <= std::numeric_limits<double>::max()))
            throw convergence_error("the secular equation did not converge");
    }
    parallel_for(K, K, [&](std::size_t a) {
        for (std::size_t j = 0; j < K; ++j) Y[a * K + j] /= norm[j];
    });
}

// The arrow's unit singular vectors, row = kept position, column = root.
struct arrow_vectors {
    buffer<double> left;
    buffer<double> right;
};

arrow_vectors singular_vectors(secular_solution const& s, buffer<double> const& p, buffer<double> const& zhat,
                               std::size_t K) {
    arrow_vectors y{buffer<double>(K * K), buffer<double>(K * K)};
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

// P (N x K) = X restricted to the kept columns, times Y, one product per row
// block over only the columns whose mark says they reach that block.
buffer<double> structured_product(buffer<double> const& X, std::size_t N, buffer<double> const& Y, std::size_t K,
                                  std::vector<std::size_t> const& kept, std::vector<column_type> const& marks,
                                  std::vector<row_block> const& blocks) {
    buffer<double> P(N * K);
    parallel_zero(P.data(), P.size());
    for (auto const& [offset, rows, mask] : blocks) {
        std::vector<std::size_t> cols;
        for (std::size_t i = 0; i < K; ++i)
            if (marks[kept[i]] & mask) cols.push_back(i);
        std::size_t const h = cols.size();
        if (rows == 0 || h == 0) continue;
        buffer<double> gathered(rows * h);
        parallel_for(rows, K + h, [&, offset = offset](std::size_t r) {
            for (std::size_t c = 0; c < h; ++c) gathered[r * h + c] = X[(offset + r) * N + kept[cols[c]]];
        });
        buffer<double> y_rows(h * K);
        for (std::size_t c = 0; c < h; ++c) std::copy_n(Y.data() + cols[c] * K, K, y_rows.data() + c * K);
        gemm<double>(rows, K, h, gathered.data(), h, y_rows.data(), K, P.data() + offset * K, K);
    }
    return P;
}

}  // namespace

void merge_arrow(buffer<double>& d, buffer<double> z, double alpha, double beta, buffer<double>& U,
                 buffer<double>& V, std::size_t n, std::size_t m, std::size_t k) {
    if (n == 0) return;
    double w = std::max(std::fabs(alpha), std::fabs(beta));
    for (std::size_t j = 0; j < n; ++j) w = std::max(w, d[j]);
    if (w == 0.0) return;
    double const tol = 0x1p-49 * w;
    // Position 0 never deflates, so the secular equation always has a root.
    if (std::fabs(z[0]) <= tol) z[0] = tol;

    column_marks marks = initial_marks(n, m, k);
    deflation const split = deflate(d, z, U, V, marks, n, m, tol);
    std::vector<std::size_t> const& kept = split.kept;
    std::vector<std::size_t> const& deflated = split.deflated;
    std::size_t const K = kept.size();

    buffer<double> p(K);
    buffer<double> weights(K);
    for (std::size_t i = 0; i < K; ++i) {
        p[i] = d[kept[i]];
        weights[i] = z[kept[i]];
    }
    secular_solution const roots = solve_roots(p, weights, K);
    buffer<double> const zhat = recomputed_weights(roots, p, weights, K);
    arrow_vectors const y = singular_vectors(roots, p, zhat, K);

    std::vector<row_block> const u_blocks{{0, k, top_rows}, {k, 1, removed_row}, {k + 1, n - k - 1, bottom_rows}};
    std::vector<row_block> const v_blocks{{0, k + 1, top_rows}, {k + 1, m - k - 1, bottom_rows}};
    buffer<double> const PU = structured_product(U, n, y.left, K, kept, marks.u, u_blocks);
    buffer<double> const PV = structured_product(V, m, y.right, K, kept, marks.v, v_blocks);

    // The merged values ascending; the kept positions take the products'
    // columns, the deflated ones their old columns.
    buffer<double> values(n);
    std::copy_n(roots.sigma.data(), K, values.data());
    for (std::size_t i = 0; i < deflated.size(); ++i) values[K + i] = d[deflated[i]];
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    for (std::size_t j = 0; j < n; ++j) d[j] = values[order[j]];

    buffer<double> new_u(n * n);
    buffer<double> new_v = V;
    parallel_for(m, n, [&](std::size_t a) {
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t const q = order[c];
            if (a < n) new_u[a * n + c] = q < K ? PU[a * K + q] : U[a * n + deflated[q - K]];
            new_v[a * m + c] = q < K ? PV[a * K + q] : V[a * m + deflated[q - K]];
        }
    });
    U = std::move(new_u);
    V = std::move(new_v);
}

}  // namespace veldra::detail
