#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "einsum/planner.hpp"

using namespace veldra::detail;

namespace {

using extent_table = std::map<char, std::size_t>;
using plan = std::vector<contraction_step>;

// The greedy pass as a plain scan: every pass recomputes the sharing test and
// every pair's cost and result from the label strings. This is the planner's
// definition, kept here as the reference the planner's choices must equal.
namespace scan {

bool holds(std::string const& labels, char label) { return labels.find(label) != std::string::npos; }

double size_estimate(std::string const& labels, extent_table const& extents) {
    double product = 1.0;
    for (char label : labels) product *= static_cast<double>(extents.at(label));
    return product;
}

std::string union_of(std::string const& a, std::string const& b) {
    std::string labels;
    for (std::string const* side : {&a, &b})
        for (char label : *side)
            if (!holds(labels, label)) labels += label;
    return labels;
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

std::string keeps(std::vector<std::string> const& operands, std::size_t i, std::size_t j, std::string const& output) {
    std::string needed = output;
    for (std::size_t k = 0; k < operands.size(); ++k)
        if (k != i && k != j) needed += operands[k];
    std::string kept;
    for (char label : operands[i] + operands[j])
        if (holds(needed, label) && !holds(kept, label)) kept += label;
    return kept;
}

plan greedy(std::vector<std::string> operands, std::string const& output, extent_table const& extents) {
    plan steps;
    while (operands.size() > 1) {
        bool const sharing = any_pair_shares(operands);
        double best_cost = -1.0, best_size = 0.0;
        contraction_step best{0, 1};
        for (std::size_t i = 0; i < operands.size(); ++i) {
            for (std::size_t j = i + 1; j < operands.size(); ++j) {
                if (sharing && !share_a_label(operands[i], operands[j])) continue;
                double const cost = size_estimate(union_of(operands[i], operands[j]), extents);
                double const size = size_estimate(keeps(operands, i, j, output), extents);
                if (best_cost < 0.0 || cost < best_cost || (cost == best_cost && size < best_size)) {
                    best_cost = cost;
                    best_size = size;
                    best = {i, j};
                }
            }
        }
        steps.push_back(best);
        std::string const kept = keeps(operands, best.i, best.j, output);
        operands.erase(operands.begin() + static_cast<std::ptrdiff_t>(best.j));
        operands.erase(operands.begin() + static_cast<std::ptrdiff_t>(best.i));
        operands.push_back(kept);
    }
    return steps;
}

}  // namespace scan

std::string plan_text(plan const& steps) {
    std::string text;
    for (contraction_step const& s : steps) text += '{' + std::to_string(s.i) + ',' + std::to_string(s.j) + '}';
    return text;
}

std::string const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A random planning problem. Few letters and small extents make ties and
// shared labels common; extents up to 2^63 with zeros among them make costs
// overflow to infinity and, multiplied by a zero, to NaN.
struct problem {
    std::vector<std::string> operands;
    std::string output;
    extent_table extents;
};

problem random_problem(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](std::size_t below) { return static_cast<std::size_t>(rng() % below); };
    std::size_t const counts[] = {5, 6, 7, 9, 12, 17, 30, 45};
    std::size_t const alphabets[] = {1, 2, 3, 5, 8, 20, 52};
    std::size_t const lengths[] = {0, 1, 2, 3, 6, 20};
    std::size_t const n = counts[pick(std::size(counts))];
    std::size_t const alphabet = alphabets[pick(std::size(alphabets))];
    std::size_t const longest = lengths[pick(std::size(lengths))];
    bool const repeats = pick(4) == 0;  // the same label twice in one string
    std::size_t const extent_kind = pick(3);

    problem p;
    for (std::size_t k = 0; k < alphabet; ++k) {
        std::size_t extent = 0;
        if (extent_kind == 0)
            extent = pick(4);
        else if (extent_kind == 1)
            extent = 1 + pick(1000);
        else
            extent = pick(5) == 0 ? 0 : (std::size_t{1} << 62) + pick(std::size_t{1} << 62);
        p.extents[letters[k]] = extent;
    }
    for (std::size_t t = 0; t < n; ++t) {
        std::string labels;
        std::size_t const length = pick(longest + 1);
        while (labels.size() < length) {
            char const label = letters[pick(alphabet)];
            if (repeats || labels.find(label) == std::string::npos) labels += label;
            if (!repeats && labels.size() == alphabet) break;
        }
        p.operands.push_back(labels);
    }
    for (std::size_t k = 0; k < alphabet; ++k)
        if (pick(3) == 0) p.output += letters[k];
    return p;
}

}  // namespace

TEST(GreedyPlanner, ChoosesAsTheScanOnRandomLabelSets) {
    for (std::uint64_t seed = 0; seed < 600; ++seed) {
        problem const p = random_problem(seed);
        EXPECT_EQ(plan_text(contraction_path(p.operands, p.output, p.extents)),
                  plan_text(scan::greedy(p.operands, p.output, p.extents)))
            << "seed " << seed;
    }
}

TEST(GreedyPlanner, ChoosesAsTheScanWhereCostsOverflowOrAreNaN) {
    std::size_t const huge = std::size_t{1} << 63;
    // Seventeen labels of extent 2^63 overflow a product; a zero after them makes it NaN.
    std::string const wide = "ABCDEFGHIJKLMNOPQ";
    extent_table extents = {{'a', 2}, {'b', 2}, {'c', 3}, {'z', 0}};
    for (char label : wide) extents[label] = huge;
    struct planning_case {
        char const* what;
        std::vector<std::string> operands;
        std::string output;
    } const cases[] = {
        // The first candidate's NaN cost is never replaced: nothing compares below it.
        {"NaN first", {wide + "z", "z", "a", "a", "b"}, ""},
        // A NaN met after a finite best never replaces it.
        {"NaN after a finite best", {"a", "a", wide + "z", "z", "c", "c"}, ""},
        // Pair (1, 2) is NaN, (1, 3) cheaper than the best of row 0: the scan
        // takes (1, 3), although the NaN comes first among the pairs of operand 1.
        {"NaN before a cheaper pair", {"c", "b", "b" + wide + "z", "b", "c"}, ""},
        // No pair is NaN until the first result, JKLMNOPQz, meets ABCDEFGHIa.
        {"NaN from a result", {"ABCDEFGHIa", "JKLMNOPQb", "bz", "c", "c"}, wide + "z"},
        // Infinite costs tie and fall to the size, then to the earlier pair.
        {"infinite ties", {wide, wide, wide + "a", wide + "a", "b", "b"}, "A"},
        {"infinite sizes", {wide + "a", wide + "b", wide + "a", wide + "b", wide}, wide},
    };
    for (planning_case const& c : cases)
        EXPECT_EQ(plan_text(contraction_path(c.operands, c.output, extents)),
                  plan_text(scan::greedy(c.operands, c.output, extents)))
            << c.what;
}

TEST(GreedyPlanner, MissingExtentThrowsOutOfRange) {
    extent_table const extents = {{'a', 2}};
    EXPECT_THROW(contraction_path({"a", "a", "a", "a", "ab"}, "", extents), std::out_of_range);
}
