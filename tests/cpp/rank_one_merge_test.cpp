#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "eigen/rank_one_merge.hpp"
#include "eigen_test_support.hpp"
#include "factor_test_support.hpp"
#include "test_support.hpp"

using veldra::buffer;
using veldra::detail::merge_rank_one;
using veldra::detail::merge_workspace;
using namespace eigen_test;

namespace {

// A block ready to merge: the halves' eigenvalues (each ascending), their
// eigenvectors as the diagonal blocks of an n x n window inside a wider
// matrix of leading dimension ld, and the weights z.
struct merge_input {
    std::size_t n, k, ld;
    buffer<double> d, z;
    double rho;
    buffer<double> storage;  // ld x ld; the window starts at (1, 1)
    double* window() { return storage.data() + ld + 1; }
};

enum class basis { identity, random };

struct merge_case {
    std::string name;
    std::vector<double> top, bottom;  // each ascending
    double rho;
    basis vectors;
    std::vector<double> z;  // empty: the last row of the top half's vectors and the first of the bottom's
};

merge_input prepare(merge_case const& c, std::uint64_t seed) {
    merge_input in;
    in.k = c.top.size();
    in.n = in.k + c.bottom.size();
    in.ld = in.n + 3;
    in.rho = c.rho;
    in.d.assign(c.top.begin(), c.top.end());
    in.d.insert(in.d.end(), c.bottom.begin(), c.bottom.end());
    // Guard values outside the window show that nothing else is written.
    in.storage.assign(in.ld * in.ld, 7.0);
    double* w = in.window();
    for (std::size_t r = 0; r < in.n; ++r)
        for (std::size_t j = 0; j < in.n; ++j) w[r * in.ld + j] = 0.0;
    for (auto [offset, size] : {std::pair{std::size_t{0}, in.k}, std::pair{in.k, in.n - in.k}}) {
        buffer<double> q = c.vectors == basis::identity ? identity(size) : random_orthogonal(size, seed + offset);
        for (std::size_t r = 0; r < size; ++r)
            for (std::size_t j = 0; j < size; ++j) w[(offset + r) * in.ld + offset + j] = q[r * size + j];
    }
    if (!c.z.empty()) {
        in.z.assign(c.z.begin(), c.z.end());
    } else {
        in.z.resize(in.n);
        for (std::size_t j = 0; j < in.k; ++j) in.z[j] = w[(in.k - 1) * in.ld + j];
        for (std::size_t j = in.k; j < in.n; ++j) in.z[j] = -w[in.k * in.ld + j];
    }
    return in;
}

// The untorn block S (D + rho z z^T) S^T as a dense n x n matrix.
buffer<double> untorn(merge_input& in) {
    std::size_t const n = in.n;
    buffer<double> inner(n * n), s(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            inner[i * n + j] = in.rho * in.z[i] * in.z[j] + (i == j ? in.d[i] : 0.0);
            s[i * n + j] = in.window()[i * in.ld + j];
        }
    return factor_test::multiply(factor_test::multiply(s, inner, n, n, n), transposed(s, n), n, n, n);
}

buffer<double> window_copy(merge_input& in) {
    buffer<double> s(in.n * in.n);
    for (std::size_t i = 0; i < in.n; ++i) std::copy_n(in.window() + i * in.ld, in.n, s.data() + i * in.n);
    return s;
}

struct merged {
    buffer<double> d, vectors, storage;
};

merged run_merge(merge_input in, merge_workspace& workspace) {
    merge_rank_one(in.d, in.z, in.rho, in.window(), in.ld, in.n, in.k, workspace);
    buffer<double> vectors = window_copy(in);
    return {in.d, vectors, in.storage};
}

void expect_guards_kept(merge_input const& in, buffer<double> const& storage) {
    for (std::size_t r = 0; r < in.ld; ++r)
        for (std::size_t j = 0; j < in.ld; ++j) {
            bool const inside = r >= 1 && r <= in.n && j >= 1 && j <= in.n;
            if (!inside) {
                ASSERT_EQ(storage[r * in.ld + j], 7.0) << r << ", " << j;
            }
        }
}

std::vector<merge_case> merge_cases() {
    std::vector<merge_case> cases;
    cases.push_back(
        {"random halves", ascending_random(20, -1, 1, 1), ascending_random(23, -1, 1, 2), 0.8, basis::random, {}});
    cases.push_back(
        {"uneven halves", ascending_random(3, -1, 1, 3), ascending_random(30, -0.5, 1, 4), 0.3, basis::random, {}});
    cases.push_back({"one by one", {0.25}, {-0.5}, 0.7, basis::identity, {0.6, 0.8}});
    // One weight only: the single root uses the last-root bracket.
    cases.push_back({"single kept column",
                     ascending_random(4, 0, 1, 5),
                     ascending_random(4, 0, 1, 6),
                     0.9,
                     basis::identity,
                     {0, 0, 0, 0, 0, 1.0, 0, 0}});
    // Equal eigenvalues across the halves: the pairs are joined by rotations
    // and the kept columns span both halves' rows.
    cases.push_back({"shared eigenvalues", {-0.5, 0.1, 0.3, 0.7}, {-0.5, 0.1, 0.3, 0.7}, 0.6, basis::random, {}});
    // Many equal eigenvalues in both halves.
    cases.push_back(
        {"one repeated value", std::vector<double>(17, 0.5), std::vector<double>(16, 0.5), 0.4, basis::random, {}});
    cases.push_back(
        {"two clusters", {0.1, 0.1, 0.1, 0.1, 0.9, 0.9, 0.9}, {0.1, 0.1, 0.9, 0.9, 0.9, 0.9}, 0.5, basis::random, {}});
    // The identity plus a rank-one correction: every value but one deflates.
    cases.push_back({"identity plus rank one", std::vector<double>(12, 1.0), std::vector<double>(12, 1.0), 1.0,
                     basis::identity, std::vector<double>(24, 0.2)});
    // Values a few units in the last place apart from one half to the other.
    {
        std::vector<double> top = ascending_random(10, -1, 1, 7), bottom = top;
        for (double& x : bottom) x = std::nextafter(std::nextafter(x, 2.0), 2.0);
        cases.push_back({"near-equal values", top, bottom, 0.5, basis::random, {}});
    }
    cases.push_back(
        {"tiny weight", ascending_random(12, -1, 1, 8), ascending_random(12, -1, 1, 9), 1e-9, basis::random, {}});
    cases.push_back(
        {"large weight", ascending_random(12, -1, 1, 10), ascending_random(12, -1, 1, 11), 1e6, basis::random, {}});
    return cases;
}

}  // namespace

// The merged window holds orthonormal eigenvectors of the untorn block for
// the ascending merged values; nothing outside the window is touched.
TEST(RankOneMerge, EigenpairsOfTheUntornBlock) {
    for (merge_case const& c : merge_cases()) {
        SCOPED_TRACE(c.name);
        merge_input in = prepare(c, 17);
        buffer<double> const a = untorn(in);
        merge_workspace workspace;
        merged const out = run_merge(in, workspace);
        expect_guards_kept(in, out.storage);
        EXPECT_TRUE(std::is_sorted(out.d.begin(), out.d.end()));
        expect_eigenpairs(a, out.d, out.vectors, in.n, 10.0);
    }
}

// A zero tear weight deflates every column: the values are the halves'
// sorted together and the columns move with them, bit for bit.
TEST(RankOneMerge, ZeroWeightOnlyReorders) {
    merge_input in = prepare({"", {-0.2, 0.4, 0.9}, {-0.3, 0.4, 0.5, 2.0}, 0.0, basis::random, {}}, 3);
    buffer<double> const before = window_copy(in);
    merge_workspace workspace;
    merged const out = run_merge(in, workspace);
    std::vector<std::size_t> const moved = {3, 0, 1, 4, 5, 2, 6};  // one valid order of the two 0.4s
    std::vector<std::size_t> const swapped = {3, 0, 4, 1, 5, 2, 6};
    for (std::size_t i = 0; i < in.n; ++i) EXPECT_EQ(out.d[i], in.d[moved[i]]);
    auto same_columns = [&](std::vector<std::size_t> const& order) {
        for (std::size_t r = 0; r < in.n; ++r)
            for (std::size_t i = 0; i < in.n; ++i)
                if (out.vectors[r * in.n + i] != before[r * in.n + order[i]]) return false;
        return true;
    };
    EXPECT_TRUE(same_columns(moved) || same_columns(swapped));
}

// The weight test is inclusive: a weight whose 2 rho |z| / sqrt(2) equals the
// tolerance 2^-49 max(|d|, |z|/sqrt(2)) deflates, keeping its value and
// column exactly; one just above it enters the secular equation.
TEST(RankOneMerge, WeightAtTheToleranceDeflates) {
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "above" : "at");
        double const at = 0x1p-49 * 1.4142135623730951;  // rho = 1/2: 2 rho z / sqrt(2) = 2^-49
        std::vector<double> z = {0.5, 0.5, above ? std::nextafter(at, 1.0) : at, 0.5};
        merge_input in = prepare({"", {-0.75, 0.25}, {-0.5, 1.0}, 0.5, basis::identity, z}, 0);
        merge_workspace workspace;
        merged const out = run_merge(in, workspace);
        auto const at_value = std::find(out.d.begin(), out.d.end(), -0.5);
        ASSERT_EQ(at_value == out.d.end(), false);
        std::size_t const column = static_cast<std::size_t>(at_value - out.d.begin());
        bool unit_column = true;
        for (std::size_t r = 0; r < in.n; ++r)
            unit_column = unit_column && out.vectors[r * in.n + column] == (r == 2 ? 1.0 : 0.0);
        EXPECT_EQ(unit_column, !above);
    }
}

// A workspace grown and dirtied by a larger merge gives the same bits as a
// fresh one: no merge relies on what an earlier one left behind.
TEST(RankOneMerge, ReusedWorkspaceChangesNothing) {
    merge_case const small{"", ascending_random(9, -1, 1, 21), ascending_random(11, -1, 1, 22), 0.6, basis::random, {}};
    merge_case const large{"", ascending_random(40, -1, 1, 23), ascending_random(41, -1, 1, 24), 0.9, basis::random,
                           {}};
    merge_workspace fresh, reused;
    run_merge(prepare(large, 5), reused);
    merged const a = run_merge(prepare(small, 6), fresh);
    merged const b = run_merge(prepare(small, 6), reused);
    EXPECT_TRUE(factor_test::bitwise_equal(a.d, b.d));
    EXPECT_TRUE(factor_test::bitwise_equal(a.vectors, b.vectors));
}

// A NaN weight makes the secular equation fail; the error raised inside the
// parallel root loop reaches the caller.
TEST(RankOneMerge, NaNWeightFailsToConverge) {
    std::vector<double> z(16, 0.25);
    z[5] = std::nan("");
    merge_input in =
        prepare({"", ascending_random(8, -1, 1, 31), ascending_random(8, -1, 1, 32), 0.5, basis::identity, z}, 0);
    merge_workspace workspace;
    EXPECT_EQ(test_support::message_of([&] { run_merge(in, workspace); }), "the secular equation did not converge");
}

// Thread caps 1, 2, 3 and none give the same bits, on a merge large enough
// for every loop to reach the pool.
TEST(RankOneMergeThreads, ThreadCapsGiveIdenticalBits) {
    merge_case const c{"", ascending_random(150, -1, 1, 41), ascending_random(170, -1, 1, 42), 0.7, basis::random, {}};
    merge_workspace serial_workspace;
    merged reference;
    factor_test::with_thread_cap(1, [&] { reference = run_merge(prepare(c, 9), serial_workspace); });
    for (std::size_t cap : {2, 3, 0}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        merge_workspace workspace;
        merged out;
        factor_test::with_thread_cap(cap, [&] { out = run_merge(prepare(c, 9), workspace); });
        EXPECT_TRUE(factor_test::bitwise_equal(reference.d, out.d));
        EXPECT_TRUE(factor_test::bitwise_equal(reference.vectors, out.vectors));
    }
}
