/*
 * Works out the shape two operands share when aligned at their last axes, and the element step an
 * operand takes along each axis of that result.
 */
#include "ops/broadcast.hpp"

#include "core/checks.hpp"
#include "core/errors.hpp"

namespace veldra {

namespace {

// The extent of an operand on result axis i, 1 where the operand has no axis.
std::size_t extent_on(std::vector<std::size_t> const& shape, std::size_t r, std::size_t i) {
    // r must be at least the operand's rank, or this subtraction wraps.
    std::size_t const missing = r - shape.size();
    return i < missing ? 1 : shape[i - missing];
}

}  // namespace

std::vector<std::size_t> broadcast_shape(std::vector<std::size_t> const& a, std::vector<std::size_t> const& b) {
    std::size_t const r = std::max(a.size(), b.size());
    std::vector<std::size_t> shape(r);
    for (std::size_t i = 0; i < r; ++i) {
        std::size_t const ea = extent_on(a, r, i);
        std::size_t const eb = extent_on(b, r, i);
        // An extent of 1 yields to the other one even when that is 0, so {3, 1} with {0} gives {3,
        // 0}.
        if (ea == eb || eb == 1) {
            shape[i] = ea;
        } else if (ea == 1) {
            shape[i] = eb;
        } else {
            throw dimension_error("operands could not be broadcast together with shapes " + detail::shape_text(a) +
                                  " " + detail::shape_text(b));
        }
    }
    return shape;
}

namespace detail {

std::vector<std::size_t> broadcast_strides(std::vector<std::size_t> const& shape, std::size_t r) {
    std::vector<std::size_t> strides(r, 0);
    std::size_t const offset = r - shape.size();
    std::size_t p = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // Shape {2, 1, 3} with r = 4 gives {0, 3, 0, 1}; the missing leading axis keeps its
        // initial 0.
        strides[offset + i] = shape[i] == 1 ? 0 : p;
        p *= shape[i];
    }
    return strides;
}

}  // namespace detail

}  // namespace veldra
