#include "svd/bidiagonal_qr.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "kernels/plane_rotation.hpp"

namespace veldra::detail {

namespace {

constexpr double epsilon = 0x1p-52;
constexpr double floor_tau = 0x1p-970;

// The state of one call: the bidiagonal, the two operation lists and the step
// count. R collects what acts on the columns of B (replayed on v), L what acts
// on its rows (replayed on u).
class bidiagonal_iteration {
public:
    bidiagonal_iteration(double* d, double* e, std::size_t n, bool vectors, std::size_t max_steps)
        : d_(d), e_(e), n_(n), vectors_(vectors), max_steps_(max_steps) {}

    // Works the matrix from the bottom up until every value has joined the
    // sorted tail.
    void run() {
        std::size_t bottom = n_ - 1;
        std::size_t tail = n_;
        for (;;) {
            std::size_t const top = block_start(bottom);
            if (top == bottom) {
                settle(bottom, tail);
                if (bottom == 0) return;
                tail = bottom;
                --bottom;
                continue;
            }
            if (!chase_negligible_diagonal(top, bottom)) sweep(top, bottom);
        }
    }

    std::vector<row_operation> const& right() const { return right_; }
    std::vector<row_operation> const& left() const { return left_; }

private:
    // The first row above `bottom` whose superdiagonal entry is negligible
    // beside its two diagonal neighbours ends the active block, which is then
    // rows (k + 1) .. bottom; with no such entry the block starts at 0.
    std::size_t block_start(std::size_t bottom) {
        for (std::size_t k = bottom; k-- > 0;) {
            if ((std::fabs(d_[k + 1]) + std::fabs(d_[k])) * epsilon + floor_tau >= std::fabs(e_[k])) {
                e_[k] = 0.0;
                return k + 1;
            }
        }
        return 0;
    }

    // d[b] has converged: make it non-negative and move it by adjacent
    // exchanges into the descending tail d[tail ..].
    void settle(std::size_t b, std::size_t tail) {
        if (d_[b] < 0.0) {
            d_[b] = -d_[b];
            record(right_, {row_operation_kind::negation, b, b, 0.0, 0.0});
        }
        for (std::size_t t = tail; t < n_ && d_[t] > d_[t - 1]; ++t) {
            std::swap(d_[t - 1], d_[t]);
            record(right_, {row_operation_kind::exchange, t - 1, t, 0.0, 0.0});
            record(left_, {row_operation_kind::exchange, t - 1, t, 0.0, 0.0});
        }
    }

    // Looks for a negligible diagonal entry in the block, from the bottom up;
    // when there is one, sets it to zero and chases its row's superdiagonal
    // entry out of the block. No step is counted.
    bool chase_negligible_diagonal(std::size_t top, std::size_t bottom) {
        for (std::size_t j = bottom + 1; j-- > top;) {
            double const above = j == top ? 0.0 : std::fabs(e_[j - 1]);
            if ((above + std::fabs(e_[j])) * epsilon + floor_tau >= std::fabs(d_[j])) {
                d_[j] = 0.0;
                if (j == bottom)
                    chase_from_bottom(top, bottom);
                else
                    chase_right(j, bottom);
                return true;
            }
        }
        return false;
    }

    // d[b] = 0: column rotations (k, b) for k = b-1 .. top sweep e[b-1] up
    // column b and out of the matrix.
    void chase_from_bottom(std::size_t top, std::size_t b) {
        double f = e_[b - 1];
        e_[b - 1] = 0.0;
        for (std::size_t k = b; k-- > top;) {
            plane_rotation const g = rotation_of(d_[k], f);
            d_[k] = g.r;
            if (k != top) {
                f = -g.s * e_[k - 1];
                e_[k - 1] = g.c * e_[k - 1];
            }
            record(right_, {row_operation_kind::rotation, k, b, g.c, g.s});
        }
    }

    // d[j] = 0 above the bottom: row rotations (k, j) for k = j+1 .. b sweep
    // e[j] along row j and out of the block.
    void chase_right(std::size_t j, std::size_t b) {
        double f = e_[j];
        e_[j] = 0.0;
        for (std::size_t k = j + 1; k <= b; ++k) {
            plane_rotation const g = rotation_of(d_[k], f);
            d_[k] = g.r;
            record(left_, {row_operation_kind::rotation, k, j, g.c, g.s});
            if (k != b) f = -g.s * e_[k];
            e_[k] = g.c * e_[k];
        }
    }

    // One implicitly shifted QR sweep down the block, the shift taken from its
    // trailing 2 x 2 after dividing by the largest entry involved (so that no
    // square overflows).
    void sweep(std::size_t i, std::size_t b) {
        if (steps_ == max_steps_)
            throw convergence_error("SVD: the bidiagonal QR iteration did not converge within its steps");
        ++steps_;
        double const scale = std::max(
            {std::fabs(d_[b - 1]), std::fabs(d_[b]), std::fabs(e_[b - 1]), std::fabs(d_[i]), std::fabs(e_[i])});
        double const p = d_[b] / scale;
        double const q = d_[b - 1] / scale;
        double const w = e_[b - 1] / scale;
        double const x = d_[i] / scale;
        double const y = e_[i] / scale;
        double const beta = ((p + q) * (q - p) + w * w) * 0.5;
        double const wp = w * p;
        double const gamma = wp * wp;
        double shift = 0.0;
        if (beta != 0.0 || gamma != 0.0) {
            double root = std::sqrt(beta * beta + gamma);
            if (beta < 0.0) root = -root;
            shift = gamma / (beta + root);
        }
        double f = (p + x) * (x - p) + shift;
        double g = x * y;
        for (std::size_t j = i; j < b; ++j) {
            plane_rotation const column = rotation_of(f, g);
            if (j > i) e_[j - 1] = column.r;
            f = d_[j] * column.c + e_[j] * column.s;
            e_[j] = e_[j] * column.c - d_[j] * column.s;
            g = d_[j + 1] * column.s;
            d_[j + 1] = d_[j + 1] * column.c;
            record(right_, {row_operation_kind::rotation, j, j + 1, column.c, column.s});

            plane_rotation const row = rotation_of(f, g);
            d_[j] = row.r;
            f = e_[j] * row.c + d_[j + 1] * row.s;
            d_[j + 1] = d_[j + 1] * row.c - e_[j] * row.s;
            g = e_[j + 1] * row.s;
            e_[j + 1] = e_[j + 1] * row.c;
            record(left_, {row_operation_kind::rotation, j, j + 1, row.c, row.s});
        }
        e_[b - 1] = f;
    }

    void record(std::vector<row_operation>& list, row_operation const& op) {
        if (vectors_) list.push_back(op);
    }

    double* d_;
    double* e_;
    std::size_t n_;
    bool vectors_;
    std::size_t max_steps_;
    std::size_t steps_ = 0;
    std::vector<row_operation> right_;
    std::vector<row_operation> left_;
};

}  // namespace

template <class T>
void bidiagonal_qr(buffer<double>& d, buffer<double>& e, buffer<T>& u, buffer<T>& v, std::size_t n,
                   std::size_t max_steps) {
    if (n == 0) return;
    bool const vectors = !v.empty();
    bidiagonal_iteration iteration(d.data(), e.data(), n, vectors, max_steps);
    iteration.run();
    if (!vectors) return;
    apply_row_operations(v, n, iteration.right());
    apply_row_operations(u, n, iteration.left());
}

template void bidiagonal_qr<double>(buffer<double>&, buffer<double>&, buffer<double>&, buffer<double>&, std::size_t,
                                    std::size_t);
template void bidiagonal_qr<std::complex<double>>(buffer<double>&, buffer<double>&, buffer<std::complex<double>>&,
                                                  buffer<std::complex<double>>&, std::size_t, std::size_t);

}  // namespace veldra::detail
