/*
 * Evaluates an einsum by sending the validated spec to the cheapest route that fits it. One
 * operand is copied, permuted or handed to the direct loop; two go to a dot, matrix-vector,
 * vector-matrix or matrix product, then to the general pair contraction, with the direct loop as
 * last resort. Three or more are reduced one by one and contracted in pairs along a planned path,
 * each step re-entering einsum_impl with one or two operands, so the recursion never plans again.
 * Intermediates live in a container local to that sequence, which the pointers to current operands
 * rely on.
 */
#include "einsum/einsum.hpp"

#include <algorithm>
#include <complex>
#include <deque>

#include "core/complex_arithmetic.hpp"
#include "einsum/direct_loop.hpp"
#include "einsum/labels.hpp"
#include "einsum/pairwise.hpp"
#include "einsum/permutation.hpp"
#include "einsum/planner.hpp"
#include "einsum/spec.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// Output columns per block of the vector-matrix product.
constexpr std::size_t vector_matrix_block = 128;

// y[c0..c1) += x·B[i][c0..c1) for every row i of B in increasing order.
void add_rows(double const* x, double const* B, std::size_t K, std::size_t N, std::size_t c0, std::size_t c1,
              double* y) {
    // The column offset applies to both y and the row of B, so a call touches only its own window
    // of y.
    for (std::size_t i = 0; i < K; ++i) add_scaled(y + c0, B + i * N + c0, x[i], c1 - c0);
}

void add_rows(std::complex<double> const* x, std::complex<double> const* B, std::size_t K, std::size_t N,
              std::size_t c0, std::size_t c1, std::complex<double>* y) {
    for (std::size_t i = 0; i < K; ++i) {
        std::complex<double> const* row = B + i * N;
        for (std::size_t c = c0; c < c1; ++c) y[c] = y[c] + complex_product(x[i], row[c]);
    }
}

// y = x·B for x of K elements and B K×N: blocks of 128 columns over the pool,
// each element accumulated from 0 over the rows in order.
template <class T>
buffer<T> vector_times_matrix(T const* x, T const* B, std::size_t K, std::size_t N) {
    buffer<T> y(N, T{});
    // Blocks write disjoint column ranges of y, so they need no locking, and the row order inside
    // a block keeps each element's rounding independent of the thread count. N = 300 gives columns
    // 0..127, 128..255 and 256..299; the min trims the last block.
    parallel_for(blocks_of(N, vector_matrix_block), vector_matrix_block * K, [&](std::size_t b) {
        std::size_t const c0 = b * vector_matrix_block;
        add_rows(x, B, K, N, c0, std::min(N, c0 + vector_matrix_block), y.data());
    });
    return y;
}

// Whether the two-operand spec is a plain product of the first operand's
// leading labels with the second's trailing labels over one shared label.
bool is_matrix_product(einsum_spec const& spec) {
    std::string const& a = spec.inputs[0];
    std::string const& b = spec.inputs[1];
    // The empty tests must come first: back() and front() below are undefined on an empty string.
    if (spec.summed.size() != 1 || a.empty() || b.empty()) return false;
    char const c = spec.summed[0];
    // "ij,jk->ik" passes. "ij,jk->ki" fails on the output order and "ij,kj->ik" on the position of
    // j; both go on to the pair contraction.
    return a.back() == c && b.front() == c && spec.output == a.substr(0, a.size() - 1) + b.substr(1);
}

template <class T>
tensor<T> matrix_product(einsum_spec const& spec, tensor<T> const& first, tensor<T> const& second) {
    std::string const& a = spec.inputs[0];
    std::string const& b = spec.inputs[1];
    std::size_t const K = spec.extents.at(spec.summed[0]);
    std::size_t const M = extent_product(a.substr(0, a.size() - 1), spec.extents);
    std::size_t const N = extent_product(b.substr(1), spec.extents);
    std::vector<std::size_t> shape = shape_of(spec.output, spec.extents);
    T const* const x = first.data.data();
    T const* const y = second.data.data();
    // The 1 x 1 case has to precede the vector cases, which require the other extent to be at
    // least 2. For "ij,j->i" with i = 5 and j = 3, M = 5, K = 3 and N = 1, which takes the
    // matrix-vector branch. A zero extent falls through to tile_gemm unless M and N are both 1.
    if (M == 1 && N == 1) return tensor<T>(std::move(shape), buffer<T>(1, chunked_dot(x, y, K)));
    if (N == 1 && M >= 2 && K >= 1) {
        buffer<T> result(M);
        matrix_times_vector(x, M, K, y, result.data());
        return tensor<T>(std::move(shape), std::move(result));
    }
    if (M == 1 && N >= 2 && K >= 1) return tensor<T>(std::move(shape), vector_times_matrix(x, y, K, N));
    return tile_gemm(first.data, second.data, M, K, N, std::move(shape));
}

template <class T>
tensor<T> one_operand(einsum_spec const& spec, tensor<T> const& operand) {
    std::string const& labels = spec.inputs[0];
    // The length test catches diagonals: "ii->i" sums nothing but has two input labels against one
    // output label. A trace such as "ii->" is caught by its summed label.
    if (!spec.summed.empty() || labels.size() != spec.output.size()) return direct_loop<T>(spec, {&operand});
    std::vector<std::size_t> shape = shape_of(spec.output, spec.extents);
    if (labels == spec.output) return tensor<T>(std::move(shape), operand.data);
    return tensor<T>(std::move(shape), permuted(operand.data, labels, spec.output, spec.extents));
}

template <class T>
tensor<T> two_operands(einsum_spec const& spec, std::vector<tensor<T> const*> const& operands) {
    if (is_matrix_product(spec)) return matrix_product(spec, *operands[0], *operands[1]);
    std::optional<tensor<T>> pair = contract_pair(spec.inputs[0], *operands[0], spec.inputs[1], *operands[1],
                                                  spec.output, spec.summed, spec.extents);
    // An empty optional means the pair contraction declined the spec, so the direct loop takes it.
    if (pair) return std::move(*pair);
    return direct_loop(spec, operands);
}

// Operand t's labels, each once in order of first appearance, that the output
// or another operand uses.
std::string needed_labels(einsum_spec const& spec, std::size_t t) {
    std::string others = spec.output;
    for (std::size_t k = 0; k < spec.inputs.size(); ++k)
        if (k != t) others += spec.inputs[k];
    std::string needed;
    // For "iij,jk,kl->il" and t = 0, the others are "iljkkl" and the result is "ij": the repeated
    // i is kept once.
    for (char label : spec.inputs[t])
        if (holds(others, label) && !holds(needed, label)) needed += label;
    return needed;
}

template <class T>
tensor<T> planned_sequence(einsum_spec const& spec, std::vector<tensor<T> const*> const& operands) {
    // Must stay a deque: push_back leaves references to existing elements valid, while a growing
    // vector would move them and leave the pointers in current dangling.
    std::deque<tensor<T>> intermediates;
    std::vector<tensor<T> const*> current;
    std::vector<std::string> labels;
    for (std::size_t t = 0; t < operands.size(); ++t) {
        std::string needed = needed_labels(spec, t);
        // Labels differ when the operand repeats one or has one nobody else uses. Taking the
        // diagonal or summing the private label first keeps it out of every later pair.
        if (needed != spec.inputs[t]) {
            intermediates.push_back(einsum_impl<T>(spec.inputs[t] + "->" + needed, {operands[t]}));
            current.push_back(&intermediates.back());
        } else {
            current.push_back(operands[t]);
        }
        labels.push_back(std::move(needed));
    }

    // A step's i and j index the list as it stands at that step, not the original operands. With
    // three operands, step (0, 1) leaves the old operand 2 at position 0 and the new result at
    // position 1.
    for (contraction_step const step : contraction_path(labels, spec.output, spec.extents)) {
        // The last pair takes the requested output itself, so the final axes come out in the
        // caller's order.
        std::string kept = labels.size() == 2 ? spec.output : pair_keeps(labels, step.i, step.j, spec.output);
        intermediates.push_back(
            einsum_impl<T>(labels[step.i] + "," + labels[step.j] + "->" + kept, {current[step.i], current[step.j]}));
        // Erasing j before i relies on i < j; the other order would shift j's entry down by one
        // and remove the wrong operand.
        for (std::size_t position : {step.j, step.i}) {
            current.erase(current.begin() + static_cast<std::ptrdiff_t>(position));
            labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(position));
        }
        current.push_back(&intermediates.back());
        labels.push_back(std::move(kept));
    }
    // The last step pushed the complete result, and nothing reads the deque afterwards, so it can
    // be moved out.
    return std::move(intermediates.back());
}

}  // namespace

template <class T>
tensor<T> einsum_impl(std::string const& spec_text, std::vector<tensor<T> const*> const& operands) {
    einsum_spec const spec = validate_spec(spec_text, operands);
    if (operands.size() > 2) return planned_sequence(spec, operands);
    if (operands.size() == 1) return one_operand(spec, *operands[0]);
    return two_operands(spec, operands);
}

template tensor<double> einsum_impl<double>(std::string const&, std::vector<tensor<double> const*> const&);
template tensor<std::complex<double>> einsum_impl<std::complex<double>>(
    std::string const&, std::vector<tensor<std::complex<double>> const*> const&);

}  // namespace veldra::detail
