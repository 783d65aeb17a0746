#include "factor/householder.hpp"

#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "factor/update_kernels.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

constexpr double tiny = 0x1p-500;
constexpr std::size_t chunk_width = 64;

// The power of two that brings a largest magnitude below 2^-500 near 1.
double tiny_scale(double largest) {
    if (!(largest < tiny)) return 1.0;
    return std::ldexp(1.0, -std::ilogb(std::fmax(largest, 0x1p-1022)));
}

// Largest magnitude (modulus for complex), NaN entries skipped.
template <class T>
double largest_magnitude(buffer<T> const& x) {
    double largest = 0.0;
    for (T const& value : x) {
        double const magnitude = std::abs(value);
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

double rescale_tiny_real(buffer<double>& x) {
    double const s = tiny_scale(largest_magnitude(x));
    for (double& value : x) value = value * s;
    return s;
}

// The reflector of a rescaled x: x_0 += sign(x_0) nu, then x /= ||x||.
// Returns the sign used; nu is the guarded norm, non-zero.
template <class T>
T normalise_reflector(buffer<T>& x, double nu) {
    T const sigma = phase_of(x[0]);
    x[0] = x[0] + sigma * T(nu);
    double const mu = scaled_norm(x.data(), x.size());
    for (T& value : x) value = value / T(mu);
    return sigma;
}

double rescale(buffer<double>& x) { return rescale_tiny_real(x); }
double rescale(buffer<std::complex<double>>& x) { return rescale_tiny(x); }

}  // namespace

double phase_of(double x) {
    double const magnitude = std::fabs(x);
    if (magnitude < tiny) x = x * tiny_scale(magnitude);
    if (x == 0.0) return 1.0;
    return x / std::fabs(x);
}

double householder_in_place(buffer<double>& x) {
    double const s = rescale_tiny_real(x);
    double const nu = scaled_norm(x.data(), x.size());
    double const sigma = normalise_reflector(x, nu);
    return (-sigma * nu) / s;
}

double rescale_tiny(buffer<std::complex<double>>& v) {
    if (v.empty()) return 0x1p1022;
    double const s = tiny_scale(largest_magnitude(v));
    std::complex<double> const factor(s, 0.0);
    for (std::complex<double>& value : v) value = value * factor;
    return s;
}

template <class T>
bool form_reflector(buffer<T>& x) {
    rescale(x);
    double const nu = scaled_norm(x.data(), x.size());
    if (nu == 0.0) return false;
    normalise_reflector(x, nu);
    return true;
}

template <class T>
reflector_block<T> gather_reflectors(reflector_list<T> const& list, std::size_t first, std::size_t last,
                                     std::size_t m) {
    std::size_t const k = last - first;
    std::size_t const r = m - first;
    reflector_block<T> block;
    block.offset = first;
    block.rows = r;
    block.count = k;
    block.v.assign(r * k, T(0));
    block.t.assign(k * k, T(0));
    for (std::size_t i = 0; i < k; ++i) {
        buffer<T> const& entry = list[first + i];
        for (std::size_t j = 0; j < entry.size(); ++j) block.v[(i + j) * k + i] = entry[j];
    }

    // Gram matrix G = V^H V, from a row-major copy of V^H.
    buffer<T> vh(k * r);
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < k; ++i) vh[i * r + q] = conjugate(block.v[q * k + i]);
    buffer<T> gram(k * k, T(0));
    gemm<T>(k, k, r, vh.data(), r, block.v.data(), k, gram.data(), k);

    // Forward accumulation with factor 2 for unit vectors:
    // T[0:c, c] = -2 T[0:c, 0:c] G[0:c, c], T[c][c] = 2.
    T* t = block.t.data();
    T const minus_two(-2.0);
    for (std::size_t c = 0; c < k; ++c) {
        if (list[first + c].empty()) continue;
        for (std::size_t i = 0; i < c; ++i) {
            T sum(0);
            for (std::size_t q = i; q < c; ++q) sum = sum + t[i * k + q] * gram[q * k + c];
            t[i * k + c] = minus_two * sum;
        }
        t[c * k + c] = T(2.0);
    }
    return block;
}

namespace {

// W' += coef W on one row of w elements.
void accumulate_row(double* out, double const* in, double coef, std::size_t w) { add_scaled(out, in, coef, w); }
void accumulate_row(std::complex<double>* out, std::complex<double> const* in, std::complex<double> const& coef,
                    std::size_t w) {
    for (std::size_t j = 0; j < w; ++j) out[j] += coef * in[j];
}

bool is_zero(double x) { return x == 0.0; }
bool is_zero(std::complex<double> const& x) { return x.real() == 0.0 && x.imag() == 0.0; }

}  // namespace

template <class T>
void apply_reflector_block(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                           std::size_t c0, std::size_t c1) {
    std::size_t const k = block.count;
    std::size_t const r = block.rows;
    std::size_t const w = c1 - c0;
    if (k == 0 || r == 0 || w == 0) return;
    T* const s = A.data() + block.offset * lda + c0;
    T const* const v = block.v.data();
    T const* const t = block.t.data();

    buffer<T> vh(k * r);
    buffer<T> minus_v(r * k);
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < k; ++i) {
            vh[i * r + q] = conjugate(v[q * k + i]);
            minus_v[q * k + i] = -v[q * k + i];
        }

    buffer<T> product(k * w, T(0));  // V^H S
    gemm<T>(k, w, r, vh.data(), r, s, lda, product.data(), w);

    buffer<T> scaled(k * w, T(0));  // T^H (V^H S) or T (V^H S)
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            T const coef = transposed ? conjugate(t[j * k + i]) : t[i * k + j];
            if (is_zero(coef)) continue;
            accumulate_row(scaled.data() + i * w, product.data() + j * w, coef, w);
        }

    gemm<T>(r, w, k, minus_v.data(), k, scaled.data(), w, s, lda);
}

template <class T>
void apply_transposed_reflector_block(reflector_block<T> const& block, buffer<T>& A, std::size_t lda,
                                      std::size_t r0, std::size_t r1) {
    std::size_t const k = block.count;
    std::size_t const r = block.rows;
    std::size_t const h = r1 - r0;
    if (k == 0 || r == 0 || h == 0) return;
    T* const s = A.data() + r0 * lda + block.offset;
    T const* const v = block.v.data();
    T const* const t = block.t.data();

    buffer<T> conj_v(r * k);
    buffer<T> minus_vt(k * r);
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < k; ++i) {
            conj_v[q * k + i] = conjugate(v[q * k + i]);
            minus_vt[i * r + q] = -v[q * k + i];
        }
    buffer<T> tt(k * k);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) tt[i * k + j] = t[j * k + i];

    buffer<T> product(h * k, T(0));  // S conj(V)
    gemm<T>(h, k, r, s, lda, conj_v.data(), k, product.data(), k);
    buffer<T> scaled(h * k, T(0));  // S conj(V) T^T
    gemm<T>(h, k, k, product.data(), k, tt.data(), k, scaled.data(), k);
    gemm<T>(h, r, k, scaled.data(), k, minus_vt.data(), r, s, lda);
}

namespace {

// s += conj(v_i) row, the first half of H A on one chunk.
void gather_row(double* s, double const* row, double vi, std::size_t w) { add_scaled(s, row, vi, w); }
void gather_row(std::complex<double>* s, std::complex<double> const* row, std::complex<double> const& vi,
                std::size_t w) {
    std::complex<double> const c = std::conj(vi);
    for (std::size_t j = 0; j < w; ++j) s[j] += c * row[j];
}

// row -= (2 v_i) s, the second half.
void scatter_row(double* row, double const* s, double vi, std::size_t w) { add_scaled(row, s, -2.0 * vi, w); }
void scatter_row(std::complex<double>* row, std::complex<double> const* s, std::complex<double> const& vi,
                 std::size_t w) {
    subtract_scaled(row, vi * std::complex<double>(2.0, 0.0), s, w);
}

}  // namespace

template <class T>
void reflect_rows(buffer<T>& A, std::size_t n, buffer<T> const& v, std::size_t row0, std::size_t col0) {
    std::size_t const length = v.size();
    if (length == 0 || col0 >= n) return;
    std::size_t const chunks = (n - col0 + chunk_width - 1) / chunk_width;
    T* const a = A.data();
    parallel_for(chunks, 128 * length, [&](std::size_t c) {
        std::size_t const first = col0 + c * chunk_width;
        std::size_t const w = std::min(chunk_width, n - first);
        T s[chunk_width] = {};
        for (std::size_t i = 0; i < length; ++i) gather_row(s, a + (row0 + i) * n + first, v[i], w);
        for (std::size_t i = 0; i < length; ++i) scatter_row(a + (row0 + i) * n + first, s, v[i], w);
    });
}

void reflect_columns(buffer<std::complex<double>>& A, std::size_t lda, buffer<std::complex<double>> const& v,
                     std::size_t off, std::size_t c0, std::size_t c1) {
    std::size_t const length = v.size();
    if (length == 0) return;
    std::complex<double> const two(2.0, 0.0);
    for (std::size_t c = c0; c < c1; ++c) {
        std::complex<double>* x = A.data() + c * lda + off;
        std::complex<double> s(0.0, 0.0);
        for (std::size_t i = 0; i < length; ++i) s = s + x[i] * std::conj(v[i]);
        subtract_scaled(x, s * two, v.data(), length);
    }
}

#define VELDRA_INSTANTIATE(T)                                                                                   \
    template bool form_reflector<T>(buffer<T>&);                                                                \
    template reflector_block<T> gather_reflectors<T>(reflector_list<T> const&, std::size_t, std::size_t,      \
                                                     std::size_t);                                            \
    template void apply_reflector_block<T>(reflector_block<T> const&, bool, buffer<T>&, std::size_t,           \
                                           std::size_t, std::size_t);                                          \
    template void apply_transposed_reflector_block<T>(reflector_block<T> const&, buffer<T>&, std::size_t,      \
                                                      std::size_t, std::size_t);                               \
    template void reflect_rows<T>(buffer<T>&, std::size_t, buffer<T> const&, std::size_t, std::size_t);
VELDRA_INSTANTIATE(double)
VELDRA_INSTANTIATE(std::complex<double>)
#undef VELDRA_INSTANTIATE

}  // namespace veldra::detail
