#pragma once
// Householder reflections shared by QR, the tridiagonal reduction of the
// eigensolvers and the bidiagonal reduction of the SVD.
//
// A reflector H = I - 2 v v^H (v^T for float64) is stored as its unit vector
// v alone; an empty vector stands for the identity (a step that had nothing to
// annihilate). A reflector list holds one entry per reduction step: entry j is
// empty or a unit vector of length m - j acting on coordinates j to m - 1.
// Consecutive entries are gathered into a compact-WY block
//     H_first H_first+1 ... H_last-1 = I - V T V^H
// so that a whole block is applied with three matrix products.
//
// Matrices are row-major buffers addressed with an explicit row stride. None
// of the routines checks sizes or finiteness: callers pass consistent sizes
// and finite data, and NaN or infinity simply propagate.

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/checks.hpp"
#include "core/tensor.hpp"

namespace veldra::detail {

template <class T>
using reflector_list = std::vector<buffer<T>>;

// Reflectors offset .. offset + count - 1 in compact form on coordinates
// offset .. offset + rows - 1: Q = I - V T V^H.
template <class T>
struct reflector_block {
    std::size_t offset = 0;  // first coordinate acted on (index of the first reflector)
    std::size_t rows = 0;    // length of the acted-on range
    std::size_t count = 0;   // number of reflectors
    // rows x count, row-major: column i holds reflector offset + i from row i
    // down (zero above); an empty reflector leaves its column zero.
    buffer<T> v;
    // count x count, row-major, upper triangular: t[i][i] is 2 for a present
    // reflector and 0 for an empty one.
    buffer<T> t;
};

// The sign rule for a real number: x/|x| after rescaling a tiny x, +1 for 0.
// Beside phase_of for complex numbers, so that the reductions take the sign
// of either element type by one name.
double phase_of(double x);

// Turns the non-zero vector x into the unit reflector vector v with
// (I - 2 v v^T) x = beta e_1 and returns beta = -sign(x_0) ||x||. Vectors
// whose entries are all below 2^-500 are rescaled first so that the norm does
// not underflow; beta is returned in the caller's scale. x must not be empty
// or all zero.
double householder_in_place(buffer<double>& x);

// Multiplies v by a power of two when its largest modulus is below 2^-500
// (each element by (s + 0i) under the complex product rule, also when s = 1)
// and returns the factor s; an empty v is left alone and gives 2^1022.
double rescale_tiny(buffer<std::complex<double>>& v);

// Forms in place the unit reflector of the column or row segment x, the way
// every reduction does: rescale tiny values, take the guarded norm nu, add
// sign(x_0) nu to x_0 (the phase for complex), divide by the new norm. The
// reflector then maps the original segment to -sign(x_0) ||x|| e_1. Returns
// false, leaving x unnormalised, when x is exactly zero: that step has no
// reflector and its list entry stays empty.
template <class T>
bool form_reflector(buffer<T>& x);

// The block of list entries first .. last - 1 in a space of dimension m; the
// Gram matrix V^H V behind T is one product (cut into column chunks when
// large, with the same result).
template <class T>
reflector_block<T> gather_reflectors(reflector_list<T> const& list, std::size_t first, std::size_t last, std::size_t m);

// Rows offset .. offset + rows - 1, columns c0 .. c1 - 1 of A (row stride lda)
// become Q^H A (transposed true; Q^T for float64) or Q A (transposed false),
// by S += (-V) (T^H or T) (V^H S). Large applications run in column chunks
// side by side; the result is the same bit for bit as without chunks and for
// every thread count.
template <class T>
void apply_reflector_block(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                           std::size_t c0, std::size_t c1);

// Every block of the sequence applied in turn (first to last, or last to
// first when reversed) to columns c0 .. c1 - 1 of A, each block as
// apply_reflector_block applies it: the columns go in chunks side by side on
// the pool, each chunk taking all the blocks, so that a few columns spread
// over the threads; the result is the same bit for bit as block by block.
template <class T>
void apply_reflector_blocks(std::vector<reflector_block<T>> const& blocks, bool reversed, bool transposed, buffer<T>& A,
                            std::size_t lda, std::size_t c0, std::size_t c1);

// Whether applying the block to w columns in a piece of `piece` columns
// keeps every product of the piece on the route of the whole, so that the
// piece's columns come out as they do in one application.
template <class T>
bool cut_keeps_block_route(reflector_block<T> const& block, std::size_t w, std::size_t piece);

// apply_reflector_block on columns c0 .. c1 - 1, calling beside() on the
// calling thread while the pool works through the columns (serially: beside()
// first). beside() must not touch those columns; loops it starts run serially.
template <class T>
void apply_reflector_block_beside(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                                  std::size_t c0, std::size_t c1, std::function<void()> const& beside);

// Rows r0 .. r1 - 1, columns offset .. offset + rows - 1 of A become A Q^T
// (plain transpose for both types): each row segment, read as a column vector
// x, is replaced by Q x. This is how bases stored as rows receive a block.
// Large applications run in row chunks side by side, with the same result.
template <class T>
void apply_transposed_reflector_block(reflector_block<T> const& block, buffer<T>& A, std::size_t lda, std::size_t r0,
                                      std::size_t r1);

// The width of the blocks in which a reflector list is applied to a basis.
inline constexpr std::size_t reflector_block_width = 32;

// How apply_reflectors_last_to_first cuts the entries first .. n-1 into
// blocks of reflector_block_width, starting from the last entry: from_last
// takes [n - 32, n), [n - 64, n - 32), ..., the block that reaches `first`
// possibly short; aligned starts every block on a multiple of 32, so the
// first block taken, [32 floor((n - 1) / 32), n), is the possibly short one.
// The cut decides the blocks' rounding, so each caller keeps its own.
enum class reflector_blocking { from_last, aligned };

// Which rows of the basis a block touches: all of them, or, for a basis whose
// rows above the block's first coordinate are still unit rows there, only the
// rows from that coordinate on.
enum class reflected_rows { all, from_block };

// B (n x n, row stride n) := B (H_first H_first+1 ... H_{n-1})^T for entries
// first .. n-1 of the list, applied block by block from the last one towards
// the first with apply_transposed_reflector_block.
template <class T>
void apply_reflectors_last_to_first(reflector_list<T> const& list, std::size_t first, reflector_blocking blocking,
                                    reflected_rows rows, buffer<T>& B, std::size_t n);

// Rows row0 .. row0 + len(v) - 1, columns col0 .. n - 1 of the row-major
// matrix A with n columns become H A, in parallel 64-column chunks.
template <class T>
void reflect_rows(buffer<T>& A, std::size_t n, buffer<T> const& v, std::size_t row0, std::size_t col0);

// For each storage row c in [c0, c1) the segment A[c*lda + off ...] of
// len(v) elements becomes H x, serially. Used on panels stored column by
// column, one storage row per column.
void reflect_columns(buffer<std::complex<double>>& A, std::size_t lda, buffer<std::complex<double>> const& v,
                     std::size_t off, std::size_t c0, std::size_t c1);

}  // namespace veldra::detail
