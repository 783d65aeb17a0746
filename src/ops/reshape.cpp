#include "ops/reshape.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/errors.hpp"
#include "ops/element_count.hpp"

namespace veldra {

template <class T>
tensor<T> reshape(tensor<T> const& t, std::vector<std::size_t> shape) {
    std::size_t const count = detail::element_count(shape);
    if (count != t.data.size())
        throw dimension_error("cannot reshape a tensor of size " + std::to_string(t.data.size()) + " into shape " +
                              detail::shape_text(shape));
    return tensor<T>(std::move(shape), buffer<T>(t.data));
}

namespace detail {

bool range_leaves_axis(axis_range const& range, std::size_t extent) {
    if (range.count < 0) return true;
    if (range.count == 0) return false;
    std::int64_t span;
    std::int64_t last;
    if (__builtin_mul_overflow(range.count - 1, range.step, &span)) return true;
    if (__builtin_add_overflow(range.start, span, &last)) return true;
    auto const inside = [extent](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < extent; };
    return !inside(range.start) || !inside(last);
}

}  // namespace detail

namespace {

// The element count of a shape as the tensor constructor checks it: folded
// from the last extent, with no overflow test once the product is 0.
std::size_t count_as_constructed(std::vector<std::size_t> const& shape) {
    std::size_t count = 1;
    for (std::size_t k = shape.size(); k-- > 0 && count != 0;) count = detail::checked_mul(count, shape[k]);
    return count;
}

std::vector<std::size_t> row_major_strides(std::vector<std::size_t> const& shape) {
    std::vector<std::size_t> strides(shape.size(), 1);
    for (std::size_t k = shape.size(); k-- > 1;) strides[k - 1] = strides[k] * shape[k];
    return strides;
}

// The checks that settle a take before any memory is touched, in the order a
// user sees their failures: overflow of the gathered count, the buffer limit,
// then the size of the result shape against the gathered count.
template <class T>
void require_gatherable(std::size_t gathered, std::vector<std::size_t> const& kept_shape) {
    if (gathered > detail::buffer_limit<T>()) throw std::length_error("vector::reserve");
    if (count_as_constructed(kept_shape) != gathered)
        throw dimension_error("tensor: data size does not match the shape");
}

template <class T>
void copy_strided(T const* source, std::ptrdiff_t step, std::size_t count, T* target) {
    if (step == 1) {
        std::copy(source, source + count, target);
        return;
    }
    for (std::size_t i = 0; i < count; ++i, source += step) target[i] = *source;
}

// Walks the selection row by row, the last axis innermost, keeping the source
// offset of the current row up to date by adding and removing whole axis steps
// rather than recomputing it from the index vector.
template <class T>
void gather(tensor<T> const& t, std::vector<axis_range> const& ranges, T* target, std::size_t gathered) {
    std::size_t const rank = ranges.size();
    if (rank == 0) {
        *target = t.data[0];
        return;
    }
    std::vector<std::size_t> const strides = row_major_strides(t.shape);
    std::vector<std::ptrdiff_t> delta(rank);
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < rank; ++k) {
        // A single index never moves, so its step (possibly huge) is never used.
        delta[k] = ranges[k].count > 1 ? ranges[k].step * static_cast<std::ptrdiff_t>(strides[k]) : 0;
        offset += ranges[k].start * static_cast<std::ptrdiff_t>(strides[k]);
    }
    auto const row_length = static_cast<std::size_t>(ranges[rank - 1].count);
    std::vector<std::size_t> idx(rank, 0);
    for (std::size_t row = 0, rows = gathered / row_length; row < rows; ++row) {
        copy_strided(t.data.data() + offset, delta[rank - 1], row_length, target);
        target += row_length;
        for (std::size_t k = rank - 1; k-- > 0;) {
            offset += delta[k];
            if (++idx[k] < static_cast<std::size_t>(ranges[k].count)) break;
            idx[k] = 0;
            offset -= ranges[k].count * delta[k];
        }
    }
}

}  // namespace

template <class T>
tensor<T> take(tensor<T> const& t, std::vector<axis_range> const& ranges) {
    if (ranges.size() != t.shape.size()) throw std::invalid_argument("_take: one range per axis");
    std::size_t gathered = 1;
    std::vector<std::size_t> kept_shape;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (detail::range_leaves_axis(ranges[k], t.shape[k])) throw std::out_of_range("_take: a range leaves its axis");
        auto const count = static_cast<std::size_t>(ranges[k].count);
        gathered = detail::checked_mul(gathered, count);
        if (ranges[k].keep) kept_shape.push_back(count);
    }
    require_gatherable<T>(gathered, kept_shape);
    buffer<T> data(gathered);
    if (gathered != 0) gather(t, ranges, data.data(), gathered);
    return tensor<T>(std::move(kept_shape), std::move(data));
}

template tensor<double> reshape<double>(tensor<double> const&, std::vector<std::size_t>);
template tensor<std::complex<double>> reshape<std::complex<double>>(tensor<std::complex<double>> const&,
                                                                    std::vector<std::size_t>);
template tensor<double> take<double>(tensor<double> const&, std::vector<axis_range> const&);
template tensor<std::complex<double>> take<std::complex<double>>(tensor<std::complex<double>> const&,
                                                                 std::vector<axis_range> const&);

}  // namespace veldra
