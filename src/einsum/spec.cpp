/*
 * Parses an einsum spec and checks it against the operands, producing the input and output labels,
 * the extent of each label and the labels to sum. The text is stripped of spaces and given an
 * explicit output if it has none, then split and checked from left to right. Checking the operands
 * fills the extent table, which the output check and the list of summed labels read, so those
 * steps cannot be reordered. The first failing check throws, and its place in this sequence
 * decides which error the caller sees.
 */
#include "einsum/spec.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace veldra::detail {

namespace {

// Runs before the arrow is looked for, so an arrow with a space between its two characters is
// still recognised.
std::string without_spaces(std::string const& spec) {
    std::string stripped;
    stripped.reserve(spec.size());
    std::copy_if(spec.begin(), spec.end(), std::back_inserter(stripped), [](char c) { return !is_spec_space(c); });
    return stripped;
}

// An implicit spec gets "->" and every byte it holds exactly once, ascending
// (commas aside; invalid bytes too, which the input check then reports).
// Returns the position of the appended arrow.
std::size_t complete_implicit_output(std::string& spec) {
    std::size_t const arrow = spec.size();
    // The ordered map supplies the ascending output. For "ij,jk" the counts are i = 1, j = 2, k =
    // 1, so the text becomes "ij,jk->ik" and 5 is returned.
    std::map<char, std::size_t> counts;
    for (char c : spec)
        if (c != ',') ++counts[c];
    spec += "->";
    for (auto const& [label, count] : counts)
        if (count == 1) spec += label;
    return arrow;
}

// Fills the extent table while checking. The operand pointers are dereferenced without a test and
// must not be null.
template <class T>
void check_operands(std::vector<std::string> const& inputs, std::vector<tensor<T> const*> const& operands,
                    std::map<char, std::size_t>& extents) {
    if (inputs.size() != operands.size()) throw einsum_error("einsum: number of operands does not match the spec");
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        std::vector<std::size_t> const& shape = operands[t]->shape;
        // Has to come before the loop, which uses the same k to index both the shape and the
        // subscripts.
        if (shape.size() != inputs[t].size()) throw einsum_error("einsum: operand rank does not match its subscripts");
        for (std::size_t k = 0; k < shape.size(); ++k) {
            // emplace leaves an existing entry alone, so the first extent seen for a label is the
            // one later ones are held to. This covers repeats within one operand too: "ii" on a
            // 2×3 tensor throws.
            auto const [entry, added] = extents.emplace(inputs[t][k], shape[k]);
            if (!added && entry->second != shape[k])
                throw dimension_error("einsum: inconsistent extent for a repeated label");
        }
    }
}

void check_output(std::string const& output, std::map<char, std::size_t> const& extents) {
    for (std::size_t k = 0; k < output.size(); ++k) {
        char const c = output[k];
        if (!is_label(c)) throw einsum_error("einsum: invalid character in output subscripts");
        if (!extents.contains(c)) throw einsum_error("einsum: output label not present in any input");
        // Finding the label at an earlier position means it was already listed, as in "ii" at k =
        // 1.
        if (output.find(c) < k) throw einsum_error("einsum: repeated output label");
    }
}

}  // namespace

// Every comma opens a new entry, so empty subscripts are kept: "ij," gives "ij" and "", and an
// empty string gives a single "". Such an entry matches an operand of rank 0.
std::vector<std::string> split_inputs(std::string const& input_side) {
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<std::size_t>(std::count(input_side.begin(), input_side.end(), ',')) + 1);
    inputs.emplace_back();
    for (char c : input_side) {
        if (c == ',')
            inputs.emplace_back();
        else if (is_label(c))
            inputs.back() += c;
        else
            throw einsum_error("einsum: invalid character in input subscripts");
    }
    return inputs;
}

template <class T>
einsum_spec validate_spec(std::string const& spec, std::vector<tensor<T> const*> const& operands) {
    std::string text = without_spaces(spec);
    std::size_t arrow = text.size() >= 2 ? text.find("->") : std::string::npos;
    if (arrow == std::string::npos) arrow = complete_implicit_output(text);
    einsum_spec result;
    result.inputs = split_inputs(text.substr(0, arrow));
    check_operands(result.inputs, operands, result.extents);
    // Both ways of setting arrow leave "->" at that position, so arrow + 2 is at most the text's
    // length and an empty output is valid.
    result.output = text.substr(arrow + 2);
    check_output(result.output, result.extents);
    // The table is ordered, so summed lists its labels in ascending order, each once. "ij,jk->ik"
    // gives "j", and "ij->" gives "ij".
    for (auto const& [label, extent] : result.extents)
        if (result.output.find(label) == std::string::npos) result.summed += label;
    return result;
}

// Only these two element types are available to other source files, as the template is defined
// here and not in the header.
template einsum_spec validate_spec<double>(std::string const&, std::vector<tensor<double> const*> const&);
template einsum_spec validate_spec<std::complex<double>>(std::string const&,
                                                         std::vector<tensor<std::complex<double>> const*> const&);

}  // namespace veldra::detail
