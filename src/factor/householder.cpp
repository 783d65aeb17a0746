#include "factor/householder.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "kernels/gemm.hpp"
#include "kernels/gemm_route.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/transpose.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"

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

// Whether some entry's magnitude reaches 2^-500, which makes the tiny scale 1.
// Usually the first entry decides; a complex entry is tested by its parts
// first, since the modulus is at least the larger of them.
bool has_ordinary_entry(buffer<double> const& x) {
    return std::any_of(x.begin(), x.end(), [](double v) { return std::fabs(v) >= tiny; });
}
bool has_ordinary_entry(buffer<std::complex<double>> const& x) {
    auto const by_parts = [](std::complex<double> const& v) {
        return std::fabs(v.real()) >= tiny || std::fabs(v.imag()) >= tiny;
    };
    if (std::any_of(x.begin(), x.end(), by_parts)) return true;
    return largest_magnitude(x) >= tiny;
}

// The scale of the tiny rescaling; only a vector without ordinary entries is
// scanned fully.
template <class T>
double tiny_scale_of(buffer<T> const& x) {
    return has_ordinary_entry(x) ? 1.0 : tiny_scale(largest_magnitude(x));
}

double rescale_tiny_real(buffer<double>& x) {
    // x * 1 is x exactly, so a scale of 1 needs no pass.
    double const s = tiny_scale_of(x);
    if (s != 1.0)
        for (double& value : x) value = value * s;
    return s;
}

// The columns of a product (or of a block's image) are independent, and every
// product element is the same however the product is cut, so the large
// products here run in chunks of columns or rows side by side, each chunk's
// products serially on its thread. A chunk is a multiple of
// 16 (the tile width) up to 128, narrow enough to give each thread about two
// chunks, but wide enough to carry a quarter million multiply-adds.
constexpr std::size_t chunk_step = 16;
constexpr std::size_t chunks_per_thread = 2;
constexpr std::size_t widest_chunk = 128;
constexpr std::size_t least_chunk_work = std::size_t{1} << 18;

std::size_t chunk_extent(std::size_t extent, std::size_t work_per_line) {
    std::size_t const worthwhile = blocks_of(least_chunk_work, std::max<std::size_t>(work_per_line, 1));
    return piece_width(extent, {chunk_step, chunks_per_thread, worthwhile, widest_chunk});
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
    // Also a scale of 1 is applied: (1 + 0i) x can change the sign of a zero part.
    double const s = tiny_scale_of(v);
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
    block.t.assign(k * k, T(0));
    // Row by row, so that V is written in order: row q of column i holds
    // element q - i of reflector first + i, or 0.
    block.v.resize(r * k);
    for (std::size_t q = 0; q < r; ++q) {
        T* const row = block.v.data() + q * k;
        for (std::size_t i = 0; i < k; ++i) {
            buffer<T> const& entry = list[first + i];
            row[i] = i <= q && q - i < entry.size() ? entry[q - i] : T(0);
        }
    }

    // Gram matrix G = V^H V, V^H read through its form.
    gemm_operand<T> const vh{block.v.data(), k, operand_form::conjugate_transposed};
    buffer<T> gram(k * k, T(0));
    std::size_t const width = column_cut_keeping_route<T>(chunk_extent(k, k * r), {{k, k, r}});
    parallel_for((k + width - 1) / width, k * r * width, [&](std::size_t c) {
        std::size_t const first = c * width;
        gemm_op<T>(k, std::min(width, k - first), r, vh, {block.v.data() + first, k}, gram.data() + first, k);
    });

    // Forward accumulation with factor 2 for unit vectors:
    // T[0:c, c] = -2 T[0:c, 0:c] G[0:c, c], T[c][c] = 2. Each T[i][c] sums
    // its products in ascending q; the sums of all i of a column run side by
    // side over a column-major copy of T, so they do not wait on each other.
    T* t = block.t.data();
    buffer<T> columns(k * k, T(0));  // columns[q*k + i] = T[i][q]
    buffer<T> sums(k);
    T const minus_two(-2.0);
    for (std::size_t c = 0; c < k; ++c) {
        if (list[first + c].empty()) continue;
        std::fill(sums.begin(), sums.begin() + c, T(0));
        for (std::size_t q = 0; q < c; ++q) {
            T const g = gram[q * k + c];
            T const* column = columns.data() + q * k;
            for (std::size_t i = 0; i <= q; ++i) sums[i] = sums[i] + column[i] * g;
        }
        for (std::size_t i = 0; i < c; ++i) {
            t[i * k + c] = minus_two * sums[i];
            columns[c * k + i] = t[i * k + c];
        }
        t[c * k + c] = T(2.0);
        columns[c * k + c] = T(2.0);
    }
    return block;
}

namespace {

bool is_zero(double x) { return x == 0.0; }
bool is_zero(std::complex<double> const& x) { return x.real() == 0.0 && x.imag() == 0.0; }

// out += sum over j of coef[j] W_j (rows of w elements, in ascending j),
// skipping coefficients that are exactly zero. Float64 hands each run of
// non-zero coefficients to the multi-row update with the coefficients
// negated (minus_coef), which gives bit for bit the successive scaled adds.
void accumulate_row(double* out, double const* W, std::size_t w, double const* coef, double const* minus_coef,
                    std::size_t k) {
    std::size_t j = 0;
    while (j < k) {
        while (j < k && is_zero(coef[j])) ++j;
        std::size_t const start = j;
        while (j < k && !is_zero(coef[j])) ++j;
        if (j > start) subtract_rows(out, minus_coef + start, W + start * w, w, j - start, w);
    }
}

void accumulate_row(std::complex<double>* out, std::complex<double> const* W, std::size_t w,
                    std::complex<double> const* coef, std::complex<double> const*, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        if (is_zero(coef[j])) continue;
        std::complex<double> const* row = W + j * w;
        for (std::size_t e = 0; e < w; ++e) out[e] += coef[j] * row[e];
    }
}

}  // namespace

namespace {

// The middle factor of a block's application, row i of T^H (transposed) or
// of T, and its negation.
template <class T>
struct block_coefficients {
    buffer<T> coef, minus_coef;
    block_coefficients(reflector_block<T> const& block, bool transposed)
        : coef(block.count * block.count), minus_coef(block.count * block.count) {
        std::size_t const k = block.count;
        if (transposed)
            transpose_into(block.t.data(), k, k, k, coef.data(), k, conjugated<T>);
        else
            std::copy(block.t.begin(), block.t.end(), coef.begin());
        std::transform(coef.begin(), coef.end(), minus_coef.begin(), negated<T>);
    }
};

// The block applied to cw columns at s (row stride lda, from the block's
// first row): S += (-V) (middle (V^H S)).
template <class T>
void apply_block_to_columns(reflector_block<T> const& block, block_coefficients<T> const& middle, T* s, std::size_t lda,
                            std::size_t cw) {
    std::size_t const k = block.count;
    std::size_t const r = block.rows;
    gemm_operand<T> const vh{block.v.data(), k, operand_form::conjugate_transposed};
    gemm_operand<T> const minus_v{block.v.data(), k, operand_form::as_is, true};
    buffer<T> product(k * cw, T(0));  // V^H S
    gemm_op<T>(k, cw, r, vh, {s, lda}, product.data(), cw);
    buffer<T> scaled(k * cw, T(0));  // T^H (V^H S) or T (V^H S)
    for (std::size_t i = 0; i < k; ++i)
        accumulate_row(scaled.data() + i * cw, product.data(), cw, middle.coef.data() + i * k,
                       middle.minus_coef.data() + i * k, k);
    gemm_op<T>(r, cw, k, minus_v, {scaled.data(), cw}, s, lda);
}

// The work of one column of a block's application.
template <class T>
std::size_t work_per_column(reflector_block<T> const& block) {
    return 2 * block.count * block.rows + block.count * block.count;
}

// Whether cutting the w columns into pieces `width` wide keeps both products
// of the block's application on the route of the whole.
template <class T>
bool cut_keeps_route(reflector_block<T> const& block, std::size_t w, std::size_t width) {
    std::size_t const k = block.count, r = block.rows;
    return column_cut_keeping_route<T>(width, {{k, w, r}, {r, w, k}}) == width;
}

// The columns of apply_reflector_block in chunks on the pool, calling
// beside, when given, on the calling thread meanwhile.
template <class T>
void apply_reflector_block_chunks(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                                  std::size_t c0, std::size_t c1, std::function<void()> const* beside) {
    std::size_t const w = c1 - c0;
    if (block.count == 0 || block.rows == 0 || w == 0) {
        if (beside != nullptr) (*beside)();
        return;
    }
    T* const s = A.data() + block.offset * lda + c0;
    block_coefficients<T> const middle(block, transposed);
    std::size_t const per_column = work_per_column(block);
    std::size_t width = chunk_extent(w, per_column);
    if (!cut_keeps_route(block, w, width)) width = w;
    auto const chunk = [&](std::size_t c) {
        std::size_t const first = c * width;
        apply_block_to_columns(block, middle, s + first, lda, std::min(width, w - first));
    };
    std::size_t const chunks = (w + width - 1) / width;
    if (beside != nullptr)
        parallel_for_beside(chunks, per_column * width, chunk, *beside);
    else
        parallel_for(chunks, per_column * width, chunk);
}

// A few columns take all the blocks in a chunk of their own: as narrow as
// this, one chunk per thread.
constexpr std::size_t narrowest_sequence_chunk = 4;

}  // namespace

template <class T>
void apply_reflector_block(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                           std::size_t c0, std::size_t c1) {
    apply_reflector_block_chunks(block, transposed, A, lda, c0, c1, nullptr);
}

template <class T>
void apply_reflector_blocks(std::vector<reflector_block<T>> const& blocks, bool reversed, bool transposed, buffer<T>& A,
                            std::size_t lda, std::size_t c0, std::size_t c1) {
    std::size_t const w = c1 - c0;
    if (w == 0 || blocks.empty()) return;
    std::vector<block_coefficients<T>> middles;
    std::size_t per_column = 0;
    for (reflector_block<T> const& block : blocks) {
        middles.emplace_back(block, transposed);
        per_column += work_per_column(block);
    }
    std::size_t width = piece_width(w, {narrowest_sequence_chunk, 1, blocks_of(least_chunk_work, per_column),
                                        widest_chunk});
    for (reflector_block<T> const& block : blocks)
        if (!cut_keeps_route(block, w, width)) width = w;
    parallel_for(blocks_of(w, width), per_column * width, [&](std::size_t c) {
        std::size_t const first = c0 + c * width;
        std::size_t const cw = std::min(width, c1 - first);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            std::size_t const b = reversed ? blocks.size() - 1 - i : i;
            if (blocks[b].count == 0 || blocks[b].rows == 0) continue;
            apply_block_to_columns(blocks[b], middles[b], A.data() + blocks[b].offset * lda + first, lda, cw);
        }
    });
}

template <class T>
bool cut_keeps_block_route(reflector_block<T> const& block, std::size_t w, std::size_t piece) {
    std::size_t const k = block.count, r = block.rows;
    return gemm_cut_keeps_route<T>(k, w, r, k, piece) && gemm_cut_keeps_route<T>(r, w, k, r, piece);
}

template <class T>
void apply_reflector_block_beside(reflector_block<T> const& block, bool transposed, buffer<T>& A, std::size_t lda,
                                  std::size_t c0, std::size_t c1, std::function<void()> const& beside) {
    apply_reflector_block_chunks(block, transposed, A, lda, c0, c1, &beside);
}

template <class T>
void apply_transposed_reflector_block(reflector_block<T> const& block, buffer<T>& A, std::size_t lda, std::size_t r0,
                                      std::size_t r1) {
    std::size_t const k = block.count;
    std::size_t const r = block.rows;
    std::size_t const h = r1 - r0;
    if (k == 0 || r == 0 || h == 0) return;
    T* const s = A.data() + r0 * lda + block.offset;
    T const* const v = block.v.data();
    T const* const t = block.t.data();

    buffer<T> conj_v(r * k);
    std::transform(v, v + r * k, conj_v.begin(), conjugated<T>);
    gemm_operand<T> const minus_vt{v, k, operand_form::transposed, true};
    gemm_operand<T> const tt{t, k, operand_form::transposed};

    std::size_t const per_row = 2 * k * r + k * k;
    std::size_t const height = row_cut_keeping_route<T>(chunk_extent(h, per_row), {{h, k, r}, {h, k, k}, {h, r, k}});
    parallel_for((h + height - 1) / height, per_row * height, [&](std::size_t c) {
        std::size_t const first = c * height;
        std::size_t const ch = std::min(height, h - first);
        T* const sc = s + first * lda;
        buffer<T> product(ch * k, T(0));  // S conj(V)
        gemm<T>(ch, k, r, sc, lda, conj_v.data(), k, product.data(), k);
        buffer<T> scaled(ch * k, T(0));  // S conj(V) T^T
        gemm_op<T>(ch, k, k, {product.data(), k}, tt, scaled.data(), k);
        gemm_op<T>(ch, r, k, {scaled.data(), k}, minus_vt, sc, lda);
    });
}

template <class T>
void apply_reflectors_last_to_first(reflector_list<T> const& list, std::size_t first, reflector_blocking blocking,
                                    reflected_rows rows, buffer<T>& B, std::size_t n) {
    for (std::size_t end = n; end > first;) {
        std::size_t const begin = blocking == reflector_blocking::from_last
                                      ? end - std::min(end - first, reflector_block_width)
                                      : std::max(first, reflector_block_width * ((end - 1) / reflector_block_width));
        reflector_block<T> const block = gather_reflectors(list, begin, end, n);
        apply_transposed_reflector_block(block, B, n, rows == reflected_rows::all ? 0 : begin, n);
        end = begin;
    }
}

namespace {

// s = sum over i of conj(v_i) row_i on one chunk of w columns, the rows in
// order: the first half of H A.
void gather_rows(double* s, double const* a, std::size_t n, buffer<double> const& v, std::size_t row0,
                 std::size_t first, std::size_t w) {
    for (std::size_t i = 0; i < v.size(); ++i) add_scaled(s, a + (row0 + i) * n + first, v[i], w);
}

// Complex: the plain product formula on the parts, which vectorises. It
// differs from the product rule only where a product comes out NaN in both
// parts; the sum is then NaN too, and only then is the chunk summed again
// under the rule.
void gather_rows(std::complex<double>* s, std::complex<double> const* a, std::size_t n,
                 buffer<std::complex<double>> const& v, std::size_t row0, std::size_t first, std::size_t w) {
    auto* const sum = reinterpret_cast<double*>(s);
    for (std::size_t i = 0; i < v.size(); ++i) {
        double const cr = v[i].real(), ci = -v[i].imag();
        auto const* const row = reinterpret_cast<double const*>(a + (row0 + i) * n + first);
        for (std::size_t j = 0; j < w; ++j) {
            double const rr = row[2 * j], ri = row[2 * j + 1];
            sum[2 * j] = sum[2 * j] + (cr * rr - ci * ri);
            sum[2 * j + 1] = sum[2 * j + 1] + (cr * ri + ci * rr);
        }
    }
    bool lost = false;
    for (std::size_t j = 0; j < 2 * w; ++j) lost |= std::isnan(sum[j]);
    if (!lost) return;
    std::fill(s, s + w, std::complex<double>(0.0, 0.0));
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::complex<double> const c = std::conj(v[i]);
        std::complex<double> const* const row = a + (row0 + i) * n + first;
        for (std::size_t j = 0; j < w; ++j) s[j] += c * row[j];
    }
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
        gather_rows(s, a, n, v, row0, first, w);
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

#define VELDRA_INSTANTIATE(T)                                                                                          \
    template bool form_reflector<T>(buffer<T>&);                                                                       \
    template reflector_block<T> gather_reflectors<T>(reflector_list<T> const&, std::size_t, std::size_t, std::size_t); \
    template void apply_reflector_block<T>(reflector_block<T> const&, bool, buffer<T>&, std::size_t, std::size_t,      \
                                           std::size_t);                                                               \
    template void apply_reflector_blocks<T>(std::vector<reflector_block<T>> const&, bool, bool, buffer<T>&,            \
                                            std::size_t, std::size_t, std::size_t);                                    \
    template bool cut_keeps_block_route<T>(reflector_block<T> const&, std::size_t, std::size_t);                       \
    template void apply_reflector_block_beside<T>(reflector_block<T> const&, bool, buffer<T>&, std::size_t,            \
                                                  std::size_t, std::size_t, std::function<void()> const&);             \
    template void apply_transposed_reflector_block<T>(reflector_block<T> const&, buffer<T>&, std::size_t, std::size_t, \
                                                      std::size_t);                                                    \
    template void reflect_rows<T>(buffer<T>&, std::size_t, buffer<T> const&, std::size_t, std::size_t);                \
    template void apply_reflectors_last_to_first<T>(reflector_list<T> const&, std::size_t, reflector_blocking,         \
                                                    reflected_rows, buffer<T>&, std::size_t);
VELDRA_INSTANTIATE(double)
VELDRA_INSTANTIATE(std::complex<double>)
#undef VELDRA_INSTANTIATE

}  // namespace veldra::detail
