#include "eigen/tridiagonalize.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "factor/update_kernels.hpp"
#include "kernels/gemm.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/vector_kernels.hpp"

namespace veldra::detail {

namespace {

using cplx = std::complex<double>;

// Steps per panel, and the row chunk of the trailing product: a chunk updates
// the columns up to its own last row, so only the lower trapezoid is touched.
constexpr std::size_t panel_steps = 32;
constexpr std::size_t trailing_chunk_rows = 512;

double real_part(double x) { return x; }
double real_part(cplx const& x) { return x.real(); }

// x^H y: the path's dot product for float64, a serial sum in index order of
// conj(x_r) y_r for complex128.
double inner(double const* x, double const* y, std::size_t n) { return dot_product(x, y, n); }
cplx inner(cplx const* x, cplx const* y, std::size_t n) {
    cplx sum(0.0, 0.0);
    for (std::size_t r = 0; r < n; ++r) sum = sum + complex_product(std::conj(x[r]), y[r]);
    return sum;
}

// y -= coef x with the scaled-update kernel of the path in force.
void subtract_multiple(double* y, double coef, double const* x, std::size_t n) { add_scaled(y, x, -coef, n); }
void subtract_multiple(cplx* y, cplx const& coef, cplx const* x, std::size_t n) { subtract_scaled(y, coef, x, n); }

// Turns v into the unit reflector vector and returns the sub-diagonal value
// b it leaves behind, in the caller's scale: (I - 2 v v^H) v_old = b e_1.
double form_step_reflector(buffer<double>& v) { return householder_in_place(v); }
cplx form_step_reflector(buffer<cplx>& v) {
    double const tau = rescale_tiny(v);
    double const nu = scaled_norm(v.data(), v.size());
    cplx const beta = complex_product(cplx(nu, 0.0), -phase_of(v[0]));
    v[0] = v[0] - beta;
    double const mu = scaled_norm(v.data(), v.size());
    for (cplx& value : v) value = value / cplx(mu, 0.0);
    return beta / cplx(tau, 0.0);
}

// w = 2 y - 2 alpha v, element by element, unfused.
void form_update_vector(double const* y, double alpha, double const* v, double* w, std::size_t m) {
    double const twice_alpha = alpha + alpha;
    for (std::size_t r = 0; r < m; ++r) w[r] = (y[r] + y[r]) - twice_alpha * v[r];
}
void form_update_vector(cplx const* y, cplx const& alpha, cplx const* v, cplx* w, std::size_t m) {
    cplx const two(2.0, 0.0);
    cplx const twice_alpha = complex_product(two, alpha);
    for (std::size_t r = 0; r < m; ++r) w[r] = complex_product(two, y[r]) - complex_product(twice_alpha, v[r]);
}

// The reduction of one matrix: its working storage and the panel loop.
template <class T>
class reduction {
public:
    reduction(buffer<T>& A, std::size_t n)
        : A_(A),
          n_(n),
          b_(n, T(0)),
          V_(panel_steps * n),
          W_(panel_steps * n),
          packed_left_(2 * panel_steps * n),
          packed_right_(2 * panel_steps * n) {
        result_.reflectors.resize(n);
    }

    tridiagonal_reduction<T> run(buffer<double>& d, buffer<double>& e) {
        // Panels of steps first .. first + w - 1; the loop runs over steps
        // 1 .. n-1, so n = 0 and n = 1 have no panel at all.
        for (std::size_t first = 1; first < n_; first += panel_steps) {
            std::size_t const w = std::min(panel_steps, n_ - first);
            run_panel(first, w);
        }
        finish(d, e);
        return std::move(result_);
    }

private:
    T* V_row(std::size_t k) { return V_.data() + k * n_; }
    T* W_row(std::size_t k) { return W_.data() + k * n_; }

    void run_panel(std::size_t first, std::size_t w) {
        std::fill(V_.begin(), V_.begin() + w * n_, T(0));
        std::fill(W_.begin(), W_.begin() + w * n_, T(0));
        for (std::size_t k = 0; k < w; ++k) run_step(first + k, k);
        update_trailing(first + w - 1, w);
    }

    // Step i, row k of the panel.
    void run_step(std::size_t i, std::size_t k) {
        std::size_t const n = n_;
        std::size_t const m = n - i;
        T* const a = A_.data();

        // Column i-1 from the diagonal down, brought up to date with the
        // panel's earlier steps.
        buffer<T> x(m + 1);
        for (std::size_t r = 0; r <= m; ++r) x[r] = a[(i - 1 + r) * n + (i - 1)];
        for (std::size_t j = 0; j < k; ++j) {
            subtract_multiple(x.data(), conjugate(W_row(j)[i - 1]), V_row(j) + (i - 1), m + 1);
            subtract_multiple(x.data(), conjugate(V_row(j)[i - 1]), W_row(j) + (i - 1), m + 1);
        }
        a[(i - 1) * n + (i - 1)] = x[0];

        buffer<T> v(x.begin() + 1, x.end());
        if (m < 2 || scaled_norm(v.data() + 1, m - 1) == 0.0) {
            b_[i - 1] = v[0];
            return;
        }
        b_[i - 1] = form_step_reflector(v);

        // y = (A_t - sum_j (V_j W_j^H + W_j V_j^H)) v on coordinates i..n-1,
        // A_t the trailing matrix as the last panel left it.
        buffer<T> y(m);
        hermitian_product(a + i * n + i, n, m, v.data(), y.data(), product_workspace_);
        for (std::size_t j = 0; j < k; ++j) {
            T const c1 = inner(W_row(j) + i, v.data(), m);
            T const c2 = inner(V_row(j) + i, v.data(), m);
            subtract_multiple(y.data(), c1, V_row(j) + i, m);
            subtract_multiple(y.data(), c2, W_row(j) + i, m);
        }

        // H A H = A - v w^H - w v^H with w = 2 y - 2 (v^H y) v.
        T const alpha = inner(v.data(), y.data(), m);
        std::copy(v.begin(), v.end(), V_row(k) + i);
        form_update_vector(y.data(), alpha, v.data(), W_row(k) + i, m);
        result_.reflectors[i] = std::move(v);
    }

    // A[L..n-1][L..n-1] -= sum_k (V_k W_k^H + W_k V_k^H) on its lower
    // trapezoid, as one product P B of inner dimension 2w in 512-row chunks.
    void update_trailing(std::size_t L, std::size_t w) {
        std::size_t const n = n_;
        std::size_t const R = n - L;
        std::size_t const depth = 2 * w;
        T* const P = packed_left_.data();
        T* const B = packed_right_.data();
        for (std::size_t t = 0; t < R; ++t)
            for (std::size_t k = 0; k < w; ++k) {
                P[t * depth + k] = -V_row(k)[L + t];
                P[t * depth + w + k] = -W_row(k)[L + t];
            }
        for (std::size_t k = 0; k < w; ++k)
            for (std::size_t c = 0; c < R; ++c) {
                B[k * R + c] = conjugate(W_row(k)[L + c]);
                B[(w + k) * R + c] = conjugate(V_row(k)[L + c]);
            }
        for (std::size_t off = 0; off < R; off += trailing_chunk_rows) {
            std::size_t const rows = std::min(trailing_chunk_rows, R - off);
            gemm<T>(rows, off + rows, depth, P + off * depth, depth, B, R, A_.data() + (L + off) * n + L, n);
        }
    }

    void finish(buffer<double>& d, buffer<double>& e) {
        std::size_t const n = n_;
        for (std::size_t c = 0; c < n; ++c) d[c] = real_part(A_[c * n + c]);
        for (std::size_t c = 0; c + 1 < n; ++c) e[c] = sub_diagonal_value(b_[c]);
        if (n > 0) e[n - 1] = 0.0;
        result_.phases.resize(n);
        if (n > 0) result_.phases[0] = T(1);
        for (std::size_t c = 0; c + 1 < n; ++c) result_.phases[c + 1] = next_phase(result_.phases[c], b_[c]);
    }

    static double sub_diagonal_value(double b) { return b; }
    static double sub_diagonal_value(cplx const& b) { return std::abs(b); }
    static double next_phase(double, double) { return 1.0; }
    static cplx next_phase(cplx const& phase, cplx const& b) { return complex_product(phase, std::conj(phase_of(b))); }

    buffer<T>& A_;
    std::size_t n_;
    buffer<T> b_;  // complex sub-diagonal values b_0 .. b_{n-2}
    buffer<T> V_;  // panel rows of reflectors, true coordinates, zeros before
    buffer<T> W_;  // panel rows of update vectors
    buffer<T> packed_left_;
    buffer<T> packed_right_;
    buffer<T> product_workspace_;
    tridiagonal_reduction<T> result_;
};

}  // namespace

template <class T>
tridiagonal_reduction<T> tridiagonalize(buffer<T>& A, std::size_t n, buffer<double>& d, buffer<double>& e) {
    return reduction<T>(A, n).run(d, e);
}

template tridiagonal_reduction<double> tridiagonalize<double>(buffer<double>&, std::size_t, buffer<double>&,
                                                              buffer<double>&);
template tridiagonal_reduction<cplx> tridiagonalize<cplx>(buffer<cplx>&, std::size_t, buffer<double>&,
                                                          buffer<double>&);

}  // namespace veldra::detail
