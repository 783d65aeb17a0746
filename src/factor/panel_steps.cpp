#include "factor/panel_steps.hpp"

#include <cmath>

#include "core/complex_arithmetic.hpp"
#include "factor/column_division.hpp"
#include "factor/elimination.hpp"
#include "factor/pivot_search.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/scaled_updates.hpp"

namespace veldra::detail {

namespace {

// Index (from p) of the entry of largest magnitude among p[0 … len), the lowest
// among equals; a NaN never replaces the candidate. Also reports the magnitude.
std::size_t pivot_index(double const* p, std::size_t len, double& largest) {
    double max = std::fabs(p[0]);
    std::size_t index = 0;
    std::size_t const covered = largest_magnitude_vectors<double>(p, len, max, index);
    for (std::size_t i = covered; i < len; ++i) {
        double const m = std::fabs(p[i]);
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

std::size_t pivot_index(std::complex<double> const* p, std::size_t len, double& largest) {
    double max = std::abs(p[0]);
    std::size_t index = 0;
    for (std::size_t i = 1; i < len; ++i) {
        double const m = std::abs(p[i]);
        if (m > max) {
            max = m;
            index = i;
        }
    }
    largest = max;
    return index;
}

// dst[0 … len) −= a·src[0 … len) by the column update kernel of the path in
// force; on the portable path the product is rounded, then subtracted.
void subtract_multiple(double* dst, double const* src, double a, std::size_t len) { add_scaled(dst, src, -a, len); }

void subtract_multiple(std::complex<double>* dst, std::complex<double> const* src, std::complex<double> a,
                       std::size_t len) {
    subtract_scaled(dst, a, src, len);
}

// Column k's multipliers, then the updates of columns k + 1 … c1 − 1, each
// column in its own pass.
template <class T>
void eliminate_by_columns(T* b, std::size_t h, std::size_t k, std::size_t c1) {
    T* column = b + k * h;
    divide_elements(column + k + 1, h - k - 1, column[k]);
    for (std::size_t j = k + 1; j < c1; ++j)
        subtract_multiple(b + j * h + k + 1, column + k + 1, b[j * h + k], h - k - 1);
}

// Rows c0 … m − 1 of panel column j by forward substitution with the unit
// lower triangle of panel columns c0 … m − 1.
template <class T>
void solve_unit_lower_by_columns(T* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    T* column = b + j * h;
    for (std::size_t p = c0; p + 1 < m; ++p)
        subtract_multiple(column + p + 1, b + p * h + p + 1, column[p], m - 1 - p);
}

}  // namespace

// The pivot of panel column k (at column) over rows k … h − 1.
pivot_candidate pivot_of(double const* column, std::size_t h, std::size_t k) {
    double largest;
    std::size_t const row = k + pivot_index(column + k, h - k, largest);
    return {row, largest};
}

pivot_candidate pivot_of(std::complex<double> const* column, std::size_t h, std::size_t k) {
    double largest;
    std::size_t const row = k + pivot_index(column + k, h - k, largest);
    return {row, largest};
}

void solve_unit_lower(double* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    switch (gemm_path_current()) {
        case gemm_path_avx512: return avx512_unit_lower_solve(b, h, c0, m, j);
        case gemm_path_avx2: return avx2_unit_lower_solve(b, h, c0, m, j);
        default: solve_unit_lower_by_columns(b, h, c0, m, j);
    }
}

void solve_unit_lower(std::complex<double>* b, std::size_t h, std::size_t c0, std::size_t m, std::size_t j) {
    solve_unit_lower_by_columns(b, h, c0, m, j);
}

// One elimination step with column k's pivot in place. True when the step
// also found the pivot of column k + 1, which it then stores in next.
bool eliminate(double* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate& next) {
    if (k + 1 >= h) return false;
    switch (gemm_path_current()) {
        case gemm_path_avx512: next = avx512_eliminate(b, h, k, c1); return k + 1 < c1;
        case gemm_path_avx2: next = avx2_eliminate(b, h, k, c1); return k + 1 < c1;
        default: eliminate_by_columns(b, h, k, c1); return false;
    }
}

bool eliminate(std::complex<double>* b, std::size_t h, std::size_t k, std::size_t c1, pivot_candidate&) {
    if (k + 1 < h) eliminate_by_columns(b, h, k, c1);
    return false;
}

}  // namespace veldra::detail
