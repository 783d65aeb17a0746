/*
 * Turns a two-operand contraction over labelled axes into dense matrix products. contract_pair
 * classifies the labels, then in_order or batch_operand_of hands over each operand as a pointer or
 * view into its own storage, or into a local copy made by permuted. The kernels fill one buffer C,
 * which becomes the result directly or after a final permutation. Local copies must outlive the
 * parallel loops reading them. tile_gemm skips the label work and multiplies two buffers directly.
 */
#include "einsum/pairwise.hpp"

#include <complex>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "einsum/labels.hpp"
#include "einsum/permutation.hpp"
#include "kernels/gemm.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

// find gives a label's first position, so a result below k means an earlier occurrence: in "iji"
// the label at k = 2 is found at 0.
bool has_repeated_label(std::string const& labels) {
    for (std::size_t k = 0; k < labels.size(); ++k)
        if (labels.find(labels[k]) < k) return true;
    return false;
}

// The operand's data in `target` label order: itself when already so, else a permuted copy.
template <class T>
buffer<T> const& in_order(tensor<T> const& operand, std::string const& labels, std::string const& target,
                          std::map<char, std::size_t> const& extents, buffer<T>& copy) {
    if (labels == target) return operand.data;
    copy = permuted(operand.data, labels, target, extents);
    return copy;
}

// One operand of the batch products, wanted as P stacked rows×cols matrices
// in the label order batch + row_labels + col_labels. An operand stored as
// batch + col_labels + row_labels is read in place through the transposed
// form (which gives the bits a transposed copy would); any other order is
// permuted into a copy.
template <class T>
struct batch_operand {
    buffer<T> copy;
    // May point into copy, so this object must outlive each view taken from it.
    gemm_operand<T> first_batch;

    // Batch p starts p·batch_size elements in for either form, since a transposed matrix holds the
    // same rows·cols elements.
    gemm_operand<T> at(std::size_t p, std::size_t batch_size) const {
        gemm_operand<T> op = first_batch;
        op.data += p * batch_size;
        return op;
    }
};

template <class T>
batch_operand<T> batch_operand_of(tensor<T> const& operand, std::string const& labels, std::string const& batch,
                                  std::string const& row_labels, std::string const& col_labels, std::size_t rows,
                                  std::size_t cols, std::map<char, std::size_t> const& extents) {
    batch_operand<T> result;
    // When row_labels or col_labels is empty both orders spell the same string, and the first test
    // keeps the plain form. Otherwise a wanted 2×3 matrix stored as 3×2 is read with a stride of
    // rows = 2.
    if (labels != batch + row_labels + col_labels && labels == batch + col_labels + row_labels) {
        result.first_batch = {operand.data.data(), rows, operand_form::transposed};
        return result;
    }
    T const* data = in_order(operand, labels, batch + row_labels + col_labels, extents, result.copy).data();
    result.first_batch = {data, cols};
    return result;
}

}  // namespace

template <class T>
std::optional<tensor<T>> contract_pair(std::string const& first_labels, tensor<T> const& first,
                                       std::string const& second_labels, tensor<T> const& second,
                                       std::string const& output, std::string const& summed,
                                       std::map<char, std::size_t> const& extents) {
    if (has_repeated_label(first_labels) || has_repeated_label(second_labels)) return std::nullopt;

    std::string batch, rows, columns;
    // First "bik", second "bkj" and output "bij" give batch b, rows i and columns j; each group
    // keeps the output's label order.
    for (char label : output) {
        bool const in_first = holds(first_labels, label);
        if (in_first && holds(second_labels, label))
            batch += label;
        else if (in_first)
            rows += label;
        else
            columns += label;
    }
    std::string const product_order = batch + rows + columns;
    // Exchanging the operands exchanges rows and columns and saves the final permutation. For "jk"
    // and "ik" to "ij", product_order "ji" becomes "ij"; the inner call then matches the output,
    // so this recurses at most once.
    if (product_order != output && batch + columns + rows == output)
        return contract_pair(second_labels, second, first_labels, first, output, summed, extents);

    std::size_t K = 1;
    for (char label : summed) {
        // A label summed within one operand alone, like i in "ij" and "jk" to "k", cannot be part
        // of the shared dimension K.
        if (!holds(first_labels, label) || !holds(second_labels, label)) return std::nullopt;
        K *= extents.at(label);
    }
    std::size_t const P = extent_product(batch, extents);
    std::size_t const M = extent_product(rows, extents);
    std::size_t const N = extent_product(columns, extents);

    std::size_t const MN = checked_mul(M, N);
    buffer<T> C(checked_mul(P, MN));
    // An empty label group has product 1, so a contraction to rank 0 arrives here with P = 1. Free
    // labels of extent 1 do too; they add no elements, so batch p still starts at p·K.
    if (M == 1 && N == 1) {
        buffer<T> first_copy, second_copy;
        T const* const a = in_order(first, first_labels, batch + rows + summed, extents, first_copy).data();
        T const* const b = in_order(second, second_labels, batch + summed + columns, extents, second_copy).data();
        parallel_for(P, K, [&](std::size_t p) { C[p] = unconjugated_dot(a + p * K, b + p * K, K); });
    } else {
        batch_operand<T> const a = batch_operand_of(first, first_labels, batch, rows, summed, M, K, extents);
        batch_operand<T> const b = batch_operand_of(second, second_labels, batch, summed, columns, K, N, extents);
        // The matrix products accumulate into C, so it must start from zeros; the dot branch
        // assigns each C[p] instead.
        parallel_zero(C.data(), C.size());
        std::size_t const cost = (M * N * K) >> 4;
        parallel_for(P, cost,
                     [&](std::size_t p) { gemm_op(M, N, K, a.at(p, M * K), b.at(p, K * N), C.data() + p * MN, N); });
    }

    std::vector<std::size_t> shape = shape_of(output, extents);
    if (product_order == output) return tensor<T>(std::move(shape), std::move(C));
    // Reached when the groups interleave in the output: for "ibj" with batch b the product lies as
    // "bij".
    return tensor<T>(std::move(shape), permuted(C, product_order, output, extents));
}

template <class T>
tensor<T> tile_gemm(buffer<T> const& left, buffer<T> const& right, std::size_t M, std::size_t K, std::size_t N,
                    std::vector<std::size_t> shape) {
    buffer<T> C(checked_mul(M, N));
    parallel_zero(C.data(), C.size());
    // With K = 0 each sum is empty and the zeroed C is already the answer.
    if (K != 0) gemm(M, N, K, left.data(), K, right.data(), N, C.data(), N);
    return tensor<T>(std::move(shape), std::move(C));
}

template std::optional<tensor<double>> contract_pair<double>(std::string const&, tensor<double> const&,
                                                             std::string const&, tensor<double> const&,
                                                             std::string const&, std::string const&,
                                                             std::map<char, std::size_t> const&);
template std::optional<tensor<std::complex<double>>> contract_pair<std::complex<double>>(
    std::string const&, tensor<std::complex<double>> const&, std::string const&, tensor<std::complex<double>> const&,
    std::string const&, std::string const&, std::map<char, std::size_t> const&);
template tensor<double> tile_gemm<double>(buffer<double> const&, buffer<double> const&, std::size_t, std::size_t,
                                          std::size_t, std::vector<std::size_t>);
template tensor<std::complex<double>> tile_gemm<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                      buffer<std::complex<double>> const&, std::size_t,
                                                                      std::size_t, std::size_t,
                                                                      std::vector<std::size_t>);

}  // namespace veldra::detail
