#pragma once
// The order of the pairwise steps of an einsum over three or more operands,
// planned on labels and extents alone: an exhaustive search over every order
// for at most four operands, a greedy choice one step at a time for more.
//
// A step's work is estimated as the product of the extents of every label its
// two operands carry, and its result size as the product of the extents of
// the labels that survive it (pair_keeps). The exhaustive search minimises the
// total work, breaks ties by the smaller largest result and then by the
// earliest pair in the order (0,1), (0,2), …, (n-2,n-1). The greedy pass picks
// the cheapest pair, only among pairs that share a label while any pair does,
// ties again to the smaller result, then the earlier pair.
//
// A step {i, j} (i < j) removes the operands at i and j from the current list
// and appends their result at the end; n operands give n - 1 steps, fewer than
// two an empty plan. Costs are doubles and may become infinite; they still
// compare. A label missing from the extent table throws std::out_of_range.
//
// The greedy pass measures a pair once and keeps, for every operand, its
// preferred partner among the later ones, so a plan takes about n² pair
// measures rather than n² per step. A NaN cost or size (an infinite product
// times an extent of 0) compares false with everything, so where one occurs
// the choice depends on the order of the comparisons: the pass then scans
// all pairs in visiting order, as its definition reads.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace veldra::detail {

struct contraction_step {
    std::size_t i;
    std::size_t j;
};

// The labels of operands i and j, each once in order of first appearance,
// that the output or any other operand of the list still needs.
std::string pair_keeps(std::vector<std::string> const& operands, std::size_t i, std::size_t j,
                       std::string const& output);

// The exhaustive search: writes the best plan, its total cost and its peak
// result size (incoming values are not read).
void cheapest_path(std::vector<std::string> const& operands, std::string const& output,
                   std::map<char, std::size_t> const& extents, std::vector<contraction_step>& plan, double& cost,
                   double& peak);

// The plan: exhaustive for at most four operands, greedy for more.
std::vector<contraction_step> contraction_path(std::vector<std::string> operands, std::string const& output,
                                               std::map<char, std::size_t> const& extents);

}  // namespace veldra::detail
