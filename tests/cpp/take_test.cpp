/*
 * Checks range selection on tensors: the predicate that tells whether a strided range runs off its
 * axis, and the gather that uses one range per axis. The predicate is tested from a table of edge
 * cases. The gather is compared on random in-bounds ranges with a slow odometer-style reference,
 * then given selections it must refuse with a particular exception. Ranges are written as start,
 * step, count, keep throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

#include "core/errors.hpp"
#include "ops/reshape.hpp"

namespace {

using veldra::axis_range;
using veldra::detail::range_leaves_axis;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

TEST(RangeLeavesAxis, BoundsAndWrappingArithmetic) {
    struct row {
        axis_range range;
        std::size_t extent;
        bool leaves;
    };
    // A count of 0 touches no index, so even start 99 stays inside, while a negative count is
    // reported as leaving. With count 1 the step is irrelevant. Wrapping matters for step 2^62 and
    // count 5: the span 4 * 2^62 is 2^64, which wraps to 0 and would look like index 0.
    row const rows[] = {
        {{0, 1, 3, true}, 3, false},
        {{0, 1, 4, true}, 3, true},
        {{2, -1, 3, true}, 3, false},
        {{2, -1, 4, true}, 3, true},
        {{-1, 1, 1, true}, 3, true},
        {{3, 1, 1, true}, 3, true},
        {{1, 0, 1000, true}, 3, false},
        {{0, 1, -1, true}, 3, true},
        {{99, 7, 0, true}, 3, false},
        {{int64_min, int64_max, 0, true}, 3, false},
        {{2, int64_max, 1, true}, 3, false},
        // (count - 1)·step wraps to a small index without overflow checks.
        {{0, int64_max, 3, true}, 3, true},
        {{1, int64_min, 2, true}, 3, true},
        {{0, std::int64_t{1} << 62, 5, true}, 3, true},
        // start + span wraps.
        {{2, int64_max / 2, 3, true}, 3, true},
        {{0, 1, int64_max, true}, 3, true},
    };
    for (row const& r : rows)
        EXPECT_EQ(range_leaves_axis(r.range, r.extent), r.leaves)
            << "start " << r.range.start << " step " << r.range.step << " count " << r.range.count;
}

// The slow way: recompute every source index from the index vector.
veldra::buffer<double> reference_take(veldra::tensor<double> const& t, std::vector<axis_range> const& ranges) {
    std::size_t const rank = ranges.size();
    // Starting from 1, one count of 0 makes the product 0 and the result empty. The ranges must
    // already lie inside their axes, since nothing here checks them.
    std::size_t total = 1;
    for (auto const& r : ranges) total *= static_cast<std::size_t>(r.count);
    veldra::buffer<double> out;
    std::vector<std::int64_t> idx(rank, 0);
    for (std::size_t n = 0; n < total; ++n) {
        // Row-major position built axis by axis: in shape {2, 3}, source index (1, 2) gives 1 * 3
        // + 2 = 5.
        std::int64_t position = 0;
        for (std::size_t k = 0; k < rank; ++k)
            position = position * static_cast<std::int64_t>(t.shape[k]) + ranges[k].start + idx[k] * ranges[k].step;
        out.push_back(t.data[static_cast<std::size_t>(position)]);
        // Advances like an odometer, last axis fastest: with counts {2, 3}, (0, 2) resets to 0 and
        // carries to (1, 0).
        for (std::size_t k = rank; k-- > 0;) {
            if (++idx[k] < ranges[k].count) break;
            idx[k] = 0;
        }
    }
    return out;
}

TEST(Take, MatchesIndexRecomputationOnRandomRanges) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        std::size_t const rank = 1 + rng() % 4;
        std::vector<std::size_t> shape(rank);
        std::size_t size = 1;
        for (auto& e : shape) size *= (e = 1 + rng() % 6);
        veldra::buffer<double> data(size);
        // Each element holds its own flat position, so a wrong value shows which element was read
        // instead.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<double>(i);
        veldra::tensor<double> t(shape, std::move(data));

        std::vector<axis_range> ranges(rank);
        for (std::size_t k = 0; k < rank; ++k) {
            auto const extent = static_cast<std::int64_t>(shape[k]);
            axis_range& r = ranges[k];
            r.start = static_cast<std::int64_t>(rng() % shape[k]);
            r.step = static_cast<std::int64_t>(rng() % 5) - 2;
            // Further steps that fit after the start. Extent 6, start 1, step 2 gives (5 - 1) / 2
            // = 2, so up to three indices: 1, 3, 5. Step 0 never moves, so 4 is just a cap.
            std::int64_t room = r.step > 0 ? (extent - 1 - r.start) / r.step : r.step < 0 ? r.start / -r.step : 4;
            r.count = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(room + 1));
            r.keep = true;
        }
        auto const taken = veldra::take(t, ranges);
        ASSERT_EQ(taken.shape.size(), rank);
        for (std::size_t k = 0; k < rank; ++k) EXPECT_EQ(taken.shape[k], static_cast<std::size_t>(ranges[k].count));
        auto const expected = reference_take(t, ranges);
        ASSERT_EQ(taken.data.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(taken.data[i], expected[i]) << "trial " << trial;
    }
}

TEST(Take, RefusesMismatchedDropsBeforeGathering) {
    veldra::tensor<double> empty({0}, {});
    veldra::tensor<double> t({2, 3}, {0, 1, 2, 3, 4, 5});
    struct row {
        veldra::tensor<double> const* source;
        std::vector<axis_range> ranges;
    };
    // In each row the product of all counts differs from the product of the kept ones: 2 * 3 = 6
    // gathered against 3 in the second. With every axis dropped the kept product is 1, against 0
    // gathered.
    row const rows[] = {
        {&empty, {{0, 1, 0, false}}},                // nothing gathered, nothing kept
        {&t, {{0, 1, 2, false}, {0, 1, 3, true}}},   // dropped axis of count 2
        {&t, {{0, 1, 0, false}, {0, 1, 3, true}}},   // dropped axis of count 0
        {&t, {{0, 1, 1, false}, {5, 1, 0, false}}},  // all dropped, one selects nothing
    };
    for (row const& r : rows) {
        try {
            veldra::take(*r.source, r.ranges);
            ADD_FAILURE() << "no error";
        } catch (veldra::dimension_error const& e) {
            EXPECT_STREQ(e.what(), "tensor: data size does not match the shape");
        }
    }
    // A kept count of 0 gives an empty tensor whatever the dropped counts.
    auto const none = veldra::take(t, {{0, 1, 2, false}, {0, 1, 0, true}});
    EXPECT_EQ(none.shape, std::vector<std::size_t>{0});
}

TEST(Take, RefusesHugeSelectionsWithoutAllocating) {
    veldra::tensor<double> t({3, 3}, veldra::buffer<double>(9, 1.0));
    // Step 0 repeats index 0, so huge counts stay within an axis of 3. The first call asks for
    // 2^30 * 2^31 = 2^61 doubles, a count that fits 64 bits though its 2^64 bytes do not; the
    // second asks for 2^100 elements, where the count itself overflows.
    std::int64_t const huge = std::int64_t{1} << 30;
    EXPECT_THROW(veldra::take(t, {{0, 0, huge, true}, {0, 0, 2 * huge, true}}), std::length_error);
    EXPECT_THROW(veldra::take(t, {{0, 0, huge << 10, true}, {0, 0, huge << 30, true}}), veldra::dimension_error);
}

}  // namespace
