#pragma once
// Element-wise combination of two tensors under NumPy's broadcasting rules.
// broadcast_shape gives the result's shape, broadcast_strides how each operand
// is walked inside it, and broadcast_apply runs an element function over the
// result row by row on the calling thread.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

#include "core/tensor.hpp"
#include "ops/shape_count.hpp"

namespace veldra {

// The broadcast shape of two shapes aligned at their last axes, or
// dimension_error naming both shapes when they clash.
std::vector<std::size_t> broadcast_shape(std::vector<std::size_t> const& a, std::vector<std::size_t> const& b);

namespace detail {

// The element step of a dense row-major operand of `shape` for a unit step
// along each of the r result axes: 0 where the operand is broadcast.
std::vector<std::size_t> broadcast_strides(std::vector<std::size_t> const& shape, std::size_t r);

// One row of len outputs. The four stride cases keep the inner loops free of
// index arithmetic; a row where both operands are constant costs one call.
template <class T, class F>
void fill_row(T* __restrict out, T const* __restrict x, std::size_t dx, T const* __restrict y, std::size_t dy,
              std::size_t len, F const& f) {
    if (dx == 1 && dy == 1) {
        for (std::size_t k = 0; k < len; ++k) out[k] = f(x[k], y[k]);
    } else if (dx == 1) {
        T const yv = *y;
        for (std::size_t k = 0; k < len; ++k) out[k] = f(x[k], yv);
    } else if (dy == 1) {
        T const xv = *x;
        for (std::size_t k = 0; k < len; ++k) out[k] = f(xv, y[k]);
    } else {
        std::fill(out, out + len, f(*x, *y));
    }
}

// Reads f(x[i], y[i]) for consecutive i; lets a buffer construct each of its
// elements directly from the result.
template <class T, class F>
struct elementwise_results {
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    T const* x;
    T const* y;
    F const* f;
    std::size_t i;

    T operator*() const { return (*f)(x[i], y[i]); }
    elementwise_results& operator++() {
        ++i;
        return *this;
    }
    elementwise_results operator++(int) {
        elementwise_results before = *this;
        ++i;
        return before;
    }
    bool operator==(elementwise_results const& other) const { return i == other.i; }
};

// out[i] = f(x[i], y[i]) for i < n in a new buffer. Elements whose default
// construction writes (complex zeros) are built from their results instead,
// so the buffer is written once rather than zeroed first.
template <class T, class F>
buffer<T> flat_results(T const* x, T const* y, std::size_t n, F const& f) {
    if constexpr (std::is_trivially_default_constructible_v<T>) {
        buffer<T> out(n);
        fill_row(out.data(), x, 1, y, 1, n, f);
        return out;
    } else {
        return buffer<T>(elementwise_results<T, F>{x, y, &f, 0}, elementwise_results<T, F>{x, y, &f, n});
    }
}

}  // namespace detail

// f(x, y) over the broadcast shape of a and b, x from a and y from b. Equal
// shapes take one flat loop; otherwise the result is produced in row-major
// order, one run along the last axis at a time.
template <class T, class F>
tensor<T> broadcast_apply(tensor<T> const& a, tensor<T> const& b, F const& f) {
    if (a.shape == b.shape) {
        return tensor<T>(a.shape, detail::flat_results(a.data.data(), b.data.data(), a.data.size(), f));
    }
    std::vector<std::size_t> shape = broadcast_shape(a.shape, b.shape);
    std::size_t const r = shape.size();
    std::vector<std::size_t> const sa = detail::broadcast_strides(a.shape, r);
    std::vector<std::size_t> const sb = detail::broadcast_strides(b.shape, r);
    std::size_t const total = detail::shape_count(shape);
    buffer<T> out(total);
    if (total != 0) {
        std::size_t const len = shape[r - 1];
        std::size_t const da = sa[r - 1];
        std::size_t const db = sb[r - 1];
        std::vector<std::size_t> counters(r, 0);
        std::size_t oa = 0;
        std::size_t ob = 0;
        for (std::size_t w = 0; w < total; w += len) {
            detail::fill_row(out.data() + w, a.data.data() + oa, da, b.data.data() + ob, db, len, f);
            for (std::size_t i = r - 1; i-- > 0;) {
                oa += sa[i];
                ob += sb[i];
                if (++counters[i] < shape[i]) break;
                counters[i] = 0;
                oa -= sa[i] * shape[i];
                ob -= sb[i] * shape[i];
            }
        }
    }
    return tensor<T>(std::move(shape), std::move(out));
}

}  // namespace veldra
