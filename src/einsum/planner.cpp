/*
 * Decides in which order several operands are contracted pair by pair, looking only at label
 * strings and extents. Short lists go through a recursive search of every order, longer ones
 * through a greedy loop. Both price a pair by the labels it spans, find the surviving labels with
 * pair_keeps and shrink the list with after_step. The indices in a step therefore refer to the
 * list left by the steps before it, not to the original operands, and a plan must be carried out
 * in order.
 */
#include "einsum/planner.hpp"

#include <algorithm>

#include "einsum/labels.hpp"

namespace veldra::detail {

namespace {

// A pair measure: the product of the extents as doubles, from 1.0.
double size_estimate(std::string const& labels, std::map<char, std::size_t> const& extents) {
    // Doubles let huge products grow to infinity where an integer would wrap to a small,
    // attractive cost. No labels give 1.
    double product = 1.0;
    for (char label : labels) product *= static_cast<double>(extents.at(label));
    return product;
}

// The distinct labels of operand i followed by those of operand j.
std::string union_of(std::string const& a, std::string const& b) {
    std::string labels;
    for (std::string const* side : {&a, &b})
        for (char label : *side)
            if (!holds(labels, label)) labels += label;
    return labels;
}

// "ij" with "jk" at extents 2, 3, 4 costs 2·3·4 = 24, the multiplications of the matrix product; a
// shared label counts once.
double pair_cost(std::vector<std::string> const& operands, std::size_t i, std::size_t j,
                 std::map<char, std::size_t> const& extents) {
    return size_estimate(union_of(operands[i], operands[j]), extents);
}

bool share_a_label(std::string const& a, std::string const& b) {
    for (char label : a)
        if (holds(b, label)) return true;
    return false;
}

bool any_pair_shares(std::vector<std::string> const& operands) {
    for (std::size_t i = 0; i < operands.size(); ++i)
        for (std::size_t j = i + 1; j < operands.size(); ++j)
            if (share_a_label(operands[i], operands[j])) return true;
    return false;
}

// The list after step {i, j}: the others in order, then the pair's result labels.
std::vector<std::string> after_step(std::vector<std::string> const& operands, std::size_t i, std::size_t j,
                                    std::string const& kept) {
    // From four operands, step {0, 2} leaves old 1, old 3 and the result at positions 0, 1 and 2.
    std::vector<std::string> rest;
    rest.reserve(operands.size() - 1);
    for (std::size_t k = 0; k < operands.size(); ++k)
        if (k != i && k != j) rest.push_back(operands[k]);
    rest.push_back(kept);
    return rest;
}

std::vector<contraction_step> greedy_path(std::vector<std::string> operands, std::string const& output,
                                          std::map<char, std::size_t> const& extents) {
    std::vector<contraction_step> plan;
    while (operands.size() > 1) {
        // Asked again in each round, since merging can use up the last shared label; only then are
        // pairs with nothing in common considered.
        bool const sharing = any_pair_shares(operands);
        // Costs are never negative, so -1 marks that no pair has been taken yet.
        double best_cost = -1.0, best_size = 0.0;
        contraction_step best{0, 1};
        for (std::size_t i = 0; i < operands.size(); ++i) {
            for (std::size_t j = i + 1; j < operands.size(); ++j) {
                if (sharing && !share_a_label(operands[i], operands[j])) continue;
                double const cost = pair_cost(operands, i, j, extents);
                double const size = size_estimate(pair_keeps(operands, i, j, output), extents);
                // Strict comparisons leave a full tie with the pair met first. The test for a
                // negative best_cost lets the first candidate in even when its cost is infinite.
                if (best_cost < 0.0 || cost < best_cost || (cost == best_cost && size < best_size)) {
                    best_cost = cost;
                    best_size = size;
                    best = {i, j};
                }
            }
        }
        plan.push_back(best);
        operands = after_step(operands, best.i, best.j, pair_keeps(operands, best.i, best.j, output));
    }
    return plan;
}

}  // namespace

// For "ij", "jk", "kl" with output "il", pair (0, 1) has needed = "ilkl" and keeps "ik"; j is
// wanted nowhere else and is summed in this step.
std::string pair_keeps(std::vector<std::string> const& operands, std::size_t i, std::size_t j,
                       std::string const& output) {
    std::string needed = output;
    for (std::size_t k = 0; k < operands.size(); ++k)
        if (k != i && k != j) needed += operands[k];
    std::string kept;
    for (char label : operands[i] + operands[j])
        if (holds(needed, label) && !holds(kept, label)) kept += label;
    return kept;
}

// Tries each pair as the first step and solves the shortened list recursively. With extents i =
// 10, j = 100, k = 5, l = 50, "ij,jk,kl->il" costs 5000 + 2500 when (0, 1) goes first but 25000 +
// 50000 when (1, 2) does, so (0, 1) is chosen.
void cheapest_path(std::vector<std::string> const& operands, std::string const& output,
                   std::map<char, std::size_t> const& extents, std::vector<contraction_step>& plan, double& cost,
                   double& peak) {
    // Cleared before the early return, so a list of one operand reports an empty plan at no cost.
    plan.clear();
    cost = 0.0;
    peak = 0.0;
    if (operands.size() <= 1) return;
    // A flag instead of a starting cost of infinity: a first total that is itself infinite would
    // not compare smaller, and the plan would stay empty.
    bool first = true;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        for (std::size_t j = i + 1; j < operands.size(); ++j) {
            std::string const kept = pair_keeps(operands, i, j, output);
            std::vector<contraction_step> sub_plan;
            double sub_cost = 0.0, sub_peak = 0.0;
            cheapest_path(after_step(operands, i, j, kept), output, extents, sub_plan, sub_cost, sub_peak);
            double const total = pair_cost(operands, i, j, extents) + sub_cost;
            // The peak covers the results of all steps, the final one included, but not the
            // operands passed in.
            double const step_peak = std::max(sub_peak, size_estimate(kept, extents));
            if (first || total < cost || (total == cost && step_peak < peak)) {
                first = false;
                // The sub-plan was made for the list as it stands after {i, j}, so its indices can
                // follow that step unchanged.
                plan.assign(1, contraction_step{i, j});
                plan.insert(plan.end(), sub_plan.begin(), sub_plan.end());
                cost = total;
                peak = step_peak;
            }
        }
    }
}

std::vector<contraction_step> contraction_path(std::vector<std::string> operands, std::string const& output,
                                               std::map<char, std::size_t> const& extents) {
    // Four operands have 6·3·1 = 18 orders to try, five already 10·18 = 180.
    if (operands.size() > 4) return greedy_path(std::move(operands), output, extents);
    std::vector<contraction_step> plan;
    double cost = 0.0, peak = 0.0;
    cheapest_path(operands, output, extents, plan, cost, peak);
    return plan;
}

}  // namespace veldra::detail
