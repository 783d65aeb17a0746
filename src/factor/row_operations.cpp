#include "factor/row_operations.hpp"

#include <algorithm>
#include <cmath>

#include "factor/rotation_kernels.hpp"
#include "kernels/gemm_path.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t strip_width = 64;

// A stretch of the list replayed together: a single operation, or a chain of
// rotations in which each rotation shares one row with the previous one.
// backward: each next rotation's j is the previous one's i (rows descend);
// otherwise, for a chain, each next rotation's i is the previous one's j.
struct rotation_run {
    std::size_t start;
    std::size_t length;
    bool backward;
};

// c*x for a real factor: a plain product for float64, the complex product of
// (c + 0i) and x for complex128 (which keeps infinities and signed zeros as
// the complex product rule gives them).
inline double scale(double c, double x) { return c * x; }
inline std::complex<double> scale(double c, std::complex<double> const& x) { return std::complex<double>(c, 0.0) * x; }

// Rotations of a row with itself never join a chain: a chain's kernel reads
// one row and writes the other.
bool is_rotation(row_operation const& op) { return op.kind == 0 && op.i != op.j; }

std::vector<rotation_run> build_runs(std::vector<row_operation> const& ops) {
    std::vector<rotation_run> runs;
    std::size_t const count = ops.size();
    std::size_t t = 0;
    while (t < count) {
        std::size_t length = 1;
        bool backward = false;
        if (is_rotation(ops[t]) && t + 1 < count && is_rotation(ops[t + 1])) {
            if (ops[t + 1].j == ops[t].i) {
                backward = true;
                while (t + length < count && is_rotation(ops[t + length]) && ops[t + length].j == ops[t + length - 1].i)
                    ++length;
            } else if (ops[t + 1].i == ops[t].j) {
                while (t + length < count && is_rotation(ops[t + length]) && ops[t + length].i == ops[t + length - 1].j)
                    ++length;
            }
        }
        runs.push_back({t, length, backward});
        t += length;
    }
    return runs;
}

template <class T>
void apply_single(row_operation const& op, T* a, std::size_t ncols, std::size_t col0, std::size_t w) {
    T* ri = a + op.i * ncols + col0;
    T* rj = a + op.j * ncols + col0;
    if (op.kind == 0) {
        double const c = op.c;
        double const s = op.s;
        for (std::size_t k = 0; k < w; ++k) {
            T const x = ri[k];
            T const y = rj[k];
            ri[k] = scale(c, x) + scale(s, y);
            rj[k] = scale(c, y) - scale(s, x);
        }
    } else if (op.kind == 1) {
        for (std::size_t k = 0; k < w; ++k) ri[k] = -ri[k];
    } else {
        for (std::size_t k = 0; k < w; ++k) std::swap(ri[k], rj[k]);
    }
}

// The rotation kernels of one path for both element types.
struct rotation_kernels {
    real_rotation_kernel real;
    complex_rotation_kernel complex;
};

rotation_kernels rotation_kernels_for(std::uint8_t path) {
    if (path == gemm_path_avx512) return {avx512_rotate_rows, avx512_rotate_complex_rows};
    if (path == gemm_path_avx2) return {avx2_rotate_rows, avx2_rotate_complex_rows};
    return {portable_rotate_rows, portable_rotate_complex_rows};
}

// new_x = c x + s y, new_y = c y - s x on w elements, by the path's kernel;
// complex segments holding a value that is not finite are redone element by
// element under the complex product rule.
void rotate(rotation_kernels const& kernels, double c, double s, double const* x, double const* y, double* new_x,
            double* new_y, std::size_t w) {
    kernels.real(c, s, x, y, new_x, new_y, w);
}

void rotate(rotation_kernels const& kernels, double c, double s, std::complex<double> const* x,
            std::complex<double> const* y, std::complex<double>* new_x, std::complex<double>* new_y, std::size_t w) {
    if (std::isfinite(c) && std::isfinite(s) && kernels.complex(c, s, x, y, new_x, new_y, w)) return;
    for (std::size_t k = 0; k < w; ++k) {
        new_x[k] = scale(c, x[k]) + scale(s, y[k]);
        new_y[k] = scale(c, y[k]) - scale(s, x[k]);
    }
}

// A chain of rotations with the shared row carried from one rotation to the
// next in a small buffer (two, used in turn, so that the kernel never writes
// its input): each rotation reads one row from A and writes one row back;
// the arithmetic per element is that of apply_single.
template <class T>
void apply_chain(row_operation const* chain, std::size_t length, bool backward, T* a, std::size_t ncols,
                 std::size_t col0, std::size_t w, rotation_kernels const& kernels) {
    T first_buffer[strip_width];
    T second_buffer[strip_width];
    T* carried = first_buffer;
    T* next = second_buffer;
    T const* first = a + (backward ? chain[0].j : chain[0].i) * ncols + col0;
    std::copy(first, first + w, carried);
    for (std::size_t r = 0; r < length; ++r) {
        T* ri = a + chain[r].i * ncols + col0;
        T* rj = a + chain[r].j * ncols + col0;
        if (backward)  // carried holds row j; row i is the next rotation's j
            rotate(kernels, chain[r].c, chain[r].s, ri, carried, next, rj, w);
        else  // carried holds row i; row j is the next rotation's i
            rotate(kernels, chain[r].c, chain[r].s, carried, rj, ri, next, w);
        std::swap(carried, next);
    }
    row_operation const& last = chain[length - 1];
    T* target = a + (backward ? last.i : last.j) * ncols + col0;
    std::copy(carried, carried + w, target);
}

}  // namespace

template <class T>
void apply_row_operations(buffer<T>& A, std::size_t ncols, std::vector<row_operation> const& ops) {
    if (ops.empty() || ncols == 0) return;
    std::vector<rotation_run> const runs = build_runs(ops);
    T* const a = A.data();
    std::size_t const strips = (ncols + strip_width - 1) / strip_width;
    rotation_kernels const kernels = rotation_kernels_for(gemm_path_current());
    parallel_for(strips, strip_width * ops.size(), [&](std::size_t q) {
        std::size_t const col0 = q * strip_width;
        std::size_t const w = std::min(strip_width, ncols - col0);
        for (rotation_run const& run : runs) {
            if (run.length == 1)
                apply_single(ops[run.start], a, ncols, col0, w);
            else
                apply_chain(ops.data() + run.start, run.length, run.backward, a, ncols, col0, w, kernels);
        }
    });
}

void portable_rotate_rows(double c, double s, double const* x, double const* y, double* new_x, double* new_y,
                          std::size_t w) {
    rotation_loops::rotate_rows(c, s, x, y, new_x, new_y, w);
}

bool portable_rotate_complex_rows(double c, double s, std::complex<double> const* x_in,
                                  std::complex<double> const* y_in, std::complex<double>* new_x_out,
                                  std::complex<double>* new_y_out, std::size_t w) {
    double const* __restrict x = reinterpret_cast<double const*>(x_in);
    double const* __restrict y = reinterpret_cast<double const*>(y_in);
    double* __restrict new_x = reinterpret_cast<double*>(new_x_out);
    double* __restrict new_y = reinterpret_cast<double*>(new_y_out);
    double const zero = 0.0;  // the imaginary part of c + 0i and s + 0i
    bool not_finite = false;
    for (std::size_t k = 0; k < w; ++k) {
        double const xr = x[2 * k], xi = x[2 * k + 1];
        double const yr = y[2 * k], yi = y[2 * k + 1];
        // 0 * v is NaN exactly when v is infinite or NaN.
        double const zxr = zero * xr, zxi = zero * xi;
        double const zyr = zero * yr, zyi = zero * yi;
        new_x[2 * k] = (c * xr - zxi) + (s * yr - zyi);
        new_x[2 * k + 1] = (c * xi + zxr) + (s * yi + zyr);
        new_y[2 * k] = (c * yr - zyi) - (s * xr - zxi);
        new_y[2 * k + 1] = (c * yi + zyr) - (s * xi + zxr);
        not_finite = not_finite | (((zxr + zxi) + (zyr + zyi)) != 0.0);
    }
    return !not_finite;
}

double rotation_length(double a, double b) {
    double const fa = std::fabs(a);
    double const fb = std::fabs(b);
    double const m = fb > fa ? fb : fa;  // |a| when either is NaN
    if (m > 0x1p-500 && m < 0x1p500) {
        double const aa = a * a;
        double const bb = b * b;
        return std::sqrt(aa + bb);
    }
    return std::hypot(a, b);
}

template void apply_row_operations<double>(buffer<double>&, std::size_t, std::vector<row_operation> const&);
template void apply_row_operations<std::complex<double>>(buffer<std::complex<double>>&, std::size_t,
                                                         std::vector<row_operation> const&);

}  // namespace veldra::detail
