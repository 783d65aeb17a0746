#pragma once
// Recorded row operations (plane rotations, negations, exchanges) and their
// replay on a basis matrix. The QL iteration of the symmetric eigensolver and
// the bidiagonal QR iteration of the SVD record every operation they perform
// on a few short vectors and replay the whole list once on the n-by-m basis.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

// One recorded operation on rows i and j of a matrix.
//   kind 0: rotation  new A[i] = c*A[i] + s*A[j],  new A[j] = c*A[j] - s*A[i]
//   kind 1: negation of row i (writers set j = i, c = s = 0)
//   any other kind: exchange of rows i and j (writers use 2, c = s = 0)
struct row_operation {
    std::uint8_t kind;
    std::size_t i;
    std::size_t j;
    double c;
    double s;
};

// Applies ops in list order to the whole rows of the row-major matrix A with
// ncols columns. The result is bit for bit that of replaying the operations one
// by one; the replay runs in parallel 64-column strips and keeps the row that
// consecutive rotations hand on to each other in a small buffer. Complex rows
// are rotated by the complex numbers c + 0i and s + 0i under the complex
// product rule. Row indices are not checked.
template <class T>
void apply_row_operations(buffer<T>& A, std::size_t ncols, std::vector<row_operation> const& ops);

// sqrt(a*a + b*b), falling back to hypot when the squares could overflow or
// underflow (the larger magnitude outside (2^-500, 2^500), zero or NaN).
// Inline: the QL and QR sweeps call it once per rotation on their critical
// path, and a call there spills the sweep's live values around it.
inline double rotation_length(double a, double b) {
    double const fa = std::fabs(a);
    double const fb = std::fabs(b);
    double const m = fb > fa ? fb : fa;  // |a| when either is NaN
    if (m > 0x1p-500 && m < 0x1p500) {
        double const aa = a * a;
        double const bb = b * b;
        return std::sqrt(aa + bb);
    }
    return std::hypot(a, b);
}

}  // namespace veldra::detail
