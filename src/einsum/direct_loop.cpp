#include "einsum/direct_loop.hpp"

#include <algorithm>
#include <complex>
#include <string>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"

namespace veldra::detail {

namespace {

// The loop labels (output, then summed) with their extents and each operand's
// stride per loop label: the sum of the row-major strides of its axes bearing
// that label, 0 for a label it lacks.
struct loop_layout {
    std::string labels;
    std::size_t outputs;  // the first `outputs` loop labels are the output labels
    std::vector<std::size_t> extents;
    std::vector<std::vector<std::size_t>> strides;  // [operand][loop label]
};

template <class T>
loop_layout layout_of(einsum_spec const& spec, std::vector<tensor<T> const*> const& operands) {
    loop_layout layout{spec.output + spec.summed, spec.output.size(), {}, {}};
    for (char label : layout.labels) layout.extents.push_back(spec.extents.at(label));
    for (std::size_t t = 0; t < operands.size(); ++t) {
        std::vector<std::size_t> strides(layout.labels.size(), 0);
        std::string const& subscripts = spec.inputs[t];
        std::size_t running = 1;
        for (std::size_t k = subscripts.size(); k-- > 0;) {
            strides[layout.labels.find(subscripts[k])] += running;
            running *= operands[t]->shape[k];
        }
        layout.strides.push_back(std::move(strides));
    }
    return layout;
}

// Product of extents [first, last) with the overflow check.
std::size_t count_of(std::vector<std::size_t> const& extents, std::size_t first, std::size_t last) {
    std::size_t count = 1;
    for (std::size_t k = first; k < last; ++k) count = checked_mul(count, extents[k]);
    return count;
}

// An odometer over loop labels [first, last): counters in row-major order
// whose advance moves every operand's running offset by the label's strides.
class odometer {
public:
    odometer(loop_layout const& layout, std::size_t first, std::size_t last)
        : layout_(layout), first_(first), counters_(last - first, 0) {}

    void advance(std::vector<std::size_t>& offsets) {
        for (std::size_t d = counters_.size(); d-- > 0;) {
            std::size_t const label = first_ + d;
            for (std::size_t t = 0; t < offsets.size(); ++t) offsets[t] += layout_.strides[t][label];
            if (++counters_[d] < layout_.extents[label]) return;
            counters_[d] = 0;
            for (std::size_t t = 0; t < offsets.size(); ++t)
                offsets[t] -= layout_.extents[label] * layout_.strides[t][label];
        }
    }

private:
    loop_layout const& layout_;
    std::size_t first_;
    std::vector<std::size_t> counters_;
};

// sum plus the terms of one pass over the inner summed label, each term
// ((1·x0)·x1)·… with operand t's element at at[t][s·stride[t]]. One and two
// operands, the common cases, get loops of their own. Kept out of line so
// that the running sum stays in a register rather than in the caller's frame.
template <class T>
[[gnu::noinline]] T add_inner_terms(T running, std::vector<T const*> const& at, std::vector<std::size_t> const& stride,
                                    std::size_t extent) {
    T const one{1};
    std::size_t const n = at.size();
    if (n == 1) {
        T const* const x = at[0];
        std::size_t const sx = stride[0];
        for (std::size_t s = 0; s < extent; ++s) running = running + product(one, x[s * sx]);
    } else if (n == 2) {
        T const* const x = at[0];
        T const* const y = at[1];
        std::size_t const sx = stride[0], sy = stride[1];
        for (std::size_t s = 0; s < extent; ++s) running = running + product(product(one, x[s * sx]), y[s * sy]);
    } else {
        for (std::size_t s = 0; s < extent; ++s) {
            T term = one;
            for (std::size_t t = 0; t < n; ++t) term = product(term, at[t][s * stride[t]]);
            running = running + term;
        }
    }
    return running;
}

}  // namespace

template <class T>
tensor<T> direct_loop(einsum_spec const& spec, std::vector<tensor<T> const*> const& operands) {
    loop_layout const layout = layout_of(spec, operands);
    std::size_t const L = layout.labels.size();
    std::size_t const o = layout.outputs;
    std::size_t const n = operands.size();

    std::vector<std::size_t> const shape(layout.extents.begin(), layout.extents.begin() + o);
    std::size_t const output_count = count_of(layout.extents, 0, o);
    std::size_t const outer_sums = o < L ? count_of(layout.extents, o, L - 1) : 1;
    if (output_count == 0) return tensor<T>(shape, buffer<T>());
    if (std::find(layout.extents.begin(), layout.extents.end(), 0) != layout.extents.end())
        return tensor<T>(shape, buffer<T>(output_count, T{}));

    std::size_t const inner_output_extent = o > 0 ? layout.extents[o - 1] : 1;
    std::size_t const inner_summed_extent = L > o ? layout.extents[L - 1] : 1;
    // Per operand: the stride of the inner output label and of the inner
    // summed label (0 when the group is empty or the operand lacks the label).
    std::vector<std::size_t> output_stride(n), summed_stride(n);
    for (std::size_t t = 0; t < n; ++t) {
        output_stride[t] = o > 0 ? layout.strides[t][o - 1] : 0;
        summed_stride[t] = L > o ? layout.strides[t][L - 1] : 0;
    }
    std::vector<T const*> at(n);

    buffer<T> result;
    result.reserve(output_count);
    std::vector<std::size_t> offsets(n, 0);
    odometer outer_outputs(layout, 0, o > 0 ? o - 1 : 0);
    odometer outer_summed(layout, o, L > o ? L - 1 : o);
    std::size_t const outer_output_count = output_count / inner_output_extent;
    for (std::size_t row = 0; row < outer_output_count; ++row) {
        for (std::size_t u = 0; u < inner_output_extent; ++u) {
            T sum{};
            for (std::size_t combination = 0; combination < outer_sums; ++combination) {
                for (std::size_t t = 0; t < n; ++t)
                    at[t] = operands[t]->data.data() + offsets[t] + u * output_stride[t];
                sum = add_inner_terms(sum, at, summed_stride, inner_summed_extent);
                outer_summed.advance(offsets);
            }
            result.push_back(sum);
        }
        outer_outputs.advance(offsets);
    }
    return tensor<T>(shape, std::move(result));
}

template tensor<double> direct_loop<double>(einsum_spec const&, std::vector<tensor<double> const*> const&);
template tensor<std::complex<double>> direct_loop<std::complex<double>>(
    einsum_spec const&, std::vector<tensor<std::complex<double>> const*> const&);

}  // namespace veldra::detail
