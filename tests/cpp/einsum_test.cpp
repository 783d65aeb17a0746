#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "einsum/einsum.hpp"
#include "einsum/pairwise.hpp"
#include "einsum/permutation.hpp"
#include "einsum/planner.hpp"
#include "kernel_reference.hpp"
#include "test_support.hpp"

using namespace veldra::detail;
using reference::cplx;
using veldra::buffer;
using veldra::tensor;

namespace {

using extent_table = std::map<char, std::size_t>;
using plan = std::vector<contraction_step>;

std::string plan_text(plan const& steps) {
    std::string text;
    for (contraction_step const& s : steps) {
        text += '{';
        text += std::to_string(s.i);
        text += ',';
        text += std::to_string(s.j);
        text += '}';
    }
    return text;
}

template <class T>
buffer<T> random_buffer(std::size_t n, std::uint32_t seed) {
    buffer<T> data(n);
    if constexpr (std::is_same_v<T, double>) {
        std::vector<double> const v = reference::random_values(n, seed);
        std::copy(v.begin(), v.end(), data.begin());
    } else {
        std::vector<cplx> const v = reference::random_complex(n, seed);
        std::copy(v.begin(), v.end(), data.begin());
    }
    return data;
}

template <class T>
tensor<T> random_tensor(std::vector<std::size_t> shape, std::uint32_t seed) {
    std::size_t count = 1;
    for (std::size_t e : shape) count *= e;
    return tensor<T>(std::move(shape), random_buffer<T>(count, seed));
}

template <class T>
bool same_bits(buffer<T> const& a, buffer<T> const& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The permutation element by element: target index to source offset by full
// multi-index arithmetic, nothing shared with the routine under test.
template <class T>
buffer<T> naive_permuted(buffer<T> const& source, std::string const& from, std::string const& to,
                         extent_table const& extents) {
    buffer<T> result(source.size());
    std::vector<std::size_t> index(to.size(), 0);
    for (std::size_t r = 0; r < source.size(); ++r) {
        std::size_t rest = r;
        for (std::size_t p = to.size(); p-- > 0;) {
            index[p] = rest % extents.at(to[p]);
            rest /= extents.at(to[p]);
        }
        std::size_t offset = 0;
        for (char label : from) offset = offset * extents.at(label) + index[to.find(label)];
        result[r] = source[offset];
    }
    return result;
}

}  // namespace

TEST(ContractionPlanner, PairKeepsTheLabelsOthersNeed) {
    struct keep_case {
        std::vector<std::string> operands;
        std::size_t i, j;
        std::string output, expected;
    } const cases[] = {
        {{"ij", "jk", "kl"}, 0, 1, "il", "ik"}, {{"ij", "jk", "kl"}, 1, 2, "il", "jl"}, {{"ab", "ba"}, 0, 1, "", ""},
        {{"ab", "ba"}, 0, 1, "ba", "ab"},        // first-appearance order, not output order
        {{"abc", "cd", "ae"}, 0, 1, "d", "ad"},  // c is summed inside the pair
    };
    for (keep_case const& c : cases)
        EXPECT_EQ(pair_keeps(c.operands, c.i, c.j, c.output), c.expected) << c.operands[c.i] << "," << c.operands[c.j];
}

TEST(ContractionPlanner, ExhaustiveSearchForUpToFourOperands) {
    extent_table const tens = {{'a', 10}, {'b', 10}, {'c', 10}, {'d', 10}};
    EXPECT_EQ(plan_text(contraction_path({}, "", tens)), "");
    EXPECT_EQ(plan_text(contraction_path({"ab"}, "ab", tens)), "");
    EXPECT_EQ(plan_text(contraction_path({"ab", "bc"}, "ac", tens)), "{0,1}");

    // Both orders of the chain cost 1000 + 1000 with peak 100: the earlier pair wins.
    plan steps;
    double cost = -1, peak = -1;
    cheapest_path({"ab", "bc", "cd"}, "ad", tens, steps, cost, peak);
    EXPECT_EQ(plan_text(steps), "{0,1}{0,1}");
    EXPECT_EQ(cost, 2000.0);
    EXPECT_EQ(peak, 100.0);

    // A thin middle label makes (bc, cd) first cheaper: 200·100 + 100·2·100 against 1e6 more.
    extent_table const thin_b = {{'a', 100}, {'b', 2}, {'c', 100}, {'d', 100}};
    EXPECT_EQ(plan_text(contraction_path({"ab", "bc", "cd"}, "ad", thin_b)), "{1,2}{0,1}");

    // Four operands: (ab, bc) first and (cd, de) first both cost 408 with peak 4; the earlier pair wins.
    extent_table const four = {{'a', 2}, {'b', 50}, {'c', 2}, {'d', 50}, {'e', 2}};
    cheapest_path({"ab", "bc", "cd", "de"}, "ae", four, steps, cost, peak);
    EXPECT_EQ(plan_text(steps), "{0,1}{0,1}{0,1}");
    EXPECT_EQ(cost, 200.0 + 200.0 + 8.0);
}

TEST(ContractionPlanner, GreedyForFiveOrMore) {
    // No pair shares a label: every pair is a candidate and the smallest product goes first.
    extent_table const separate = {{'a', 5}, {'b', 4}, {'c', 3}, {'d', 2}, {'e', 1}};
    plan const outer = contraction_path({"a", "b", "c", "d", "e"}, "abcde", separate);
    ASSERT_EQ(outer.size(), 4u);
    EXPECT_EQ(plan_text(outer), "{3,4}{2,3}{0,1}{0,1}");

    // Only (ab, bf) shares a label, so the far cheaper outer pairs wait.
    extent_table const some = {{'a', 9}, {'b', 9}, {'c', 1}, {'d', 1}, {'e', 1}, {'f', 9}};
    EXPECT_EQ(contraction_path({"ab", "c", "d", "e", "bf"}, "acdef", some).front().i, 0u);
    EXPECT_EQ(contraction_path({"ab", "c", "d", "e", "bf"}, "acdef", some).front().j, 4u);

    // A label of extent 0 makes the pairs carrying it free; of the two free
    // pairs the later one wins by its smaller result (bd: 0 elements, ac: 21).
    extent_table const zero = {{'a', 3}, {'b', 0}, {'c', 7}, {'d', 3}, {'e', 3}, {'f', 3}};
    plan const empty = contraction_path({"ab", "bc", "cd", "de", "ef"}, "af", zero);
    EXPECT_EQ(plan_text(empty).substr(0, 5), "{1,2}");
}

TEST(EinsumPermutation, MatchesElementwiseReference) {
    struct permutation_case {
        std::string from, to;
        extent_table extents;
    } const cases[] = {
        {"ab", "ba", {{'a', 33}, {'b', 70}}},  // partial tiles on both sides
        {"ab", "ba", {{'a', 1}, {'b', 5}}},
        {"ab", "ba", {{'a', 5}, {'b', 1}}},
        {"abc", "cba", {{'a', 3}, {'b', 4}, {'c', 5}}},  // strided gather
        {"abc", "bac", {{'a', 3}, {'b', 4}, {'c', 5}}},  // contiguous row copies
        {"abcd", "dbca", {{'a', 2}, {'b', 3}, {'c', 1}, {'d', 4}}},
        {"a", "a", {{'a', 7}}},
    };
    for (permutation_case const& c : cases) {
        std::size_t count = 1;
        for (auto const& [label, extent] : c.extents) count *= extent;
        buffer<double> const real = random_buffer<double>(count, 3);
        EXPECT_TRUE(same_bits(permuted(real, c.from, c.to, c.extents), naive_permuted(real, c.from, c.to, c.extents)))
            << c.from << "->" << c.to;
        buffer<cplx> const complex = random_buffer<cplx>(count, 4);
        EXPECT_TRUE(
            same_bits(permuted(complex, c.from, c.to, c.extents), naive_permuted(complex, c.from, c.to, c.extents)))
            << c.from << "->" << c.to;
    }
    // An empty source returns before any extent is looked up.
    EXPECT_TRUE(permuted(buffer<double>(), "ab", "ba", {}).empty());
}

TEST(EinsumPairwise, DeclinesRepeatedAndOneSidedSummedLabels) {
    extent_table const extents = {{'i', 3}, {'j', 4}};
    tensor<double> const square = random_tensor<double>({3, 3}, 1);
    tensor<double> const vector = random_tensor<double>({3}, 2);
    tensor<double> const matrix = random_tensor<double>({3, 4}, 3);
    tensor<double> const row = random_tensor<double>({4}, 4);
    EXPECT_FALSE(contract_pair(std::string("ii"), square, std::string("i"), vector, "", "i", extents));
    EXPECT_FALSE(contract_pair(std::string("i"), vector, std::string("ii"), square, "", "i", extents));
    // i is summed but only the first operand has it.
    EXPECT_FALSE(contract_pair(std::string("ij"), matrix, std::string("j"), row, "", "ij", extents));
}

TEST(EinsumPairwise, ProductSizesAreCheckedBeforeAllocating) {
    // 2^32 × 2^32 wraps to 0 elements unchecked, and the product would then
    // write far past the result; the tiny operands are never read.
    std::size_t const big = std::size_t{1} << 32;
    buffer<double> const left(2, 1.0), right(3, 1.0);
    EXPECT_EQ(test_support::message_of([&] {
                  tile_gemm(left, right, big, 1, big, {big, big});
              }),
              "dimension product overflows std::size_t");
    EXPECT_EQ(test_support::message_of([&] {
                  tile_gemm(left, right, 2, 1, 3, {2, 2});
              }),
              "tensor: data size does not match the shape");
    tensor<double> const zeros = tile_gemm(buffer<double>(), buffer<double>(), 2, 0, 3, {2, 3});
    EXPECT_EQ(zeros.data, buffer<double>(6, 0.0));
}

namespace {

template <class T>
tensor<T> einsum_of(std::string const& spec, std::vector<tensor<T> const*> const& operands) {
    return einsum_impl<T>(spec, operands);
}

template <class T>
tensor<T> transposed(tensor<T> const& t) {
    extent_table const extents = {{'a', t.shape[0]}, {'b', t.shape[1]}};
    return tensor<T>({t.shape[1], t.shape[0]}, permuted(t.data, "ab", "ba", extents));
}

// Operands whose batch matrices are stored transposed are read in place; the
// result must carry the bits of the product of transposed copies.
template <class T>
void expect_transposed_reads_match_copies() {
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope const on_path(path);
        for (std::size_t n : {5u, 40u}) {  // the row-wise and the packed route
            tensor<T> const a = random_tensor<T>({n, n + 3}, 21), b = random_tensor<T>({n + 3, n + 1}, 22);
            tensor<T> const at = transposed(a), bt = transposed(b);
            // ij,jk->ki runs as the exchanged pair, both operands transposed.
            EXPECT_TRUE(same_bits(einsum_of<T>("ij,jk->ki", {&a, &b}).data, einsum_of<T>("kj,ji->ki", {&bt, &at}).data))
                << int(path) << " " << n;
            // bji,bjk->bik: the first operand's batches are stored transposed.
            tensor<T> const stacked = random_tensor<T>({3, n + 3, n}, 23), right = random_tensor<T>({3, n + 3, n}, 24);
            std::vector<tensor<T>> in_order;
            buffer<T> copy;
            for (std::size_t p = 0; p < 3; ++p) {
                tensor<T> slice({n + 3, n}, buffer<T>(stacked.data.begin() + p * n * (n + 3),
                                                      stacked.data.begin() + (p + 1) * n * (n + 3)));
                buffer<T> const t = transposed(slice).data;
                copy.insert(copy.end(), t.begin(), t.end());
            }
            tensor<T> const copied({3, n, n + 3}, copy);
            EXPECT_TRUE(same_bits(einsum_of<T>("bji,bjk->bik", {&stacked, &right}).data,
                                  einsum_of<T>("bij,bjk->bik", {&copied, &right}).data))
                << int(path) << " " << n;
        }
    }
}

}  // namespace

TEST(EinsumPairwise, TransposedOperandsGiveTheBitsOfTransposedCopies) {
    expect_transposed_reads_match_copies<double>();
    expect_transposed_reads_match_copies<cplx>();
}

namespace {

struct route_case {
    char const* spec;
    std::vector<std::vector<std::size_t>> shapes;
};

// Specs for every route, sized so that each parallel loop has work for several threads.
std::vector<route_case> const route_cases = {
    {"i,i->", {{300000}, {300000}}},                   // chunked dot
    {"ij,j->i", {{3000, 200}, {200}}},                 // matrix-vector, 64-row blocks
    {"ij,j->i", {{12, 20000}, {20000}}},               // matrix-vector, one chunked dot per row
    {"i,ij->j", {{300}, {300, 2000}}},                 // vector-matrix, 128-column blocks
    {"ij,jk->ik", {{96, 80}, {80, 100}}},              // one matrix product
    {"bij,bjk->bik", {{24, 48, 48}, {24, 48, 48}}},    // batched products
    {"bij,bjk->kbi", {{24, 48, 48}, {24, 48, 48}}},    // batched, permuted result
    {"bi,bi->b", {{64, 5000}, {64, 5000}}},            // batched dots
    {"ij->ji", {{700, 513}}},                          // tiled transpose
    {"ij,jk,kl->il", {{60, 50}, {50, 70}, {70, 40}}},  // planned chain
};

template <class T>
buffer<T> evaluate(route_case const& c) {
    std::vector<tensor<T>> operands;
    std::uint32_t seed = 11;
    for (auto const& shape : c.shapes) operands.push_back(random_tensor<T>(shape, seed++));
    std::vector<tensor<T> const*> pointers;
    for (auto const& t : operands) pointers.push_back(&t);
    return einsum_impl<T>(c.spec, pointers).data;
}

template <class T>
void expect_same_for_every_cap() {
    for (std::uint8_t path : reference::available_paths()) {
        reference::path_scope const on_path(path);
        for (route_case const& c : route_cases) {
            buffer<T> serial;
            {
                reference::thread_scope const one(1);
                serial = evaluate<T>(c);
            }
            for (std::size_t cap : {2u, 3u, 0u}) {
                reference::thread_scope const threads(cap);
                EXPECT_TRUE(same_bits(evaluate<T>(c), serial)) << c.spec << " path " << int(path) << " cap " << cap;
            }
        }
    }
}

}  // namespace

TEST(EinsumThreads, RoutesGiveTheSameBitsForEveryThreadCap) {
    expect_same_for_every_cap<double>();
    expect_same_for_every_cap<cplx>();
}
