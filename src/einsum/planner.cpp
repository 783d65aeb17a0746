#include "einsum/planner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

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

// A set of labels: one bit per char value.
class label_set {
public:
    void insert(char label) { words_[slot(label) / 64] |= bit(label); }
    bool contains(char label) const { return (words_[slot(label) / 64] & bit(label)) != 0; }
    bool meets(label_set const& other) const {
        for (std::size_t w = 0; w < words_.size(); ++w)
            if ((words_[w] & other.words_[w]) != 0) return true;
        return false;
    }

private:
    static std::size_t slot(char label) { return static_cast<unsigned char>(label); }
    static std::uint64_t bit(char label) { return std::uint64_t{1} << (slot(label) % 64); }
    std::array<std::uint64_t, 4> words_{};
};

// The greedy pass's measures of a pair. A pair's labels never change, and
// neither does which of them survive it: a label of the pair that some other
// operand carries is carried on by every result that operand enters. So a
// pair's measures are fixed once its later operand has appeared.
struct pair_measure {
    bool shares = false;
    double cost = 0.0;
    double size = 0.0;
};

// Whether pair a is preferred to pair b: sharing pairs first (outer products
// only compete when no pair shares a label), then the smaller cost, then the
// smaller size. For costs and sizes that are not NaN this is the choice of
// the greedy pass's scan; equal measures leave the earlier pair.
bool preferred(pair_measure const& a, pair_measure const& b) {
    if (a.shares != b.shares) return a.shares;
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.size < b.size;
}

constexpr std::size_t no_operand = static_cast<std::size_t>(-1);

// The greedy plan. Operands are numbered in the order they enter the list
// (results after every original), so number order is list order and the
// visiting order of pairs is the order of their numbers. Each operand keeps
// its preferred partner among the later operands; a step measures only the
// pairs of its result, and searches anew only the rows whose partner it used.
class greedy_planner {
public:
    greedy_planner(std::vector<std::string> const& operands, std::string const& output,
                   std::map<char, std::size_t> const& extents) {
        for (char label : output) output_.insert(label);
        for (std::string const& labels : operands) add_operand(labels, extents);
        for (std::size_t i = 0; i < operands_.size(); ++i) find_partner(i);
    }

    std::vector<contraction_step> plan() {
        std::vector<contraction_step> steps;
        for (std::size_t live = operands_.size(); live > 1; --live) {
            auto const [a, b] = any_nan_ ? scanned_pair() : preferred_pair();
            steps.push_back({position_of(a), position_of(b)});
            join(a, b);
        }
        return steps;
    }

private:
    struct operand {
        std::string labels;  // each once, in order of first appearance
        label_set set;
        bool live = true;
        std::size_t partner = no_operand;  // the preferred later operand
        pair_measure with_partner;
    };

    void add_operand(std::string const& labels, std::map<char, std::size_t> const& extents) {
        operand next;
        for (char label : labels) {
            if (next.set.contains(label)) continue;
            next.set.insert(label);
            next.labels += label;
            extent_[slot(label)] = static_cast<double>(extents.at(label));
            add_holder(label);
        }
        operands_.push_back(std::move(next));
    }

    void add_holder(char label) {
        if (++holders_[slot(label)] == 2) ++shared_labels_;
    }

    void remove_holder(char label) {
        if (holders_[slot(label)]-- == 2) --shared_labels_;
    }

    // Whether a label of pair (i, j) survives it: the output or another
    // operand of the list needs it.
    bool survives(char label, std::size_t i, std::size_t j) const {
        if (output_.contains(label)) return true;
        std::size_t const in_pair = std::size_t{operands_[i].set.contains(label)} + operands_[j].set.contains(label);
        return holders_[slot(label)] > in_pair;
    }

    // The distinct labels of i followed by those of j, in order of first
    // appearance, that survive the pair.
    std::string kept(std::size_t i, std::size_t j) const {
        std::string labels;
        for (char label : operands_[i].labels)
            if (survives(label, i, j)) labels += label;
        for (char label : operands_[j].labels)
            if (!operands_[i].set.contains(label) && survives(label, i, j)) labels += label;
        return labels;
    }

    // Cost and size multiplied label by label in the same order as the
    // scan's, so that every rounding is the same.
    pair_measure measure(std::size_t i, std::size_t j) {
        operand const& first = operands_[i];
        operand const& second = operands_[j];
        pair_measure m;
        m.shares = first.set.meets(second.set);
        m.cost = 1.0;
        for (char label : first.labels) m.cost *= extent_[slot(label)];
        for (char label : second.labels)
            if (!first.set.contains(label)) m.cost *= extent_[slot(label)];
        m.size = 1.0;
        for (char label : kept(i, j)) m.size *= extent_[slot(label)];
        if (std::isnan(m.cost) || std::isnan(m.size)) any_nan_ = true;
        return m;
    }

    // Makes j operand i's partner when the pair is preferred to the one it
    // has; j comes after every partner offered before.
    void offer(std::size_t i, std::size_t j) {
        pair_measure const m = measure(i, j);
        operand& row = operands_[i];
        if (row.partner == no_operand || preferred(m, row.with_partner)) {
            row.partner = j;
            row.with_partner = m;
        }
    }

    // Operand i's preferred partner among the later live operands.
    void find_partner(std::size_t i) {
        operands_[i].partner = no_operand;
        for (std::size_t j = i + 1; j < operands_.size(); ++j)
            if (operands_[j].live) offer(i, j);
    }

    // The preferred pair over all rows; equal measures keep the earlier row.
    std::pair<std::size_t, std::size_t> preferred_pair() const {
        std::size_t best = no_operand;
        for (std::size_t i = 0; i < operands_.size(); ++i) {
            operand const& row = operands_[i];
            if (!row.live || row.partner == no_operand) continue;
            if (best == no_operand || preferred(row.with_partner, operands_[best].with_partner)) best = i;
        }
        return {best, operands_[best].partner};
    }

    // The scan in visiting order, for lists where a NaN cost or size makes
    // the order of the comparisons matter: a pair replaces the best only by a
    // smaller cost, or an equal cost and a smaller size.
    std::pair<std::size_t, std::size_t> scanned_pair() {
        bool const sharing = shared_labels_ > 0;
        double best_cost = -1.0, best_size = 0.0;
        std::pair<std::size_t, std::size_t> best{no_operand, no_operand};
        for (std::size_t i = 0; i < operands_.size(); ++i) {
            if (!operands_[i].live) continue;
            for (std::size_t j = i + 1; j < operands_.size(); ++j) {
                if (!operands_[j].live) continue;
                pair_measure const m = measure(i, j);
                if (sharing && !m.shares) continue;
                if (best_cost < 0.0 || m.cost < best_cost || (m.cost == best_cost && m.size < best_size)) {
                    best_cost = m.cost;
                    best_size = m.size;
                    best = {i, j};
                }
            }
        }
        return best;
    }

    std::size_t position_of(std::size_t k) const {
        std::size_t position = 0;
        for (std::size_t i = 0; i < k; ++i) position += operands_[i].live;
        return position;
    }

    // Replaces a and b by their result at the end of the list.
    void join(std::size_t a, std::size_t b) {
        std::string const result = kept(a, b);
        for (std::size_t k : {a, b}) {
            operands_[k].live = false;
            for (char label : operands_[k].labels) remove_holder(label);
        }
        operand next;
        for (char label : result) {
            next.set.insert(label);
            add_holder(label);
        }
        next.labels = result;
        operands_.push_back(std::move(next));
        if (any_nan_) return;
        std::size_t const c = operands_.size() - 1;
        for (std::size_t i = 0; i < c; ++i) {
            if (!operands_[i].live) continue;
            if (operands_[i].partner == a || operands_[i].partner == b)
                find_partner(i);
            else
                offer(i, c);
        }
    }

    static std::size_t slot(char label) { return static_cast<unsigned char>(label); }

    std::vector<operand> operands_;
    label_set output_;
    std::array<double, 256> extent_{};
    std::array<std::size_t, 256> holders_{};  // live operands carrying each label
    std::size_t shared_labels_ = 0;           // labels carried by two or more
    bool any_nan_ = false;
};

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
    if (operands.size() > 4) return greedy_planner(operands, output, extents).plan();
    std::vector<contraction_step> plan;
    double cost = 0.0, peak = 0.0;
    cheapest_path(operands, output, extents, plan, cost, peak);
    return plan;
}

}  // namespace veldra::detail
