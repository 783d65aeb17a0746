#pragma once
// Plane rotations, made and applied in one place. A rotation [c s; -s c] of
// the pair (f, g) has r = c f + s g and 0 = c g - s f; of two zeros it is the
// identity (c, s, r) = (1, 0, 0), so that no 0/0 enters a solver.
//
// rotation_length is the guarded sqrt(f² + g²) the iterations use; the
// divide-and-conquer steps pass std::hypot as the length instead, which rounds
// differently, and rotation_of takes whichever length its caller has. The two
// Jacobi methods derive their rotations from their own formulas.
//
// The iterations record what they do to a few short vectors as a list of row
// operations (rotations, negations, exchanges) and replay the whole list once
// on the basis matrix; the divide-and-conquer merges rotate columns of their
// bases directly.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tensor.hpp"

namespace veldra::detail {

struct plane_rotation {
    double c;
    double s;
    double r;
};

// sqrt(a*a + b*b), falling back to hypot when the squares could overflow or
// underflow (the larger magnitude outside (2^-500, 2^500), zero or NaN).
// This and the next are inline: the QL and QR sweeps call them once per
// rotation on their critical path, and a call there spills the sweep's live
// values around it.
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

// (c, s, r) = (f / r, g / r, r) for the length r of (f, g) the caller
// computed; the identity (1, 0, 0) when r is 0.
inline plane_rotation rotation_of(double f, double g, double r) {
    if (r == 0.0) return {1.0, 0.0, 0.0};
    return {f / r, g / r, r};
}

// The rotation of (f, g) with r = rotation_length(f, g).
plane_rotation rotation_of(double f, double g);

// Columns a and b of the row-major X (rows rows, row stride ld): column a
// becomes c a + s b and column b becomes c b - s a, row by row, each product
// rounded before the sum.
void rotate_columns(double* X, std::size_t ld, std::size_t rows, std::size_t a, std::size_t b, double c, double s);

// What a recorded row operation does to rows i and j of a matrix:
//   rotation  new A[i] = c*A[i] + s*A[j],  new A[j] = c*A[j] - s*A[i]
//   negation  of row i (writers set j = i, c = s = 0)
//   exchange  of rows i and j (writers set c = s = 0); any value beyond the
//             named ones exchanges too.
enum class row_operation_kind : std::uint8_t { rotation = 0, negation = 1, exchange = 2 };

// One recorded operation on rows i and j of a matrix.
struct row_operation {
    row_operation_kind kind;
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

}  // namespace veldra::detail
