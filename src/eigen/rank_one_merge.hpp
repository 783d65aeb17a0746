#pragma once
// The merge step of the tridiagonal divide and conquer: the eigenpairs of a
// block torn into two solved halves,
//     T = S (D + rho z z^T) S^T,
// S block diagonal (the halves' eigenvectors as its columns), D the halves'
// eigenvalues, z the last row of the top half's eigenvectors followed by the
// signed first row of the bottom half's.
//
// Columns whose weight is negligible, and pairs of eigenvalues too close to
// keep apart (joined by a rotation), deflate: they keep their value and
// vector. The rest go through the secular equation (kernels/secular_equation.hpp);
// their eigenvectors are rebuilt from recomputed weights, which keeps them
// orthogonal however close the roots lie, and multiplied into the old basis
// one half at a time, leaving out the columns that are zero in that half.
//
// Results do not depend on the thread count: every parallel loop writes
// disjoint data and every sum runs in a fixed order.

#include <cstddef>

#include "core/tensor.hpp"
#include "kernels/merge_support.hpp"

namespace veldra::detail {

// The scratch every merge of one divide-and-conquer solve shares. It belongs
// to that solve: the solve makes it, passes it down, and drops it when done.
// The buffers only grow, and no merge relies on what an earlier one left.
struct merge_workspace {
    workspace_buffer secular;           // K x K: root differences, then the secular eigenvectors
    workspace_buffer product;           // n x K: old basis times the secular eigenvectors
    block_product_workspace blocks;     // one half's rows of both factors of that product
    workspace_buffer deflated_columns;  // each row's deflated entries while the columns are reordered
};

// d (n values in: the top half's k ascending, then the bottom half's n - k
// ascending; out: the block's eigenvalues ascending), z (n weights), rho >= 0
// the tear weight, S the block's n x n window (leading dimension ld) whose
// column j is the eigenvector of d[j] on entry and of the new d[j] on return.
// Throws veldra::convergence_error when a secular root does not converge;
// d and S are then left partly updated.
void merge_rank_one(buffer<double>& d, buffer<double> z, double rho, double* S, std::size_t ld, std::size_t n,
                    std::size_t k, merge_workspace& workspace);

}  // namespace veldra::detail
