// Matrix-vector and Hermitian product drivers and their portable row kernels.
// Compiled without fused multiply-add.

#include "kernels/matrix_vector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernels/kernel_set.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"

namespace veldra::detail {

namespace {

// Rows of the Hermitian product per partial vector.
constexpr std::size_t hermitian_block_rows = 32;

// Rows per unit of the matrix-vector split: a multiple of the rows every row
// kernel takes per pass.
constexpr std::size_t matrix_vector_granule = 8;

// Work of one float64 element of the matrix-vector product in the loops'
// cost unit: the row kernels stream the matrix at memory speed, so a thread
// pays for itself from a few thousand rows' elements on. A complex element
// takes four times as much.
constexpr std::size_t matrix_vector_element_cost = 4;

// Portions of the matrix-vector product per thread: a thread that has run
// out takes the last portions of another, so one that joins late, or is
// slowed, keeps fewer of its own.
constexpr std::size_t portions_per_thread = 4;

// Elements of y per task when the partial vectors are summed.
constexpr std::size_t hermitian_sum_strip = 256;

// Rows [begin, end) of y = A*x for rows of at most dot_chunk_length elements.
void matrix_vector_rows(kernel_set const& kernels, double const* A, std::size_t cols, double const* x, double* y,
                        std::size_t begin, std::size_t end) {
    kernels.row_dots(A + begin * cols, cols, end - begin, x, cols, y + begin);
}

// Complex rows: the products are taken by the plain rule; where that gives a
// NaN part the row's sum is NaN too, and such a row is summed again with the
// full complex product rule, so every value equals chunked_dot's.
void matrix_vector_rows(kernel_set const& kernels, std::complex<double> const* A, std::size_t cols,
                        std::complex<double> const* x, std::complex<double>* y, std::size_t begin, std::size_t end) {
    kernels.complex_row_sums(reinterpret_cast<double const*>(A + begin * cols), cols, end - begin,
                             reinterpret_cast<double const*>(x), cols, reinterpret_cast<double*>(y + begin));
    for (std::size_t i = begin; i < end; ++i)
        if (std::isnan(y[i].real()) || std::isnan(y[i].imag())) y[i] = chunked_dot(A + i * cols, x, cols);
}

// The partial vector of one block of 32 rows, float64.
void symmetric_block(kernel_set const& kernels, double const* A, std::size_t lda, double const* x, double* P,
                     std::size_t first, std::size_t end) {
    std::fill(P, P + end, 0.0);
    std::size_t r = first;
    for (; r + 4 <= end; r += 4) {
        std::array<double, 4> const d = kernels.symmetric_rows(A + r * lda, lda, x, P, r);
        for (std::size_t k = 0; k < 4; ++k) P[r + k] = P[r + k] + d[k];
    }
    for (std::size_t i = r; i < end; ++i) {
        double const d = kernels.symmetric_row(A + i * lda, x, x[i], P, i);
        P[i] = ((A[i * lda + i] * x[i]) + d) + P[i];
    }
}

// Row i of the complex block resumed at column c0 from its accumulators: the
// row's sum, the diagonal product, then P[i] += sum.
void finish_hermitian_row(kernel_set const& kernels, std::complex<double> const* row, std::complex<double> const* x,
                          std::complex<double>* P, std::size_t i, std::size_t c0, hermitian_lane_sums const& start) {
    std::complex<double> d = kernels.hermitian_row_from(reinterpret_cast<double const*>(row),
                                                        reinterpret_cast<double const*>(x), x[i].real(), x[i].imag(),
                                                        reinterpret_cast<double*>(P), i, c0, start);
    d += complex_product(row[i], x[i]);
    P[i] += d;
}

// The partial vector of one block of 32 rows, complex128, four rows per pass
// over P (the portable pass covers no column): every P[j] still receives the
// rows' updates in row order, and each row is finished in turn, so the values
// are those of one row at a time.
void hermitian_block(kernel_set const& kernels, std::complex<double> const* A, std::size_t lda,
                     std::complex<double> const* x, std::complex<double>* P, std::size_t first, std::size_t end) {
    std::fill(P, P + end, std::complex<double>{0.0, 0.0});
    std::size_t i = first;
    for (; i + 4 <= end; i += 4) {
        hermitian_lane_sums sums[4];
        std::size_t const c0 = kernels.hermitian_rows(reinterpret_cast<double const*>(A + i * lda), lda,
                                                      reinterpret_cast<double const*>(x), reinterpret_cast<double*>(P),
                                                      i, sums);
        for (std::size_t k = 0; k < 4; ++k) finish_hermitian_row(kernels, A + (i + k) * lda, x, P, i + k, c0, sums[k]);
    }
    for (; i < end; ++i) finish_hermitian_row(kernels, A + i * lda, x, P, i, 0, hermitian_lane_sums{});
}

// Where each of `homes` homes of the Hermitian product's blocks starts: runs
// of consecutive blocks of about equal work, a block's work being its rows
// times its width, each home ending at the block boundary nearest its share
// of the total. Consecutive blocks keep each thread's rows together, and the
// homes of a matrix one row smaller are nearly the same.
std::vector<std::size_t> block_homes(std::size_t blocks, std::size_t n, std::size_t homes) {
    std::vector<std::size_t> starts(homes + 1, blocks);
    starts[0] = 0;
    auto const work_below = [n](std::size_t b) {
        std::size_t const end = std::min(n, hermitian_block_rows * b);
        return end * end;
    };
    // Twice the work below a block boundary is end^2 plus the diagonal's
    // terms; the squares decide the nearest boundary well enough.
    double const total = static_cast<double>(work_below(blocks));
    std::size_t b = 0;
    for (std::size_t h = 1; h < homes; ++h) {
        double const share = total * static_cast<double>(h) / static_cast<double>(homes);
        while (b < blocks && static_cast<double>(work_below(b + 1)) < share) ++b;
        if (b < blocks && static_cast<double>(work_below(b + 1)) - share < share - static_cast<double>(work_below(b)))
            ++b;
        starts[h] = b;
    }
    return starts;
}

// y += P over n elements: exact additions on every path (the product by 1
// is exact).
void add_partial(kernel_set const& kernels, double* y, double const* P, std::size_t n) {
    kernels.scaled_add(y, P, 1.0, n);
}

// y += complex_product(1, P): the set's exact additions as far as they go,
// the product rule where they stop.
void add_partial(kernel_set const& kernels, std::complex<double>* y, std::complex<double> const* P, std::size_t n) {
    std::complex<double> const one{1.0, 0.0};
    for (std::size_t j = 0; j < n; ++j) {
        j += kernels.add_unit_products(reinterpret_cast<double*>(y + j), reinterpret_cast<double const*>(P + j), n - j);
        if (j == n) break;
        y[j] += complex_product(one, P[j]);
    }
}

}  // namespace

template <class T>
void matrix_times_vector(T const* A, std::size_t rows, std::size_t cols, T const* x, T* y) {
    if (cols > dot_chunk_length) {
        parallel_for(rows, cols, [&](std::size_t i) { y[i] = chunked_dot(A + i * cols, x, cols); });
        return;
    }
    // Portions of equal rows, a few per thread the loop may use, so that a
    // thread that has run out can take over the last of another's: every
    // row's value is its own dot product, so the split decides nothing but
    // speed. Portions start at multiples of the rows a kernel pass takes.
    kernel_set const& kernels = kernels_in_force();
    std::size_t const element_cost = matrix_vector_element_cost * (std::is_same_v<T, double> ? 1 : 4);
    std::size_t const threads = split_loop(rows, cols * element_cost, thread_budget()).participants;
    std::size_t const granules = blocks_of(rows, matrix_vector_granule);
    std::size_t const portions = piece_count(granules, portions_per_thread, threads);
    if (portions == 0) return;
    auto const portion_begin = [=](std::size_t p) {
        return std::min(rows, even_share_begin(granules, portions, p) * matrix_vector_granule);
    };
    // Each thread keeps its consecutive portions from call to call, so a
    // matrix that its caches can hold stays there.
    std::size_t const homes = std::min(threads, portions);
    std::vector<std::size_t> home_starts(homes + 1);
    for (std::size_t h = 0; h <= homes; ++h) home_starts[h] = even_share_begin(portions, homes, h);
    parallel_for_homed(home_starts, [&](std::size_t p) {
        matrix_vector_rows(kernels, A, cols, x, y, portion_begin(p), portion_begin(p + 1));
    });
}

template void matrix_times_vector<double>(double const*, std::size_t, std::size_t, double const*, double*);
template void matrix_times_vector<std::complex<double>>(std::complex<double> const*, std::size_t, std::size_t,
                                                        std::complex<double> const*, std::complex<double>*);

template <>
void row_dots<double>(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                      double* out) {
    std::size_t const m = n - n % 8;
    std::size_t r = 0;
    for (; r + 4 <= nrows; r += 4) {
        double const* rows[4] = {A + r * lda, A + (r + 1) * lda, A + (r + 2) * lda, A + (r + 3) * lda};
        double s[4][8] = {};
        for (std::size_t i = 0; i < m; i += 8)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 8; ++l) s[k][l] = s[k][l] + rows[k][i + l] * x[i + l];
        for (std::size_t k = 0; k < 4; ++k) {
            double sum = 0.0;
            for (std::size_t l = 0; l < 8; ++l) sum = sum + s[k][l];
            for (std::size_t i = m; i < n; ++i) sum = sum + rows[k][i] * x[i];
            out[r + k] = sum;
        }
    }
    for (; r < nrows; ++r) out[r] = dot_product<double>(A + r * lda, x, n);
}

void complex_row_sums(double const* A, std::size_t lda, std::size_t nrows, double const* x, std::size_t n,
                      double* out) {
    // Four rows at a time: the four independent addition chains overlap
    // instead of waiting on each other.
    std::size_t r = 0;
    for (; r < nrows; r += 4) {
        std::size_t const rows = std::min<std::size_t>(4, nrows - r);
        double const* const row = A + 2 * r * lda;
        double re[4] = {}, im[4] = {};
        for (std::size_t j = 0; j < n; ++j) {
            double const xr = x[2 * j], xi = x[2 * j + 1];
            for (std::size_t k = 0; k < rows; ++k) {
                double const ar = row[2 * (k * lda + j)], ai = row[2 * (k * lda + j) + 1];
                re[k] = re[k] + (ar * xr - ai * xi);
                im[k] = im[k] + (ar * xi + ai * xr);
            }
        }
        for (std::size_t k = 0; k < rows; ++k) {
            out[2 * (r + k)] = re[k];
            out[2 * (r + k) + 1] = im[k];
        }
    }
}

template <class T>
void hermitian_product(T const* A, std::size_t lda, std::size_t n, T const* x, T* y,
                       std::vector<T, default_init_allocator<T>>& workspace, hermitian_product_hooks const& hooks) {
    if (n == 0) return;
    std::size_t const blocks = (n + hermitian_block_rows - 1) / hermitian_block_rows;
    if (workspace.size() < blocks * n) workspace.resize(blocks * n);
    T* const partials = workspace.data();
    auto const block_end = [n](std::size_t b) { return std::min(n, hermitian_block_rows * b + hermitian_block_rows); };

    // Each block's partial is its own, so which thread computes it decides
    // nothing but speed: each thread the loop may use keeps a run of
    // consecutive blocks of about equal work from call to call, so that rows
    // its caches can hold stay there.
    kernel_set const& kernels = kernels_in_force();
    // A complex element takes four of the float64 multiply-adds.
    std::size_t const element_cost = kernels.symmetric_element_cost * (std::is_same_v<T, double> ? 1 : 4);
    std::size_t const threads =
        split_loop((blocks + 1) / 2, hermitian_block_rows * n * element_cost, thread_budget()).participants;
    std::vector<std::size_t> const home_starts = block_homes(blocks, n, std::min(threads, blocks));
    auto const for_each_block = [&](auto const& block) {
        if (hooks.beside)
            parallel_for_homed_beside(home_starts, block, hooks.beside);
        else
            parallel_for_homed(home_starts, block);
    };
    if constexpr (std::is_same_v<T, double>) {
        for_each_block([&](std::size_t b) {
            symmetric_block(kernels, A, lda, x, partials + b * n, hermitian_block_rows * b, block_end(b));
        });
    } else {
        for_each_block([&](std::size_t b) {
            hermitian_block(kernels, A, lda, x, partials + b * n, hermitian_block_rows * b, block_end(b));
        });
    }

    // y is the sum of the partials in block order, element by element, so
    // strips of y are summed side by side.
    std::size_t const strips = blocks_of(n, hermitian_sum_strip);
    parallel_for(strips, hermitian_sum_strip * (blocks + hooks.strip_cost), [&](std::size_t s) {
        std::size_t const j0 = s * hermitian_sum_strip;
        std::size_t const j1 = std::min(n, j0 + hermitian_sum_strip);
        std::fill(y + j0, y + j1, T{});
        for (std::size_t b = 0; b < blocks; ++b) {
            std::size_t const end = std::min(j1, block_end(b));
            if (end > j0) add_partial(kernels, y + j0, partials + b * n + j0, end - j0);
        }
        if (hooks.after_strip) hooks.after_strip(j0, j1);
    });
}

template void hermitian_product<double>(double const*, std::size_t, std::size_t, double const*, double*,
                                        std::vector<double, default_init_allocator<double>>&,
                                        hermitian_product_hooks const&);
template void hermitian_product<std::complex<double>>(
    std::complex<double> const*, std::size_t, std::size_t, std::complex<double> const*, std::complex<double>*,
    std::vector<std::complex<double>, default_init_allocator<std::complex<double>>>&, hermitian_product_hooks const&);

std::size_t portable_hermitian_rows(double const*, std::size_t, double const*, double*, std::size_t,
                                    hermitian_lane_sums (&)[4]) {
    return 0;
}

std::complex<double> portable_hermitian_row_from(double const* row, double const* x, double x_re, double x_im,
                                                 double* y, std::size_t r, std::size_t, hermitian_lane_sums const&) {
    auto const* a = reinterpret_cast<std::complex<double> const*>(row);
    auto const* v = reinterpret_cast<std::complex<double> const*>(x);
    auto* P = reinterpret_cast<std::complex<double>*>(y);
    std::complex<double> const x_r{x_re, x_im};
    for (std::size_t j = 0; j < r; ++j) P[j] += complex_product(x_r, std::conj(a[j]));
    std::complex<double> d{0.0, 0.0};
    for (std::size_t j = 0; j < r; ++j) d += complex_product(a[j], v[j]);
    return d;
}

template <>
double symmetric_row<double>(double const* row, double const* x, double const& x_r, double* y, std::size_t r) {
    std::size_t const m = r - r % 8;
    double s[8] = {};
    for (std::size_t i = 0; i < m; i += 8)
        for (std::size_t l = 0; l < 8; ++l) {
            s[l] = s[l] + row[i + l] * x[i + l];
            y[i + l] = y[i + l] + x_r * row[i + l];
        }
    double sum = 0.0;
    for (std::size_t l = 0; l < 8; ++l) sum = sum + s[l];
    for (std::size_t i = m; i < r; ++i) {
        sum = sum + row[i] * x[i];
        y[i] = y[i] + x_r * row[i];
    }
    return sum;
}

template <>
std::array<double, 4> symmetric_rows<double>(double const* A_r, std::size_t lda, double const* x, double* y,
                                             std::size_t r) {
    double const* rows[4] = {A_r, A_r + lda, A_r + 2 * lda, A_r + 3 * lda};
    double const x_r[4] = {x[r], x[r + 1], x[r + 2], x[r + 3]};
    std::size_t const c0 = r - r % 2;
    double lanes[4][2] = {};
    for (std::size_t j = 0; j < c0; j += 2)
        for (std::size_t l = 0; l < 2; ++l) {
            double v = y[j + l];
            for (std::size_t k = 0; k < 4; ++k) {
                v = v + x_r[k] * rows[k][j + l];
                lanes[k][l] = lanes[k][l] + rows[k][j + l] * x[j + l];
            }
            y[j + l] = v;
        }
    std::array<double, 4> partial;
    for (std::size_t k = 0; k < 4; ++k) partial[k] = (lanes[k][0] + 0.0) + lanes[k][1];
    return symmetric_rows_tail<double>(A_r, lda, x, y, r, c0, partial);
}

template <>
std::array<double, 4> symmetric_rows_tail<double>(double const* A_r, std::size_t lda, double const* x, double* y,
                                                  std::size_t r, std::size_t c0, std::array<double, 4> const& partial) {
    std::array<double, 4> result;
    for (std::size_t k = 0; k < 4; ++k) {
        double const* row = A_r + k * lda;
        double const x_k = x[r + k];
        double s = partial[k];
        for (std::size_t j = c0; j < r + k; ++j) {
            y[j] = row[j] * x_k + y[j];
            s = s + x[j] * row[j];
        }
        result[k] = s + x_k * row[r + k];
    }
    return result;
}

}  // namespace veldra::detail
