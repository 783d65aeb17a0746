#pragma once
// The merge step of the bidiagonal divide and conquer: the singular value
// decomposition of an arrow matrix, carried into the bases of the two solved
// halves.
//
// A bidiagonal block of n rows and m = n or n + 1 columns, split at row k,
// stands as U M V^T where M is the arrow
//     row 0:       z_0  z_1  ...  z_{n-1}
//     row j >= 1:  d_j on the diagonal, zero elsewhere,
// with d_0 = 0 the corner and d_1 .. d_k, d_{k+1} .. d_{n-1} the singular values
// of the top and bottom halves (all >= 0). Row k of U is the removed row (only
// column 0 is non-zero there), rows 0 .. k - 1 and k + 1 .. n - 1 of U, and
// rows 0 .. k and k + 1 .. m - 1 of V, belong to the two halves. V's column n
// (m = n + 1) is neither read nor changed.
//
// merge_arrow deflates negligible weights, negligible values and values too
// close to keep apart (tolerance 2^-49 times the largest of |alpha|, |beta| and
// the d_j), solves the secular equation of the rest in squared form, one root
// per pool index, and multiplies U and V by the arrow's singular vectors block
// by block, skipping the blocks known to be zero. On return d holds the n
// merged singular values ascending and column j of U and of V (j < n) their
// left and right singular vectors, orthonormal. A zero arrow returns at once,
// leaving d, U and V as they are.
//
// The scratch lives in a workspace that belongs to one divide-and-conquer
// solve: the solve makes it and passes it to every merge; its buffers only
// grow, and no merge relies on what an earlier one left. The result is the
// same bit for bit for every thread count: every parallel loop writes
// disjoint data with the serial arithmetic, and the products are the
// thread-independent gemm. A root that does not converge throws
// convergence_error "the secular equation did not converge"; d, U and V are
// then unspecified.

#include <cstddef>

#include "core/tensor.hpp"
#include "kernels/merge_support.hpp"
#include "parallel/workspace.hpp"

namespace veldra::detail {

struct arrow_workspace {
    workspace_buffer minus;             // K x K: p_j - sigma_i, row i per root
    workspace_buffer plus;              // K x K: p_j + sigma_i
    workspace_buffer left;              // K x K: the arrow's left singular vectors
    workspace_buffer right;             // K x K: its right singular vectors
    workspace_buffer product_u;         // n x K: U on the kept columns times the left vectors
    workspace_buffer product_v;         // m x K: V on the kept columns times the right vectors
    block_product_workspace blocks;     // one row block's rows of both factors of those products
    workspace_buffer deflated_columns;  // each row's deflated entries while the columns are reordered
};

void merge_arrow(buffer<double>& d, buffer<double> z, double alpha, double beta, buffer<double>& U, buffer<double>& V,
                 std::size_t n, std::size_t m, std::size_t k, arrow_workspace& workspace);

}  // namespace veldra::detail
