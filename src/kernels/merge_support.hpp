#pragma once
// The pieces both divide-and-conquer merges share (the rank-one merge of the
// tridiagonal eigensolver and the arrow merge of the bidiagonal SVD), beside
// the secular solver they both call: the exact power-of-two rescaling of a
// block, the ascending order of values, the deflation walk, the recomputed
// weights, column normalisation, the block product that skips the blocks a
// column cannot reach, and the final reordering of the merged columns.
//
// Matrices are row-major with an explicit row stride. Every parallel loop
// here writes disjoint data with the serial arithmetic and every sum runs in
// a fixed order, so the results are the same bit for bit for every thread
// count; the products are the thread-independent gemm.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/tensor.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/workspace.hpp"

namespace veldra::detail {

// The binary exponent p with max(|d_i|, |e_j|) = f 2^p, f in [0.5, 1), over
// d_count entries of d and e_count entries of e; 0 when all are zero. A NaN
// entry never counts as the largest.
int exponent_of_largest(double const* d, std::size_t d_count, double const* e, std::size_t e_count);

// out[i] = x[i] 2^p, each entry by ldexp on its own (2^p itself may not be
// representable: a block of subnormals has p below -1022). out may be x.
void scale_by_power_of_two(double const* x, std::size_t count, int p, double* out);

// The indices first .. last - 1 sorted so that values[order[0]] <=
// values[order[1]] <= ...: an unstable sort without tie-break, so equal
// values keep no particular order (but always the same one).
std::vector<std::size_t> ascending_order(double const* values, std::size_t first, std::size_t last);

// How a merge splits its positions: those that enter the secular equation
// (poles ascending) and those whose value and vector are final.
struct deflation {
    std::vector<std::size_t> kept;
    std::vector<std::size_t> deflated;
};

// The deflation walk over positions in the given (ascending) order. A
// position for which negligible(e) holds deflates as it is (negligible may
// first fold it away, by a rotation of its own). Every other position becomes
// the candidate; the previous candidate g then either joins it
// (join(g, e) is true: a rotation moved g's weight onto e, and g deflates) or
// is kept. The last candidate is kept. Positions are appended to `result`.
template <class Negligible, class Join>
void deflate_in_order(std::vector<std::size_t> const& order, Negligible const& negligible, Join const& join,
                      deflation& result) {
    bool has_candidate = false;
    std::size_t g = 0;
    for (std::size_t const e : order) {
        if (negligible(e)) {
            result.deflated.push_back(e);
            continue;
        }
        if (has_candidate) (join(g, e) ? result.deflated : result.kept).push_back(g);
        g = e;
        has_candidate = true;
    }
    if (has_candidate) result.kept.push_back(g);
}

// x[positions[i]] for every i.
buffer<double> entries_at(buffer<double> const& x, std::vector<std::size_t> const& positions);

// The weights for which the computed roots are exact, up to one common
// factor, with the signs of `signs` (K of them): zhat_i = ±sqrt(q_i) where
// q_i starts at diagonal(i) and is multiplied, for j = 0 .. K-1 in order
// (j != i), as q_i = ratio(j, i) * q_i. The vectors built from them are
// orthogonal to working precision however close the roots lie. In parallel
// over blocks of 32 roots.
template <class Diagonal, class Ratio>
buffer<double> recomputed_weights(std::size_t K, double const* signs, Diagonal const& diagonal, Ratio const& ratio) {
    buffer<double> zhat(K);
    parallel_for(blocks_of(K, 32), 32 * K, [&](std::size_t b) {
        for (std::size_t i = 32 * b; i < std::min(K, 32 * b + 32); ++i) {
            double q = diagonal(i);
            for (std::size_t j = 0; j < K; ++j)
                if (j != i) q = ratio(j, i) * q;
            zhat[i] = std::copysign(std::sqrt(q), signs[i]);
        }
    });
    return zhat;
}

// The Euclidean norms of the columns of the K x K matrix M, the squares
// summed down the rows in order.
buffer<double> column_norms(double const* M, std::size_t K);

// Divides column c of the K x K matrix M by norms[c], in parallel over rows.
void divide_columns(double* M, std::size_t K, buffer<double> const& norms);

// Per column of a basis: one bit per row block in which it may be non-zero.
using column_mask = std::uint32_t;

// Rows offset .. offset + rows - 1 of a basis, and their bit.
struct row_block {
    std::size_t offset;
    std::size_t rows;
    column_mask mask;
};

// The scratch of masked_block_product: one block's rows of the basis on the
// columns that reach it, and the matching rows of the factor.
struct block_product_workspace {
    workspace_buffer basis_rows;
    workspace_buffer factor_rows;
};

// P (N x K, row stride K) = X restricted to the columns kept[0 .. K-1] (X has
// N rows, row stride ldx), times the K x K factor Y; one product per row
// block, over only the kept columns whose mask reaches that block. P is
// zeroed first; rows outside every block stay zero.
void masked_block_product(double const* X, std::size_t ldx, std::size_t N, double const* Y,
                          std::vector<std::size_t> const& kept, std::vector<column_mask> const& masks,
                          std::span<row_block const> blocks, double* P, block_product_workspace& workspace);

// The merged values: d (n of them) becomes the K roots and the values at the
// deflated positions, ascending. Returns the order: result position c holds
// root order[c] when order[c] < K, else deflated position
// deflated[order[c] - K].
std::vector<std::size_t> merged_ascending(buffer<double>& d, double const* roots, std::size_t K,
                                          std::vector<std::size_t> const& deflated);

// Columns 0 .. n-1 of X (rows x n, row stride ld; columns from n on are left
// alone) follow the merged order: column c becomes column order[c] of P
// (rows x K, row stride K) or, for a deflated position, the old column it
// names. `scratch` keeps each row's deflated entries while the row is
// rewritten.
void reorder_merged_columns(double* X, std::size_t ld, std::size_t rows, std::size_t n, double const* P, std::size_t K,
                            std::vector<std::size_t> const& order, std::vector<std::size_t> const& deflated,
                            workspace_buffer& scratch);

}  // namespace veldra::detail
