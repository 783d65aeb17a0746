#include "kernels/plane_rotation.hpp"

#include <algorithm>
#include <cmath>

#include "kernels/rotation_kernels.hpp"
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

bool is_rotation(row_operation const& op) { return op.kind == row_operation_kind::rotation; }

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
void apply_single(row_operation const& op, rotation_step<T> rotate_rows, T* a, std::size_t ncols, std::size_t col0,
                  std::size_t w) {
    T* ri = a + op.i * ncols + col0;
    T* rj = a + op.j * ncols + col0;
    if (op.kind == row_operation_kind::rotation) {
        rotate_rows(ri, rj, ri, rj, op.c, op.s, w);
    } else if (op.kind == row_operation_kind::negation) {
        for (std::size_t k = 0; k < w; ++k) ri[k] = -ri[k];
    } else {
        for (std::size_t k = 0; k < w; ++k) std::swap(ri[k], rj[k]);
    }
}

// A chain of rotations with the shared row carried in `carried`: each rotation
// reads one row from A and writes one row back; the arithmetic per element is
// that of apply_single.
template <class T>
void apply_chain(row_operation const* chain, std::size_t length, bool backward, rotation_step<T> rotate_rows, T* a,
                 std::size_t ncols, std::size_t col0, std::size_t w) {
    T carried[strip_width];
    T const* first = a + (backward ? chain[0].j : chain[0].i) * ncols + col0;
    std::copy(first, first + w, carried);
    for (std::size_t r = 0; r < length; ++r) {
        T* ri = a + chain[r].i * ncols + col0;
        T* rj = a + chain[r].j * ncols + col0;
        if (backward)
            rotate_rows(ri, carried, carried, rj, chain[r].c, chain[r].s, w);  // carried holds row j
        else
            rotate_rows(carried, rj, ri, carried, chain[r].c, chain[r].s, w);  // carried holds row i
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
    rotation_step<T> const rotate_rows = rotation_kernel<T>();
    T* const a = A.data();
    std::size_t const strips = (ncols + strip_width - 1) / strip_width;
    parallel_for(strips, strip_width * ops.size(), [&](std::size_t q) {
        std::size_t const col0 = q * strip_width;
        std::size_t const w = std::min(strip_width, ncols - col0);
        for (rotation_run const& run : runs) {
            if (run.length == 1)
                apply_single(ops[run.start], rotate_rows, a, ncols, col0, w);
            else
                apply_chain(ops.data() + run.start, run.length, run.backward, rotate_rows, a, ncols, col0, w);
        }
    });
}

plane_rotation rotation_of(double f, double g) { return rotation_of(f, g, rotation_length(f, g)); }

void rotate_columns(double* X, std::size_t ld, std::size_t rows, std::size_t a, std::size_t b, double c, double s) {
    for (std::size_t r = 0; r < rows; ++r) {
        double* const row = X + r * ld;
        double const xa = row[a];
        double const xb = row[b];
        row[a] = c * xa + s * xb;
        row[b] = c * xb - s * xa;
    }
}

template void apply_row_operations<double>(buffer<double>&, std::size_t, std::vector<row_operation> const&);
template void apply_row_operations<std::complex<double>>(buffer<std::complex<double>>&, std::size_t,
                                                         std::vector<row_operation> const&);

}  // namespace veldra::detail
