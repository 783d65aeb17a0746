#include "ops/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/lane_pairs.hpp"
#include "ops/shape_count.hpp"

namespace veldra::detail {

namespace {

// Eight independent accumulators per run; runs longer than block_limit are halved.
constexpr std::size_t lanes = 8;
constexpr std::size_t block_limit = 128;

// Bytes of adjacent columns summed together along a leading axis: long
// sequential reads of each row, while the eight accumulator rows stay close
// to the core.
constexpr std::size_t column_block_bytes = 8192;

// Where a run longer than block_limit is halved: n / 2 rounded down to a
// multiple of the lane count.
std::size_t split_point(std::size_t n) { return n / 2 / lanes * lanes; }

// Element offsets of a run: a unit step gets its own loop with the same order.
struct unit_step {
    std::size_t operator()(std::size_t i) const { return i; }
};
struct any_step {
    std::size_t step;
    std::size_t operator()(std::size_t i) const { return i * step; }
};

template <class T, class At>
T block_sum(T const* x, std::size_t n, At at) {
    if (n < lanes) {
        T s{};
        for (std::size_t i = 0; i < n; ++i) s += x[at(i)];
        return s;
    }
    T a[lanes];
    for (std::size_t k = 0; k < lanes; ++k) a[k] = x[at(k)];
    std::size_t g = lanes;
    for (; g + lanes <= n; g += lanes)
        for (std::size_t k = 0; k < lanes; ++k) a[k] += x[at(g + k)];
    T s = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    for (; g < n; ++g) s += x[at(g)];
    return s;
}

template <class T, class At>
T pairwise(T const* x, std::size_t n, At at) {
    if (n <= block_limit) return block_sum(x, n, at);
    std::size_t const m = split_point(n);
    return pairwise(x, m, at) + pairwise(x + at(m), n - m, at);
}

// into[c] = (...((into[c] + row_0[c]) + row_1[c]) + ...) + row_{R-1}[c], row_i
// being `gap` elements after row_{i-1}: R successive additions into one
// accumulator row in a single pass. With start set, the first row takes the
// accumulator's place: into[c] = (row_0[c] + row_1[c]) + ...
template <std::size_t R, bool start, class T>
void add_rows(T* __restrict into, T const* __restrict row, std::size_t gap, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) {
        T s = start ? row[c] : into[c] + row[c];
        for (std::size_t i = 1; i < R; ++i) s += row[i * gap + c];
        into[c] = s;
    }
}

// block_sum for `width` adjacent columns at once, rows `stride` apart: the
// same additions per column, with each row's columns read contiguously. The
// groups of eight rows are added four at a time, so each accumulator row is
// read and written once per four groups. acc holds lanes * width accumulators.
template <class T>
void column_block_sum(T const* x, std::size_t n, std::size_t stride, std::size_t width, T* out, T* acc) {
    std::size_t const gap = lanes * stride;
    if (n < lanes) {
        std::fill(out, out + width, T{});
        for (std::size_t i = 0; i < n; ++i) add_rows<1, false>(out, x + i * stride, gap, width);
        return;
    }
    std::size_t const groups = n / lanes;
    std::size_t const first = std::min<std::size_t>(groups, 4);
    for (std::size_t k = 0; k < lanes; ++k) {
        T* const a = acc + k * width;
        T const* const row = x + k * stride;
        switch (first) {
            case 4: add_rows<4, true>(a, row, gap, width); break;
            case 3: add_rows<3, true>(a, row, gap, width); break;
            case 2: add_rows<2, true>(a, row, gap, width); break;
            default: add_rows<1, true>(a, row, gap, width); break;
        }
    }
    std::size_t g = first;
    for (; g + 4 <= groups; g += 4)
        for (std::size_t k = 0; k < lanes; ++k)
            add_rows<4, false>(acc + k * width, x + (g * lanes + k) * stride, gap, width);
    for (; g < groups; ++g)
        for (std::size_t k = 0; k < lanes; ++k)
            add_rows<1, false>(acc + k * width, x + (g * lanes + k) * stride, gap, width);
    T const* a[lanes];
    for (std::size_t k = 0; k < lanes; ++k) a[k] = acc + k * width;
    for (std::size_t c = 0; c < width; ++c)
        out[c] = ((a[0][c] + a[1][c]) + (a[2][c] + a[3][c])) + ((a[4][c] + a[5][c]) + (a[6][c] + a[7][c]));
    for (std::size_t i = groups * lanes; i < n; ++i) add_rows<1, false>(out, x + i * stride, gap, width);
}

// pairwise for `width` adjacent columns. partial holds one row of width
// elements per level of halving below this one.
template <class T>
void column_sums(T const* x, std::size_t n, std::size_t stride, std::size_t width, T* out, T* acc, T* partial) {
    if (n <= block_limit) {
        column_block_sum(x, n, stride, width, out, acc);
        return;
    }
    std::size_t const m = split_point(n);
    column_sums(x, m, stride, width, out, acc, partial);
    column_sums(x + m * stride, n - m, stride, width, partial, acc, partial + width);
    for (std::size_t c = 0; c < width; ++c) out[c] += partial[c];
}

// Levels of halving below a run of n: the longer, second half is the deeper.
std::size_t halving_depth(std::size_t n) {
    std::size_t depth = 0;
    for (; n > block_limit; n -= split_point(n)) ++depth;
    return depth;
}

std::vector<std::size_t> without_axis(std::vector<std::size_t> shape, std::size_t axis) {
    shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
    return shape;
}

[[noreturn]] void refuse_empty_extreme() {
    throw dimension_error("a zero-size reduction to a maximum or a minimum has no identity");
}

bool is_nan(double v) { return v != v; }

// The set's lane step for the maximum or the minimum.
auto lanes_of(kernel_set const& kernels, std::greater<double> const&) { return kernels.lane_maxima; }
auto lanes_of(kernel_set const& kernels, std::less<double> const&) { return kernels.lane_minima; }

// One row of the strided kernel: best[k] takes row[k] when it is better, and
// flag[k] records a NaN, two columns per step.
template <class Better>
void update_extremes(double const* row, std::size_t width, double* best, std::int64_t* flag, Better const& better) {
    std::size_t k = 0;
    for (; k + 2 <= width; k += 2) {
        double_pair const v = load_pair(row + k);
        double_pair const b = load_pair(best + k);
        store_mask(flag + k, load_mask(flag + k) | (v != v));
        store_pair(best + k, better_pair(better, v, b) ? v : b);
    }
    for (; k < width; ++k) {
        flag[k] |= is_nan(row[k]);
        if (better(row[k], best[k])) best[k] = row[k];
    }
}

}  // namespace

axis_walk walk_along(std::vector<std::size_t> const& shape, std::size_t axis) {
    if (axis >= shape.size())
        throw dimension_error("axis " + std::to_string(axis) + " is out of bounds for a tensor of rank " +
                              std::to_string(shape.size()));
    // The products wrap only when a zero extent elsewhere leaves nothing to
    // reduce; callers size their results from the result shape.
    axis_walk w{1, shape[axis], 1};
    for (std::size_t i = 0; i < axis; ++i) w.outer *= shape[i];
    for (std::size_t i = axis + 1; i < shape.size(); ++i) w.inner *= shape[i];
    return w;
}

template <class T>
T pairwise_sum(T const* x, std::size_t n, std::size_t step) {
    return step == 1 ? pairwise(x, n, unit_step{}) : pairwise(x, n, any_step{step});
}

double mean_from_sum(double sum, std::size_t count) { return sum / static_cast<double>(count); }

complex mean_from_sum(complex const& sum, std::size_t count) { return sum / complex(static_cast<double>(count), 0.0); }

template <class T>
tensor<T> sums_along(tensor<T> const& t, std::size_t axis, bool mean) {
    axis_walk const w = walk_along(t.shape, axis);
    std::vector<std::size_t> shape = without_axis(t.shape, axis);
    // Counted as a tensor counts it: outer and inner are exact whenever the
    // count is not 0, and only then are they used.
    buffer<T> out(shape_count(shape));
    T const* data = t.data.data();
    if (!out.empty()) {
        if (w.inner == 1) {
            for (std::size_t o = 0; o < w.outer; ++o) out[o] = pairwise(data + o * w.extent, w.extent, unit_step{});
        } else {
            std::size_t const block = std::min(w.inner, column_block_bytes / sizeof(T));
            buffer<T> acc(lanes * block);
            buffer<T> partial(halving_depth(w.extent) * block);
            for (std::size_t o = 0; o < w.outer; ++o) {
                T const* slice = data + o * w.extent * w.inner;
                for (std::size_t c = 0; c < w.inner; c += block)
                    column_sums(slice + c, w.extent, w.inner, std::min(block, w.inner - c),
                                out.data() + o * w.inner + c, acc.data(), partial.data());
            }
        }
        if (mean)
            for (T& v : out) v = mean_from_sum(v, w.extent);
    }
    return tensor<T>(std::move(shape), std::move(out));
}

template <class T, class Better>
T contiguous_extreme(T const* x, std::size_t n, Better const& better) {
    static_assert(std::is_same_v<T, double>, "maxima and minima exist for float64 only");
    T best = x[0];
    bool nan_seen = false;
    std::size_t start = 0;
    if (n >= lanes) {
        std::size_t const groups = n / lanes;
        double lane[lanes];
        nan_seen = lanes_of(kernels_in_force(), better)(x, groups, lane);
        for (std::size_t k = 0; k < lanes; ++k)
            if (better(lane[k], best)) best = lane[k];
        start = groups * lanes;
    }
    T tail[lanes];
    std::fill(tail, tail + lanes, best);
    for (std::size_t i = start; i < n; ++i) {
        std::size_t const k = i % lanes;
        nan_seen |= is_nan(x[i]);
        if (better(x[i], tail[k])) tail[k] = x[i];
    }
    if (nan_seen) return std::numeric_limits<T>::quiet_NaN();
    for (std::size_t k = 0; k < lanes; ++k)
        if (better(tail[k], best)) best = tail[k];
    return best;
}

template <class T, class Better>
T extreme_of(tensor<T> const& t, Better const& better) {
    if (t.data.empty()) refuse_empty_extreme();
    return contiguous_extreme(t.data.data(), t.data.size(), better);
}

template <class T, class Better>
tensor<T> extremes_along(tensor<T> const& t, std::size_t axis, Better const& better) {
    axis_walk const w = walk_along(t.shape, axis);
    if (w.extent == 0) refuse_empty_extreme();
    std::vector<std::size_t> shape = without_axis(t.shape, axis);
    buffer<T> out(shape_count(shape));
    // No outputs (an empty extent before or after the axis): nothing to read.
    if (out.empty()) return tensor<T>(std::move(shape), std::move(out));
    T const* data = t.data.data();
    if (w.inner == 1) {
        for (std::size_t o = 0; o < w.outer; ++o) out[o] = contiguous_extreme(data + o * w.extent, w.extent, better);
        return tensor<T>(std::move(shape), std::move(out));
    }
    std::vector<std::int64_t> flag(w.inner);
    for (std::size_t o = 0; o < w.outer; ++o) {
        T const* slice = data + o * w.extent * w.inner;
        T* best = out.data() + o * w.inner;
        std::copy(slice, slice + w.inner, best);
        std::fill(flag.begin(), flag.end(), 0);
        for (std::size_t e = 0; e < w.extent; ++e)
            update_extremes(slice + e * w.inner, w.inner, best, flag.data(), better);
        for (std::size_t k = 0; k < w.inner; ++k)
            if (flag[k] != 0) best[k] = std::numeric_limits<T>::quiet_NaN();
    }
    return tensor<T>(std::move(shape), std::move(out));
}

template double pairwise_sum(double const*, std::size_t, std::size_t);
template complex pairwise_sum(complex const*, std::size_t, std::size_t);
template tensor<double> sums_along(tensor<double> const&, std::size_t, bool);
template tensor<complex> sums_along(tensor<complex> const&, std::size_t, bool);
template double contiguous_extreme(double const*, std::size_t, std::greater<double> const&);
template double contiguous_extreme(double const*, std::size_t, std::less<double> const&);
template double extreme_of(tensor<double> const&, std::greater<double> const&);
template double extreme_of(tensor<double> const&, std::less<double> const&);
template tensor<double> extremes_along(tensor<double> const&, std::size_t, std::greater<double> const&);
template tensor<double> extremes_along(tensor<double> const&, std::size_t, std::less<double> const&);

}  // namespace veldra::detail
