#include "factor/row_operations.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

// A chain of rotations on w <= strip_width columns from col0, the row that
// consecutive rotations hand on to each other held in `carried` (its values
// on entry, written back to its row at the end); each rotation reads one row
// from A and writes one row back, with the arithmetic of apply_single.
template <class T>
void rotate_chain_from(row_operation const* chain, std::size_t length, bool backward, T* carried, T* a,
                       std::size_t ncols, std::size_t col0, std::size_t w) {
    for (std::size_t r = 0; r < length; ++r) {
        double const c = chain[r].c;
        double const s = chain[r].s;
        T* ri = a + chain[r].i * ncols + col0;
        T* rj = a + chain[r].j * ncols + col0;
        if (backward) {
            // carried holds row j; row i is the next rotation's j.
            for (std::size_t k = 0; k < w; ++k) {
                T const x = ri[k];
                T const y = carried[k];
                rj[k] = scale(c, y) - scale(s, x);
                carried[k] = scale(c, x) + scale(s, y);
            }
        } else {
            // carried holds row i; row j is the next rotation's i.
            for (std::size_t k = 0; k < w; ++k) {
                T const x = carried[k];
                T const y = rj[k];
                ri[k] = scale(c, x) + scale(s, y);
                carried[k] = scale(c, y) - scale(s, x);
            }
        }
    }
    row_operation const& last = chain[length - 1];
    T* target = a + (backward ? last.i : last.j) * ncols + col0;
    std::copy(carried, carried + w, target);
}

template <class T>
void apply_chain(row_operation const* chain, std::size_t length, bool backward, T* a, std::size_t ncols,
                 std::size_t col0, std::size_t w) {
    T carried[strip_width];
    T const* first = a + (backward ? chain[0].j : chain[0].i) * ncols + col0;
    std::copy(first, first + w, carried);
    rotate_chain_from(chain, length, backward, carried, a, ncols, col0, w);
}

// The SIMD chain kernels of the path in force and the column blocks they
// take; none on the portable path.
struct chain_kernels {
    void (*real)(row_operation const*, std::size_t, bool, double*, std::size_t, std::size_t, std::size_t);
    std::size_t real_block;
    void (*complex)(row_operation const*, std::size_t, bool, std::complex<double>*, std::size_t, std::size_t,
                    std::size_t);
    std::size_t complex_block;
};

chain_kernels chain_kernels_for(std::uint8_t path) {
    if (path == gemm_path_avx512) return {avx512_rotate_chain, 64, avx512_rotate_complex_chain, 16};
    if (path == gemm_path_avx2) return {avx2_rotate_chain, 16, avx2_rotate_complex_chain, 4};
    return {nullptr, 0, nullptr, 0};
}

template <class T>
void replay_chain(row_operation const* chain, std::size_t length, bool backward, T* a, std::size_t ncols,
                  std::size_t col0, std::size_t w, chain_kernels const& kernels) {
    std::size_t const block = std::is_same_v<T, double> ? kernels.real_block : kernels.complex_block;
    std::size_t const whole = block == 0 ? 0 : w - w % block;
    if (whole > 0) {
        if constexpr (std::is_same_v<T, double>)
            kernels.real(chain, length, backward, a, ncols, col0, whole);
        else
            kernels.complex(chain, length, backward, a, ncols, col0, whole);
    }
    if (whole < w) apply_chain(chain, length, backward, a, ncols, col0 + whole, w - whole);
}

}  // namespace

template <class T>
void apply_row_operations(buffer<T>& A, std::size_t ncols, std::vector<row_operation> const& ops) {
    if (ops.empty() || ncols == 0) return;
    std::vector<rotation_run> const runs = build_runs(ops);
    T* const a = A.data();
    std::size_t const strips = (ncols + strip_width - 1) / strip_width;
    chain_kernels const kernels = chain_kernels_for(gemm_path_current());
    parallel_for(strips, strip_width * ops.size(), [&](std::size_t q) {
        std::size_t const col0 = q * strip_width;
        std::size_t const w = std::min(strip_width, ncols - col0);
        for (rotation_run const& run : runs) {
            if (run.length == 1)
                apply_single(ops[run.start], a, ncols, col0, w);
            else
                replay_chain(ops.data() + run.start, run.length, run.backward, a, ncols, col0, w, kernels);
        }
    });
}

void rotate_complex_chain_by_rule(row_operation const* chain, std::size_t length, bool backward,
                                  std::complex<double> const* carried, std::complex<double>* a, std::size_t ncols,
                                  std::size_t col0, std::size_t w) {
    std::complex<double> held[strip_width];
    std::copy(carried, carried + w, held);
    rotate_chain_from(chain, length, backward, held, a, ncols, col0, w);
}

template void apply_row_operations<double>(buffer<double>&, std::size_t, std::vector<row_operation> const&);
template void apply_row_operations<std::complex<double>>(buffer<std::complex<double>>&, std::size_t,
                                                         std::vector<row_operation> const&);

}  // namespace veldra::detail
