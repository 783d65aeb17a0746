/*
 * Checks broadcasting of two tensors at three levels: the combined shape, the per-axis strides and
 * the elementwise application. Operands come from iota, so a value equals its flat position and a
 * wrong read shows as a wrong number. expect_broadcast_matches_reference recomputes results
 * through element_at, an independent index calculation that uses none of the stride code under
 * test. Further tests count calls of the element function and pin down the error texts and the
 * treatment of zero extents.
 */
#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <string>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "core/tensor.hpp"
#include "ops/binary.hpp"
#include "ops/broadcast.hpp"
#include "test_support.hpp"

using namespace veldra;
using shape_t = std::vector<std::size_t>;
using cplx = std::complex<double>;

using test_support::message_of;

namespace {

// A tensor of the given shape holding 0, 1, 2, ... in row-major order.
tensor<double> iota(shape_t shape) {
    // The product starts at 1, so the empty shape gets one element, while a zero extent gives an
    // empty buffer.
    std::size_t n = 1;
    for (std::size_t e : shape) n *= e;
    buffer<double> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<double>(i);
    return tensor<double>(std::move(shape), std::move(data));
}

// The element of t at a result index, by NumPy's rule: axes aligned at the
// end, extent-1 and missing axes pinned to 0.
double element_at(tensor<double> const& t, shape_t const& index) {
    // The index needs at least as many axes as t, or this unsigned difference wraps around.
    std::size_t const missing = index.size() - t.shape.size();
    std::size_t flat = 0;
    for (std::size_t i = 0; i < t.shape.size(); ++i) {
        std::size_t const e = t.shape[i];
        // Row-major position built axis by axis. For shape (3, 1) and index {1, 2, 3}, missing is
        // 1: the first step gives 0 * 3 + 2 = 2, the second 2 * 1 + 0 = 2, so the last index is
        // ignored.
        flat = flat * e + (e == 1 ? 0 : index[missing + i]);
    }
    return t.data[flat];
}

// Every element of a broadcast result, recomputed position by position.
void expect_broadcast_matches_reference(tensor<double> const& a, tensor<double> const& b) {
    // Not symmetric, so swapped operands are noticed, and distinct for each pair while y is a
    // whole number below 1000; the operands used here hold at most 24 elements.
    auto pair_code = [](double x, double y) { return x * 1000.0 + y; };
    tensor<double> const r = broadcast_apply(a, b, pair_code);
    shape_t index(r.shape.size(), 0);
    for (std::size_t flat = 0; flat < r.data.size(); ++flat) {
        EXPECT_EQ(r.data[flat], pair_code(element_at(a, index), element_at(b, index)))
            << detail::shape_text(a.shape) << " with " << detail::shape_text(b.shape) << " at " << flat;
        // Advances the index like an odometer, last axis fastest, in step with flat. With shape
        // (2, 3), {0, 2} resets its last digit and carries to {1, 0}. For a scalar result the
        // index is empty and nothing moves.
        for (std::size_t i = index.size(); i-- > 0;) {
            if (++index[i] < r.shape[i]) break;
            index[i] = 0;
        }
    }
}

}  // namespace

TEST(BroadcastShape, CombinesAlignedAtTheLastAxis) {
    struct row {
        shape_t a, b, expected;
    };
    for (row const& c : {
             row{{2, 3}, {3}, {2, 3}},
             row{{2, 1}, {1, 3}, {2, 3}},
             row{{3}, {1, 3}, {1, 3}},
             row{{}, {2, 2}, {2, 2}},
             row{{}, {}, {}},
             row{{0, 3}, {1, 3}, {0, 3}},
             row{{0}, {1}, {0}},
             row{{2, 3, 4}, {3, 1}, {2, 3, 4}},
             row{{1, 0}, {5, 1}, {5, 0}},
         }) {
        EXPECT_EQ(broadcast_shape(c.a, c.b), c.expected) << detail::shape_text(c.a) << " " << detail::shape_text(c.b);
        // Swapping the operands must not change the resulting shape.
        EXPECT_EQ(broadcast_shape(c.b, c.a), c.expected);
    }
}

TEST(BroadcastShape, ClashNamesTheLeftShapeFirst) {
    struct row {
        shape_t a, b;
        char const* message;
    };
    for (row const& c : {
             row{{0}, {3}, "operands could not be broadcast together with shapes (0,) (3,)"},
             row{{3}, {0}, "operands could not be broadcast together with shapes (3,) (0,)"},
             row{{2, 3}, {3, 2}, "operands could not be broadcast together with shapes (2, 3) (3, 2)"},
             row{{2, 3}, {4}, "operands could not be broadcast together with shapes (2, 3) (4,)"},
         }) {
        EXPECT_EQ(message_of([&] { broadcast_shape(c.a, c.b); }), c.message);
        // The apply function must report the same text as the shape function, operands in the
        // order given.
        EXPECT_EQ(message_of([&] { broadcast_apply(iota(c.a), iota(c.b), detail::plus{}); }), c.message);
    }
}

TEST(BroadcastStrides, ZeroWhereBroadcastAndRowMajorElsewhere) {
    struct row {
        shape_t shape;
        std::size_t r;
        shape_t expected;
    };
    // An extent of 1 gets stride 0, and so does a missing leading axis. Shape (4, 1, 5) at rank 4
    // has row-major strides 5, 5, 1; the added axis and the middle one become 0, giving {0, 5, 0,
    // 1}.
    for (row const& c : {
             row{{3, 1}, 3, {0, 1, 0}},
             row{{2, 3, 4}, 3, {12, 4, 1}},
             row{{1, 3}, 2, {0, 1}},
             row{{}, 2, {0, 0}},
             row{{4, 1, 5}, 4, {0, 5, 0, 1}},
         })
        EXPECT_EQ(detail::broadcast_strides(c.shape, c.r), c.expected) << detail::shape_text(c.shape);
}

TEST(BroadcastApply, EveryElementMatchesThePositionalRule) {
    std::pair<shape_t, shape_t> const cases[] = {
        {{2, 3}, {3}},
        {{2, 1}, {1, 3}},
        {{3, 1}, {3, 1}},
        {{3}, {1, 3}},
        {{}, {2, 2}},
        {{2, 2}, {}},
        {{4, 1}, {}},
        {{2, 3, 4}, {3, 1}},
        {{3, 1}, {2, 3, 4}},
        {{2, 1, 4}, {3, 1}},
        {{1, 5}, {4, 1, 1}},
        {{2, 1, 3, 1}, {4, 1, 2}},
        {{}, {}},
        {{5}, {1}},
        {{1}, {5}},
    };
    for (auto const& [a, b] : cases) expect_broadcast_matches_reference(iota(a), iota(b));
}

TEST(BroadcastApply, ResultShapeAndFlatLoopForEqualShapes) {
    auto const r = broadcast_apply(iota({3, 1}), iota({3, 1}), detail::minus{});
    EXPECT_EQ(r.shape, (shape_t{3, 1}));
    // The result carries plain row-major strides: its extent-1 axis keeps stride 1, unlike in
    // broadcast_strides.
    EXPECT_EQ(r.strides, (shape_t{1, 1}));
    auto const s = broadcast_apply(iota({}), iota({}), detail::plus{});
    EXPECT_TRUE(s.shape.empty());
    ASSERT_EQ(s.data.size(), 1u);
}

TEST(BroadcastApply, TheFunctionRunsOncePerOutput) {
    int calls = 0;
    auto counting = [&calls](double x, double y) {
        ++calls;
        return x + y;
    };
    auto const r = broadcast_apply(iota({3, 1, 4}), iota({1, 5, 1}), counting);
    EXPECT_EQ(r.shape, (shape_t{3, 5, 4}));
    // The operands hold 12 and 5 elements, yet the count follows the 60 outputs.
    EXPECT_EQ(calls, 3 * 5 * 4);
    calls = 0;
    auto const s = broadcast_apply(iota({4, 1}), iota({2, 4, 1}), counting);
    EXPECT_EQ(s.shape, (shape_t{2, 4, 1}));
    EXPECT_EQ(calls, 8);
    calls = 0;
    auto const t = broadcast_apply(iota({3, 1}), iota({}), counting);
    EXPECT_EQ(t.data, (buffer<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(calls, 3);
}

TEST(BroadcastApply, EmptyResultsNeverCallTheFunction) {
    auto refusing = [](double, double) -> double {
        // ADD_FAILURE records the failure without returning, so it can be used in a function that
        // returns a value.
        ADD_FAILURE() << "element function called for an empty result";
        return 0.0;
    };
    struct row {
        shape_t a, b, expected;
    };
    for (row const& c : {row{{0, 3}, {1, 3}, {0, 3}}, row{{0}, {1}, {0}}, row{{0, 3}, {3}, {0, 3}}, row{{0}, {0}, {0}},
                         row{{2, 0}, {}, {2, 0}}}) {
        auto const r = broadcast_apply(iota(c.a), iota(c.b), refusing);
        EXPECT_EQ(r.shape, c.expected);
        EXPECT_TRUE(r.data.empty());
    }
}

TEST(BroadcastApply, HugeEmptyShapesFollowTheTensorProductRule) {
    // Two such extents multiply to 2^80, beyond a 64-bit std::size_t, while one alone fits.
    std::size_t const big = std::size_t{1} << 40;
    tensor<double> const a({big, 1, 0}, {});
    tensor<double> const b({1, big, 0}, {});
    auto const r = broadcast_apply(a, b, detail::plus{});
    // Multiplied from the last axis, the zero comes first and holds the product at 0.
    EXPECT_EQ(r.shape, (shape_t{big, big, 0}));
    EXPECT_TRUE(r.data.empty());

    // Each operand is valid alone, but the result (0, 2^40, 2^40) overflows at its last two axes
    // before the leading zero is reached.
    tensor<double> const c({0, 1, big}, {});
    tensor<double> const d({0, big, 1}, {});
    EXPECT_EQ(message_of([&] { broadcast_apply(c, d, detail::plus{}); }), "dimension product overflows std::size_t");
}
