/*
 * Supplies the steps around a merge: finding a common scale, ordering values, forming the new
 * basis columns and putting values and columns in ascending order. The kept and deflated lists tie
 * these together. masked_block_product builds K columns in P from the kept ones, merged_ascending
 * encodes roots as 0 to K - 1 and deflated values as K onward, and reorder_merged_columns decodes
 * that order, so both need the same K and deflated list.
 */
#include "kernels/merge_support.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kernels/gemm.hpp"

namespace veldra::detail {

int exponent_of_largest(double const* d, std::size_t d_count, double const* e, std::size_t e_count) {
    double largest = 0.0;
    // std::max returns its first argument when the comparison is false, so a NaN entry leaves
    // largest unchanged.
    for (std::size_t i = 0; i < d_count; ++i) largest = std::max(largest, std::fabs(d[i]));
    for (std::size_t i = 0; i < e_count; ++i) largest = std::max(largest, std::fabs(e[i]));
    int p = 0;
    // A largest magnitude of 6 is 0.75 · 2^3, which gives p = 3.
    if (largest != 0.0) std::frexp(largest, &p);
    return p;
}

void scale_by_power_of_two(double const* x, std::size_t count, int p, double* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = std::ldexp(x[i], p);
}

std::vector<std::size_t> ascending_order(double const* values, std::size_t first, std::size_t last) {
    std::vector<std::size_t> order(last - first);
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(), [values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    return order;
}

buffer<double> entries_at(buffer<double> const& x, std::vector<std::size_t> const& positions) {
    buffer<double> result(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) result[i] = x[positions[i]];
    return result;
}

buffer<double> column_norms(double const* M, std::size_t K) {
    buffer<double> norms(K, 0.0);
    for (std::size_t r = 0; r < K; ++r)
        for (std::size_t c = 0; c < K; ++c) norms[c] += M[r * K + c] * M[r * K + c];
    for (double& x : norms) x = std::sqrt(x);
    return norms;
}

void divide_columns(double* M, std::size_t K, buffer<double> const& norms) {
    parallel_for(K, K, [&](std::size_t r) {
        for (std::size_t c = 0; c < K; ++c) M[r * K + c] /= norms[c];
    });
}

void masked_block_product(double const* X, std::size_t ldx, std::size_t N, double const* Y,
                          std::vector<std::size_t> const& kept, std::vector<column_mask> const& masks,
                          std::span<row_block const> blocks, double* P, block_product_workspace& workspace) {
    std::size_t const K = kept.size();
    parallel_zero(P, N * K);
    for (row_block const block : blocks) {
        // cols holds positions within kept, not basis columns. With kept = {4, 7, 9} and only
        // columns 4 and 9 reaching the block, cols = {0, 2}: basis columns 4 and 9 are packed to
        // meet rows 0 and 2 of Y.
        std::vector<std::size_t> cols;
        for (std::size_t i = 0; i < K; ++i)
            if (masks[kept[i]] & block.mask) cols.push_back(i);
        std::size_t const h = cols.size();
        if (block.rows == 0 || h == 0) continue;
        double* const basis_rows = workspace_of(workspace.basis_rows, block.rows * h);
        double* const factor_rows = workspace_of(workspace.factor_rows, h * K);
        parallel_for(block.rows, h + K, [&](std::size_t r) {
            double const* source = X + (block.offset + r) * ldx;
            for (std::size_t c = 0; c < h; ++c) basis_rows[r * h + c] = source[kept[cols[c]]];
        });
        parallel_for(h, K, [&](std::size_t c) { std::copy_n(Y + cols[c] * K, K, factor_rows + c * K); });
        gemm<double>(block.rows, K, h, basis_rows, h, factor_rows, K, P + block.offset * K, K);
    }
}

std::vector<std::size_t> merged_ascending(buffer<double>& d, double const* roots, std::size_t K,
                                          std::vector<std::size_t> const& deflated) {
    std::size_t const n = d.size();
    // The deflated values are still read from d, so the merged list is gathered apart before d is
    // overwritten. d must hold exactly K + deflated.size() entries.
    buffer<double> values(n);
    std::copy_n(roots, K, values.begin());
    for (std::size_t i = 0; i < deflated.size(); ++i) values[K + i] = d[deflated[i]];
    std::vector<std::size_t> order = ascending_order(values.data(), 0, n);
    for (std::size_t i = 0; i < n; ++i) d[i] = values[order[i]];
    return order;
}

void reorder_merged_columns(double* X, std::size_t ld, std::size_t rows, std::size_t n, double const* P, std::size_t K,
                            std::vector<std::size_t> const& order, std::vector<std::size_t> const& deflated,
                            workspace_buffer& scratch) {
    std::size_t const D = deflated.size();
    double* const old = workspace_of(scratch, rows * D);
    parallel_for(rows, n, [&](std::size_t a) {
        double* const row = X + a * ld;
        double* const kept_aside = old + a * D;
        // Writing row[c] may overwrite a deflated entry that a later column needs, so these are
        // saved first, in D slots of the row's own so that rows can run in parallel. With K = 3,
        // order[c] = 4 takes kept_aside[1], the old column deflated[1].
        for (std::size_t i = 0; i < D; ++i) kept_aside[i] = row[deflated[i]];
        for (std::size_t c = 0; c < n; ++c) row[c] = order[c] < K ? P[a * K + order[c]] : kept_aside[order[c] - K];
    });
}

}  // namespace veldra::detail
