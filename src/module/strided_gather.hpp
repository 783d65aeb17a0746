#pragma once
// The strided element walk behind asarray: reads a foreign array described by
// a data address, extents, signed byte strides and an element type, and writes
// its converted elements in row-major order. Pure C++, free of Python; the
// caller guarantees that every addressed element lies in readable memory.

#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/tensor.hpp"
#include "module/typestr.hpp"

namespace veldra::detail {

// One element reader per accepted (kind, size): `read<Out>(p)` converts the
// element at p (any alignment) to double or std::complex<double>. Swapping
// readers reverse the bytes of each number before converting.
template <class Number, bool Swap>
Number load_number(unsigned char const* p) {
    if constexpr (!Swap || sizeof(Number) == 1) {
        Number value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        using bits_t = std::conditional_t<sizeof(Number) == 2, std::uint16_t,
                                          std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>>;
        bits_t bits;
        std::memcpy(&bits, p, sizeof bits);
        if constexpr (sizeof(Number) == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof(Number) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
        return std::bit_cast<Number>(bits);
    }
}

struct bool_reader {
    template <class Out>
    static Out read(unsigned char const* p) {
        return Out(p[0] != 0 ? 1.0 : 0.0);
    }
};

template <class Number, bool Swap>
struct real_reader {
    template <class Out>
    static Out read(unsigned char const* p) {
        return Out(static_cast<double>(load_number<Number, Swap>(p)));
    }
};

template <class Part, bool Swap>
struct complex_reader {
    template <class Out>
    static Out read(unsigned char const* p) {
        // Each part keeps its place; only its own bytes are reversed.
        return Out(std::complex<double>(static_cast<double>(load_number<Part, Swap>(p)),
                                        static_cast<double>(load_number<Part, Swap>(p + sizeof(Part)))));
    }
};

template <class Reader>
inline constexpr bool is_complex_reader = false;
template <class Part, bool Swap>
inline constexpr bool is_complex_reader<complex_reader<Part, Swap>> = true;

// Calls f(reader) with the reader of the element type; a type that
// parse_typestr does not accept calls nothing.
template <bool Swap, class F>
void visit_reader_of(element_type const& type, F&& f) {
    switch (type.kind) {
        case 'b': f(bool_reader{}); break;
        case 'i':
            switch (type.size) {
                case 1: f(real_reader<std::int8_t, Swap>{}); break;
                case 2: f(real_reader<std::int16_t, Swap>{}); break;
                case 4: f(real_reader<std::int32_t, Swap>{}); break;
                case 8: f(real_reader<std::int64_t, Swap>{}); break;
            }
            break;
        case 'u':
            switch (type.size) {
                case 1: f(real_reader<std::uint8_t, Swap>{}); break;
                case 2: f(real_reader<std::uint16_t, Swap>{}); break;
                case 4: f(real_reader<std::uint32_t, Swap>{}); break;
                case 8: f(real_reader<std::uint64_t, Swap>{}); break;
            }
            break;
        case 'f':
            if (type.size == 4) f(real_reader<float, Swap>{});
            if (type.size == 8) f(real_reader<double, Swap>{});
            break;
        case 'c':
            if (type.size == 8) f(complex_reader<float, Swap>{});
            if (type.size == 16) f(complex_reader<double, Swap>{});
            break;
    }
}

template <class F>
void visit_reader(element_type const& type, F&& f) {
    if (type.swap)
        visit_reader_of<true>(type, f);
    else
        visit_reader_of<false>(type, f);
}

// Extents and byte strides of the axes that matter for the walk: axes of
// extent 1 are dropped and neighbours that step through memory as one axis
// (outer stride = inner stride · inner extent) are merged, so a contiguous
// block becomes one run whatever its rank. The row-major order of the
// elements is unchanged.
struct walk_axes {
    std::vector<std::size_t> extents;
    std::vector<std::ptrdiff_t> strides;
};

inline walk_axes merged_axes(std::vector<std::size_t> const& shape, std::vector<long> const& strides) {
    walk_axes axes;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 1) continue;
        auto const stride = static_cast<std::ptrdiff_t>(strides[k]);
        std::ptrdiff_t span;  // the distance this axis covers, when it fits
        bool const spans = !__builtin_mul_overflow(stride, static_cast<std::ptrdiff_t>(shape[k]), &span);
        if (!axes.extents.empty() && spans && axes.strides.back() == span) {
            axes.extents.back() *= shape[k];
            axes.strides.back() = stride;
            continue;
        }
        axes.extents.push_back(shape[k]);
        axes.strides.push_back(stride);
    }
    return axes;
}

// n elements at base, base + stride, ... converted into out[0 .. n).
template <class Out, class Reader>
void convert_run(unsigned char const* base, std::size_t n, std::ptrdiff_t stride, Out* out) {
    constexpr bool same_layout = (std::is_same_v<Out, double> && std::is_same_v<Reader, real_reader<double, false>>) ||
                                 (std::is_same_v<Out, std::complex<double>> &&
                                  std::is_same_v<Reader, complex_reader<double, false>>);
    if constexpr (same_layout) {
        if (stride == static_cast<std::ptrdiff_t>(sizeof(Out))) {
            std::memcpy(static_cast<void*>(out), base, n * sizeof(Out));
            return;
        }
    }
    for (std::size_t j = 0; j < n; ++j)
        out[j] = Reader::template read<Out>(base + static_cast<std::ptrdiff_t>(j) * stride);
}

// Width of the column bands in which a far-strided last axis is copied: each
// element of such an axis sits on its own cache line, and a band's lines
// (4096 of them, 256 KiB) stay cached until the next row of the band reuses
// their neighbouring elements.
inline constexpr std::size_t column_band = 4096;

// The two innermost axes as a rows×cols block into out (row stride cols),
// one column band after another.
template <class Out, class Reader>
void convert_block_in_bands(unsigned char const* base, std::size_t rows, std::ptrdiff_t row_stride, std::size_t cols,
                            std::ptrdiff_t col_stride, Out* out) {
    for (std::size_t j0 = 0; j0 < cols; j0 += column_band) {
        std::size_t const width = std::min(column_band, cols - j0);
        unsigned char const* band = base + static_cast<std::ptrdiff_t>(j0) * col_stride;
        for (std::size_t i = 0; i < rows; ++i)
            convert_run<Out, Reader>(band + static_cast<std::ptrdiff_t>(i) * row_stride, width, col_stride,
                                     out + i * cols + j0);
    }
}

// Whether the last axis is both wider than a band and strided past a cache
// line, so that a plain row walk would evict each line before its reuse.
inline bool wants_bands(walk_axes const& axes) {
    std::size_t const r = axes.extents.size();
    return r >= 2 && axes.extents[r - 1] > column_band && std::abs(axes.strides[r - 1]) > 64;
}

// Visits the outer positions of `axes` (all but the `inner` innermost ones),
// last axis fastest, calling f(byte offset) for each in row-major order.
template <class F>
void for_each_outer_position(walk_axes const& axes, std::size_t inner, F&& f) {
    std::size_t const outer = axes.extents.size() - inner;
    std::vector<std::size_t> index(outer, 0);
    std::ptrdiff_t offset = 0;
    for (;;) {
        f(offset);
        std::size_t k = outer;
        for (;;) {
            if (k == 0) return;
            --k;
            if (++index[k] < axes.extents[k]) {
                offset += axes.strides[k];
                break;
            }
            offset -= static_cast<std::ptrdiff_t>(index[k] - 1) * axes.strides[k];
            index[k] = 0;
        }
    }
}

// The walk for one reader: the element of a rank-0 (or all-ones) shape, or
// runs along the last merged axis in row-major order of the others.
template <class Out, class Reader>
void gather_with(unsigned char const* data, std::vector<std::size_t> const& shape, std::vector<long> const& strides,
                 Out* out) {
    for (std::size_t extent : shape)
        if (extent == 0) return;
    walk_axes const axes = merged_axes(shape, strides);
    std::size_t const r = axes.extents.size();
    if (r == 0) {  // rank 0, or every extent 1: one element
        out[0] = Reader::template read<Out>(data);
        return;
    }
    if (wants_bands(axes)) {
        std::size_t const rows = axes.extents[r - 2];
        std::size_t const cols = axes.extents[r - 1];
        for_each_outer_position(axes, 2, [&](std::ptrdiff_t offset) {
            convert_block_in_bands<Out, Reader>(data + offset, rows, axes.strides[r - 2], cols, axes.strides[r - 1],
                                                out);
            out += rows * cols;
        });
        return;
    }
    std::size_t const n = axes.extents[r - 1];
    for_each_outer_position(axes, 1, [&](std::ptrdiff_t offset) {
        convert_run<Out, Reader>(data + offset, n, axes.strides[r - 1], out);
        out += n;
    });
}

// The converted elements of the described array into out, in row-major
// order. Out is double (real sources only) or std::complex<double> (every
// kind; real ones with a zero imaginary part). Swapped sources are read with
// their bytes reversed. A complex source into double writes nothing.
template <class Out>
void gather(unsigned char const* data, std::vector<std::size_t> const& shape, std::vector<long> const& strides,
            element_type const& type, Out* out) {
    visit_reader(type, [&](auto reader) {
        using reader_t = decltype(reader);
        if constexpr (!(std::is_same_v<Out, double> && is_complex_reader<reader_t>))
            gather_with<Out, reader_t>(data, shape, strides, out);
    });
}

// A walk that is one run once its axes are merged: the elements at data +
// i·stride for i < count (a contiguous block of any rank is one).
struct single_run {
    std::size_t count;
    std::ptrdiff_t stride;
};

inline std::optional<single_run> as_single_run(std::vector<std::size_t> const& shape,
                                               std::vector<long> const& strides) {
    for (std::size_t extent : shape)
        if (extent == 0) return single_run{0, 0};
    walk_axes const axes = merged_axes(shape, strides);
    if (axes.extents.empty()) return single_run{1, 0};
    if (axes.extents.size() == 1) return single_run{axes.extents[0], axes.strides[0]};
    return std::nullopt;
}

// The converted elements of a run as a random-access range, so that a buffer
// can be built from it with each element constructed once.
template <class Out, class Reader>
class run_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Out;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Out;

    run_iterator() = default;
    run_iterator(unsigned char const* data, std::ptrdiff_t stride, difference_type position)
        : data_(data), stride_(stride), position_(position) {}

    Out operator*() const { return (*this)[0]; }
    Out operator[](difference_type k) const { return Reader::template read<Out>(data_ + (position_ + k) * stride_); }
    run_iterator& operator++() { return *this += 1; }
    run_iterator operator++(int) { return std::exchange(*this, *this + 1); }
    run_iterator& operator--() { return *this -= 1; }
    run_iterator operator--(int) { return std::exchange(*this, *this - 1); }
    run_iterator& operator+=(difference_type k) {
        position_ += k;
        return *this;
    }
    run_iterator& operator-=(difference_type k) { return *this += -k; }
    friend run_iterator operator+(run_iterator it, difference_type k) { return it += k; }
    friend run_iterator operator+(difference_type k, run_iterator it) { return it += k; }
    friend run_iterator operator-(run_iterator it, difference_type k) { return it -= k; }
    friend difference_type operator-(run_iterator const& a, run_iterator const& b) { return a.position_ - b.position_; }
    friend bool operator==(run_iterator const& a, run_iterator const& b) { return a.position_ == b.position_; }
    friend auto operator<=>(run_iterator const& a, run_iterator const& b) { return a.position_ <=> b.position_; }

private:
    unsigned char const* data_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    difference_type position_ = 0;
};

// Appends the converted elements of a single run to out, each constructed
// once from its source: a sized complex buffer would first be zeroed whole.
// A complex source into double appends nothing.
template <class Out>
void append_run(buffer<Out>& out, unsigned char const* data, single_run run, element_type const& type) {
    visit_reader(type, [&](auto reader) {
        using reader_t = decltype(reader);
        if constexpr (!(std::is_same_v<Out, double> && is_complex_reader<reader_t>)) {
            run_iterator<Out, reader_t> const first(data, run.stride, 0);
            out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(run.count));
        }
    });
}

}  // namespace veldra::detail
