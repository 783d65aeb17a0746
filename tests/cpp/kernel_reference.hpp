#pragma once
// Slow scalar references of the vector and row kernels for the C++ tests. Each
// follows the summation order and the fused steps that the kernel of a path
// promises, written lane by lane so that any difference in grouping or fusing
// shows up as a bit difference.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/gemm_path.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"
#include "test_support.hpp"

namespace reference {

using cplx = std::complex<double>;

// Paths this processor can run, whose kernel sets a test goes through; 0 is
// always there. Says which paths are skipped.
inline std::vector<std::uint8_t> available_paths() {
    std::vector<std::uint8_t> const paths = veldra::detail::runnable_paths();
    for (std::uint8_t path = 1; path <= 2; ++path)
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            std::printf("skipped path %d: the processor lacks its instructions\n", int(path));
    return paths;
}

// The kernel set of a path.
inline veldra::detail::kernel_set const& kernels_of(std::uint8_t path) { return veldra::detail::kernel_set_for(path); }

// Holds the path cap at one path for a scope.
using path_scope = test_support::path_cap_scope;

// Holds the thread cap for a scope (0 lifts it).
using thread_scope = test_support::thread_cap_scope;

inline std::vector<double> random_values(std::size_t n, std::uint32_t seed, double scale = 1.0) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-scale, scale);
    std::vector<double> v(n);
    for (auto& e : v) e = uniform(engine);
    return v;
}

inline std::vector<cplx> random_complex(std::size_t n, std::uint32_t seed) {
    std::vector<double> const parts = random_values(2 * n, seed);
    std::vector<cplx> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {parts[2 * i], parts[2 * i + 1]};
    return v;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Register geometry of a path's dot product: lanes per accumulator and
// accumulators; the block is their product.
struct dot_shape {
    std::size_t lanes;
    std::size_t accumulators;
};

inline dot_shape dot_shape_of(std::uint8_t path) {
    if (path == 2) return {8, 4};
    if (path == 1) return {4, 4};
    return {2, 4};
}

// How the lanes of one accumulator are reduced.
inline double reduce_lanes(std::uint8_t path, double const* l) {
    if (path == 2) return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
    if (path == 1) return (l[0] + l[1]) + (l[2] + l[3]);
    return (l[0] + 0.0) + l[1];
}

// Index of the first tail element of a dot of n elements that is added fused
// (n when none is).
inline std::size_t first_fused_tail(std::uint8_t path, std::size_t n) {
    std::size_t const block = path == 2 ? 32 : path == 1 ? 16 : 8;
    std::size_t const m = n - n % block;
    std::size_t const t = n - m;
    if (path == 2) return m + t - t % 8 + (t % 8 >= 4 ? 4 : 0);
    if (path == 1) return m + t - t % 2;
    return n;
}

// The dot product of a path; the y update of the symmetric row kernels rides on
// the same walk when update is given (x_r times row into y).
inline double dot(std::uint8_t path, double const* a, double const* b, std::size_t n, double* update = nullptr,
                  double x_r = 0.0) {
    dot_shape const shape = dot_shape_of(path);
    std::size_t const block = shape.lanes * shape.accumulators;
    std::size_t const m = n - n % block;
    std::vector<double> lane(block, 0.0);
    bool const fused = path != 0;
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t const l = i % block;
        lane[l] = fused ? std::fma(a[i], b[i], lane[l]) : lane[l] + a[i] * b[i];
    }
    double r = 0.0;
    if (path == 0) {
        for (double v : lane) r = r + v;
    } else {
        r = reduce_lanes(path, lane.data()) + 0.0;
        for (std::size_t q = 1; q < shape.accumulators; ++q) r = r + reduce_lanes(path, lane.data() + q * shape.lanes);
    }
    std::size_t const fused_from = first_fused_tail(path, n);
    for (std::size_t i = m; i < n; ++i) r = i < fused_from ? r + a[i] * b[i] : std::fma(a[i], b[i], r);
    if (update) {
        // AVX-512F adds the tail's group of four as rounded products.
        std::size_t const four_begin = path == 2 ? m + (n - m) - (n - m) % 8 : n;
        for (std::size_t i = 0; i < n; ++i) {
            bool const round = path == 0 || (i >= four_begin && i < fused_from);
            update[i] = round ? update[i] + x_r * a[i] : std::fma(x_r, a[i], update[i]);
        }
    }
    return r;
}

inline cplx complex_dot(cplx const* x, cplx const* y, std::size_t n) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        cplx const p = veldra::detail::complex_product(x[i], y[i]);
        re = re + p.real();
        im = im + p.imag();
    }
    return {re, im};
}

// The four-row kernel of a path: rows r..r+3 of A (leading dimension lda).
inline std::array<double, 4> symmetric_rows(std::uint8_t path, double const* A_r, std::size_t lda, double const* x,
                                            double* y, std::size_t r) {
    std::size_t const width = dot_shape_of(path).lanes;
    std::size_t const c0 = r - r % width;
    bool const fused = path != 0;
    std::array<std::array<double, 8>, 4> lanes{};
    for (std::size_t j = 0; j < c0; ++j) {
        for (std::size_t k = 0; k < 4; ++k) {
            double const a = A_r[k * lda + j];
            y[j] = fused ? std::fma(x[r + k], a, y[j]) : y[j] + x[r + k] * a;
            double& lane = lanes[k][j % width];
            lane = fused ? std::fma(a, x[j], lane) : lane + a * x[j];
        }
    }
    std::array<double, 4> result;
    for (std::size_t k = 0; k < 4; ++k) {
        double const* row = A_r + k * lda;
        double s = reduce_lanes(path, lanes[k].data());
        for (std::size_t j = c0; j < r + k; ++j) {
            y[j] = row[j] * x[r + k] + y[j];
            s = s + x[j] * row[j];
        }
        result[k] = s + x[r + k] * row[r + k];
    }
    return result;
}

// The complex Hermitian row kernels of paths 1 and 2 on interleaved data.
inline cplx hermitian_row(std::uint8_t path, cplx const* row, cplx const* x, cplx x_r, cplx* y, std::size_t r) {
    double const a = x_r.real(), b = x_r.imag();
    for (std::size_t j = 0; j < r; ++j) {
        double const rho = row[j].real(), iota = row[j].imag();
        y[j] = {std::fma(b, iota, std::fma(a, rho, y[j].real())), std::fma(b, rho, std::fma(-a, iota, y[j].imag()))};
    }
    std::size_t const group = path == 2 ? 4 : 2;
    std::size_t const groups_end = r - r % group;
    // Lanes per position q in a group: P = (rho*x.re, iota*x.im), Q = (iota*x.re, rho*x.im).
    std::vector<std::array<double, 4>> lane(group, std::array<double, 4>{});
    for (std::size_t j = 0; j < groups_end; ++j) {
        auto& l = lane[j % group];
        double const rho = row[j].real(), iota = row[j].imag();
        l[0] = std::fma(rho, x[j].real(), l[0]);
        l[1] = std::fma(iota, x[j].imag(), l[1]);
        l[2] = std::fma(iota, x[j].real(), l[2]);
        l[3] = std::fma(rho, x[j].imag(), l[3]);
    }
    double re, im;
    if (path == 1) {
        re = (lane[0][0] - lane[0][1]) + (lane[1][0] - lane[1][1]);
        im = (lane[0][3] + lane[0][2]) + (lane[1][3] + lane[1][2]);
        if (r % 2 != 0) {
            cplx const e = row[r - 1], xe = x[r - 1];
            re = re + std::fma(e.real(), xe.real(), -(xe.imag() * e.imag()));
            im = im + std::fma(e.imag(), xe.real(), xe.imag() * e.real());
        }
    } else {
        re = 0.0;
        im = 0.0;
        for (std::size_t q = 0; q < 4; ++q) {
            re = re + (lane[q][0] - lane[q][1]);
            im = im + (lane[q][3] + lane[q][2]);
        }
        for (std::size_t j = groups_end; j < r; ++j) {
            cplx const e = row[j], xe = x[j];
            re = re + (xe.real() * e.real() - xe.imag() * e.imag());
            im = im + (xe.real() * e.imag() + xe.imag() * e.real());
        }
    }
    return {re, im};
}

}  // namespace reference
