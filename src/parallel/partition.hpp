#pragma once
// How a routine cuts its work into pieces for the threads it may use: the
// one rule every site that sizes its pieces from the thread budget follows.
// A site states only its granule (the unit a piece is a whole number of),
// the pieces per thread it aims for and the narrowest and widest piece worth
// having; the rule gives the width. Sites whose pieces must keep a product's
// route ask kernels/gemm_route.hpp afterwards whether the width does.

#include <algorithm>
#include <cstddef>
#include <limits>

#include "parallel/parallel_for.hpp"

namespace veldra::detail {

// What a site states: every width is a multiple of granule; per_thread
// pieces per thread of the budget are aimed at; no piece is narrower than
// least (before rounding to the granule) nor wider than most (a multiple of
// the granule).
struct piece_rule {
    std::size_t granule = 1;
    std::size_t per_thread = 1;
    std::size_t least = 0;
    std::size_t most = std::numeric_limits<std::size_t>::max();
};

// The width of the pieces of `extent` units on `threads` threads:
// ⌈extent / (per_thread · threads)⌉ raised to least, rounded up to a
// multiple of the granule, at most `most`.
constexpr std::size_t piece_width(std::size_t extent, piece_rule const& rule, std::size_t threads) noexcept {
    std::size_t const even = blocks_of(extent, rule.per_thread * threads);
    return std::min(rule.most, blocks_of(std::max(even, rule.least), rule.granule) * rule.granule);
}

// The same on the thread budget of the calling thread.
inline std::size_t piece_width(std::size_t extent, piece_rule const& rule) {
    return piece_width(extent, rule, thread_budget());
}

// How many pieces `units` indivisible units are dealt into on `threads`
// threads, for sites that balance whole units rather than fix a width: one
// on one thread, else per_thread per thread, at most one per unit.
constexpr std::size_t piece_count(std::size_t units, std::size_t per_thread, std::size_t threads) noexcept {
    return threads == 1 ? std::min<std::size_t>(units, 1) : std::min(units, per_thread * threads);
}

// Where part `index` of `parts` starts when `units` units are shared out as
// evenly as whole units allow, the larger shares first; index = parts gives
// units.
constexpr std::size_t even_share_begin(std::size_t units, std::size_t parts, std::size_t index) noexcept {
    return index * (units / parts) + std::min(index, units % parts);
}

}  // namespace veldra::detail
