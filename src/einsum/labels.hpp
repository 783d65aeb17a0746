#pragma once
// Small questions the einsum routes ask of label strings: whether a string
// holds a label, and the extents of its labels as a shape or as a checked
// product (dimension_error "dimension product overflows std::size_t" past
// 64 bits). Extents are read by checked lookup (std::out_of_range for a label
// missing from the table).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/checks.hpp"

namespace veldra::detail {

inline bool holds(std::string const& labels, char label) { return labels.find(label) != std::string::npos; }

inline std::vector<std::size_t> shape_of(std::string const& labels, std::map<char, std::size_t> const& extents) {
    std::vector<std::size_t> shape;
    shape.reserve(labels.size());
    for (char label : labels) shape.push_back(extents.at(label));
    return shape;
}

inline std::size_t extent_product(std::string const& labels, std::map<char, std::size_t> const& extents) {
    std::size_t product = 1;
    for (char label : labels) product = checked_mul(product, extents.at(label));
    return product;
}

}  // namespace veldra::detail
