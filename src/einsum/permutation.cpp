/*
 * Rearranges a labelled row-major array by choosing between two element movers. permuted allocates
 * the result, returns early for an empty source, and sends two-label arrays to the transpose
 * kernel and other ranks to gather_rows, which walks the target in order while tracking the
 * matching source offset.
 */
#include "einsum/permutation.hpp"

#include <algorithm>
#include <complex>
#include <vector>

#include "kernels/transpose.hpp"

namespace veldra::detail {

namespace {

template <class T>
void gather_rows(T const* source, std::size_t length, std::string const& from, std::string const& to,
                 std::map<char, std::size_t> const& extents, T* result) {
    std::map<char, std::size_t> source_strides;
    std::size_t running = 1;
    // Strides build up from the innermost axis: "ijk" with extents 2, 3, 4 gives k 1, j 4, i 12.
    for (std::size_t k = from.size(); k-- > 0;) {
        source_strides[from[k]] = running;
        running *= extents.at(from[k]);
    }
    std::size_t const outer = to.size() - 1;
    std::vector<std::size_t> stride(to.size()), extent(to.size());
    for (std::size_t p = 0; p < to.size(); ++p) {
        stride[p] = source_strides.at(to[p]);
        extent[p] = extents.at(to[p]);
    }
    std::size_t const inner_extent = extent[outer];
    std::size_t const inner_stride = stride[outer];
    // inner_extent is nonzero because permuted has already returned for an empty source.
    std::size_t const rows = length / inner_extent;
    std::vector<std::size_t> counters(outer, 0);
    std::size_t offset = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        T* row = result + r * inner_extent;
        if (inner_stride == 1) {
            std::copy(source + offset, source + offset + inner_extent, row);
        } else {
            for (std::size_t k = 0; k < inner_extent; ++k) row[k] = source[offset + k * inner_stride];
        }
        // Advances the last outer axis and carries leftwards on wrap. For "ijk" (2, 3, 4) to
        // "kij", offset goes 0, then 12; the next step reaches 24, wraps i back to 0 and carries
        // into k, giving 1.
        for (std::size_t d = outer; d-- > 0;) {
            offset += stride[d];
            if (++counters[d] < extent[d]) break;
            counters[d] = 0;
            offset -= extent[d] * stride[d];
        }
    }
}

}  // namespace

template <class T>
buffer<T> permuted(buffer<T> const& source, std::string const& from, std::string const& to,
                   std::map<char, std::size_t> const& extents) {
    buffer<T> result(source.size());
    if (source.empty()) return result;
    // Two labels are taken as swapped without comparing the strings, so callers must handle equal
    // orders themselves, as in_order and contract_pair do.
    if (to.size() == 2) {
        std::size_t const rows = extents.at(from[0]), cols = extents.at(from[1]);
        parallel_transpose_into(source.data(), cols, rows, cols, result.data(), rows);
    } else {
        gather_rows(source.data(), source.size(), from, to, extents, result.data());
    }
    return result;
}

template buffer<double> permuted<double>(buffer<double> const&, std::string const&, std::string const&,
                                         std::map<char, std::size_t> const&);
template buffer<std::complex<double>> permuted<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                     std::string const&, std::string const&,
                                                                     std::map<char, std::size_t> const&);

}  // namespace veldra::detail
