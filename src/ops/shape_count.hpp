#pragma once
// The element count of a result shape by the tensor constructor's own rule.

#include <cstddef>
#include <vector>

#include "core/checks.hpp"

namespace veldra::detail {

// The product of the extents folded from the last axis with checked_mul,
// which stops testing for overflow once the product is 0: exactly the shapes
// that a tensor accepts are counted, and the others refused with
// dimension_error "dimension product overflows std::size_t".
inline std::size_t shape_count(std::vector<std::size_t> const& shape) {
    std::size_t count = 1;
    for (std::size_t i = shape.size(); i-- > 0;) count = checked_mul(count, shape[i]);
    return count;
}

}  // namespace veldra::detail
