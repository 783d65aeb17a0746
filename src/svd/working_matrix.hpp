#pragma once
// The steps the SVD driver and the singular values share on the way to a real
// bidiagonal: the scale every decomposition divides by, and the bidiagonal
// reduction of either element type.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "core/tensor.hpp"
#include "svd/bidiagonalization.hpp"

namespace veldra::detail {

// The largest entry modulus of a, or 1 when that is 0 or a is empty: every
// decomposition works on the matrix divided by it, so its largest entry is 1.
template <class T>
double entry_scale(matrix<T> const& a) {
    double largest = 0.0;
    for (T const& x : a.data) largest = std::max(largest, static_cast<double>(std::abs(x)));
    return largest > 0.0 ? largest : 1.0;
}

// a's entries divided by scale (complex entries part by part).
template <class T>
buffer<T> scaled_copy(matrix<T> const& a, double scale) {
    buffer<T> w(a.data.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = a.data[i] / scale;
    return w;
}

// The n x n working matrix w reduced to the real bidiagonal (d, e), n zeros
// each on entry; with `vectors` the row-form bases go to U and V. float64
// takes the blocked reduction, complex128 the unblocked one.
inline void reduce_to_bidiagonal(buffer<double>& w, std::size_t n, buffer<double>& d, buffer<double>& e,
                                 buffer<double>& U, buffer<double>& V, bool vectors) {
    bidiagonalize<double>(w, n, d, e, U, V, vectors);
}

inline void reduce_to_bidiagonal(buffer<std::complex<double>>& w, std::size_t n, buffer<double>& d, buffer<double>& e,
                                 buffer<std::complex<double>>& U, buffer<std::complex<double>>& V, bool vectors) {
    bidiagonalize_unblocked<std::complex<double>>(w, n, d, e, U, V, vectors);
}

// The same reductions returning what they recorded instead of the bases, for
// callers that apply the bases to a few vectors rather than form them.
inline bidiagonal_record<double> record_reduction(buffer<double>& w, std::size_t n, buffer<double>& d,
                                                  buffer<double>& e) {
    return record_bidiagonal(w, n, d, e);
}

inline bidiagonal_record<std::complex<double>> record_reduction(buffer<std::complex<double>>& w, std::size_t n,
                                                                buffer<double>& d, buffer<double>& e) {
    return record_bidiagonal_unblocked<std::complex<double>>(w, n, d, e);
}

}  // namespace veldra::detail
