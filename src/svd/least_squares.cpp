#include "svd/least_squares.hpp"

#include <algorithm>
#include <cmath>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "factor/householder.hpp"
#include "factor/qr.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/adjoint.hpp"
#include "svd/rank.hpp"
#include "svd/reduced_svd.hpp"
#include "svd/singular_values.hpp"

namespace veldra {

namespace detail {

namespace {

double scaled(double x, int e) { return std::scalbn(x, e); }
std::complex<double> scaled(std::complex<double> const& x, int e) {
    return {std::scalbn(x.real(), e), std::scalbn(x.imag(), e)};
}

// Sum of squared moduli in storage order.
template <class T>
double frobenius_square(buffer<T> const& x) {
    double sum = 0.0;
    for (T const& v : x) sum += squared_modulus(v);
    return sum;
}

template <class T>
double largest_modulus(buffer<T> const& x) {
    double largest = 0.0;
    for (T const& v : x) largest = std::max(largest, std::abs(v));
    return largest;
}

// a scaled by 2^-e, as the p x q matrix the QR factors: a itself when tall or
// square, a^H when wide.
template <class T>
buffer<T> scaled_tall_copy(matrix<T> const& a, int e) {
    std::size_t const m = a.rows, n = a.cols, q = std::min(m, n);
    buffer<T> w(std::max(m, n) * q, T(0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            T const x = scaled(a(i, j), -e);
            if (m < n)
                w[j * q + i] = conjugate(x);
            else
                w[i * q + j] = x;
        }
    return w;
}

// Singular values of 2^-e a back in the scale of a, exactly.
vector<double> scaled_values(vector<double> values, int e) {
    for (double& s : values.data) s = std::ldexp(s, e);
    return values;
}

// Whether R is safely invertible for this problem size: the Frobenius
// condition estimate, also infinite or NaN for a singular R, must keep the
// solution's relative error far below 1.
template <class T>
bool well_conditioned(buffer<T> const& r, buffer<T> const& inverse, std::size_t p) {
    double const kappa = std::sqrt(frobenius_square(r)) * std::sqrt(frobenius_square(inverse));
    return ((static_cast<double>(p) * 0x1p-52) * kappa) * 100.0 < 1.0;
}

}  // namespace

template <class T>
buffer<T> upper_inverse(buffer<T> const& r, std::size_t n) {
    constexpr std::size_t strip = 64;
    buffer<T> y(n * n);
    parallel_zero(y.data(), y.size());
    parallel_for(blocks_of(n, strip), 32 * n * n, [&](std::size_t s) {
        std::size_t const c0 = s * strip;
        std::size_t const c1 = std::min(c0 + strip, n);
        std::size_t const width = c1 - c0;
        // Rows at and beyond c1 of the strip are zero, so row k needs only
        // the rows k + 1 .. c1 - 1 below it.
        for (std::size_t k = c1; k-- > 0;) {
            T* row = y.data() + k * n + c0;
            if (k >= c0) row[k - c0] = T(1);
            if (k + 1 < c1) subtract_rows(row, r.data() + k * n + k + 1, row + n, n, c1 - 1 - k, width);
            for (std::size_t j = 0; j < width; ++j) row[j] /= r[k * n + k];
        }
    });
    return y;
}

template <class T>
std::optional<scaled_factorization<T>> factor_scaled(matrix<T> const& a) {
    std::size_t const m = a.rows, n = a.cols;
    if (m == 0) return std::nullopt;
    double const amax = largest_modulus(a.data);
    if (amax == 0.0) return std::nullopt;
    std::size_t const p = std::max(m, n), q = std::min(m, n);
    int const e = std::ilogb(amax);
    return scaled_factorization<T>{householder_reflect<T>(scaled_tall_copy(a, e), p, q), e};
}

template <class T>
std::optional<matrix<T>> solve_by_qr(scaled_factorization<T>& f, matrix<T> const& a, matrix<T> const& b,
                                     std::pair<buffer<T>, int>* out) {
    std::size_t const m = a.rows, n = a.cols, c = b.cols;
    std::size_t const p = std::max(m, n), q = std::min(m, n);
    qr_reflections<T>& qr = f.qr;
    int const e = f.exponent;
    buffer<T> const inverse = upper_inverse(qr.r, q);
    if (!well_conditioned(qr.r, inverse, p)) return std::nullopt;

    buffer<T> x(n * c);
    parallel_zero(x.data(), x.size());
    buffer<T> bc = b.data;
    if (m >= n) {
        // x' = R^-1 Q^H b.
        for (reflector_block<T> const& block : qr.blocks) apply_reflector_block(block, true, bc, c, 0, c);
        gemm<T>(n, c, q, inverse.data(), q, bc.data(), c, x.data(), c);
    } else {
        // 2^-e a = [R^H 0] Q^H, so x' = Q [R^-H b; 0] is the minimum-norm solution.
        gemm_op<T>(q, c, q, {inverse.data(), q, operand_form::conjugate_transposed}, {bc.data(), c}, x.data(), c);
        for (auto block = qr.blocks.rbegin(); block != qr.blocks.rend(); ++block)
            apply_reflector_block(*block, false, x, c, 0, c);
    }
    for (T& v : x) v = scaled(v, -e);
    if (out != nullptr) {
        out->first = std::move(qr.r);
        out->second = e;
    }
    return matrix<T>(n, c, std::move(x));
}

template <class T>
std::optional<matrix<T>> lstsq_by_qr(matrix<T> const& a, matrix<T> const& b, std::pair<buffer<T>, int>* out) {
    std::optional<scaled_factorization<T>> f = factor_scaled(a);
    if (!f) return std::nullopt;
    return solve_by_qr(*f, a, b, out);
}

template <class T>
svd_solution<T> lstsq_by_factored_svd(scaled_factorization<T> const& f, matrix<T> const& a, matrix<T> const& b) {
    std::size_t const m = a.rows, n = a.cols, c = b.cols, q = std::min(m, n);
    qr_reflections<T> const& qr = f.qr;
    matrix<T> const r(q, q, buffer<T>(qr.r));
    svd_solution<T> solution;
    if (m >= n) {
        // 2^-e a = Q [R; 0]: x' = R^+ (Q^H b) restricted to its first n rows.
        svd_decomposition<T> const svd = reduced_svd(r, svd_method::divide_and_conquer);
        solution.values = scaled_values(svd.values, f.exponent);
        solution.rank = numerical_rank(solution.values.data, m, n);
        buffer<T> bc = b.data;
        for (reflector_block<T> const& block : qr.blocks) apply_reflector_block(block, true, bc, c, 0, c);
        bc.resize(n * c);
        solution.x = lstsq_from_svd(svd, solution.rank, matrix<T>(n, c, std::move(bc)));
    } else {
        // 2^-e a = [R^H 0] Q^H: x' = Q [(R^H)^+ b; 0].
        svd_decomposition<T> const svd = reduced_svd(adjoint(r), svd_method::divide_and_conquer);
        solution.values = scaled_values(svd.values, f.exponent);
        solution.rank = numerical_rank(solution.values.data, m, n);
        matrix<T> const head = lstsq_from_svd(svd, solution.rank, b);
        buffer<T> x(n * c);
        parallel_zero(x.data(), x.size());
        std::copy(head.data.begin(), head.data.end(), x.begin());
        for (auto block = qr.blocks.rbegin(); block != qr.blocks.rend(); ++block)
            apply_reflector_block(*block, false, x, c, 0, c);
        solution.x = matrix<T>(n, c, std::move(x));
    }
    for (T& v : solution.x.data) v = scaled(v, -f.exponent);
    return solution;
}

template <class T>
matrix<T> lstsq_from_svd(svd_decomposition<T> const& svd, std::size_t rank, matrix<T> const& b) {
    matrix<T> const& u = svd.u;
    matrix<T> const& vh = svd.vh;
    std::size_t const m = u.rows, k = u.cols, n = vh.cols, c = b.cols;
    buffer<T> x(n * c);
    parallel_zero(x.data(), x.size());
    if (c == 0 || rank == 0) return matrix<T>(n, c, std::move(x));
    // t = diag(1/s) U_r^H b, then x = V_r t: both sums run in increasing
    // depth, as the matrix product adds its terms.
    buffer<T> t(rank * c);
    parallel_zero(t.data(), t.size());
    gemm_op<T>(rank, c, m, {u.data.data(), k, operand_form::conjugate_transposed}, {b.data.data(), c}, t.data(), c);
    for (std::size_t j = 0; j < rank; ++j)
        for (std::size_t i = 0; i < c; ++i) t[j * c + i] /= svd.values.data[j];
    gemm_op<T>(n, c, rank, {vh.data.data(), n, operand_form::conjugate_transposed}, {t.data(), c}, x.data(), c);
    return matrix<T>(n, c, std::move(x));
}

template buffer<double> upper_inverse<double>(buffer<double> const&, std::size_t);
template buffer<std::complex<double>> upper_inverse<std::complex<double>>(buffer<std::complex<double>> const&,
                                                                          std::size_t);
template std::optional<scaled_factorization<double>> factor_scaled<double>(matrix<double> const&);
template std::optional<scaled_factorization<std::complex<double>>> factor_scaled<std::complex<double>>(
    matrix<std::complex<double>> const&);
template svd_solution<double> lstsq_by_factored_svd<double>(scaled_factorization<double> const&, matrix<double> const&,
                                                            matrix<double> const&);
template svd_solution<std::complex<double>> lstsq_by_factored_svd<std::complex<double>>(
    scaled_factorization<std::complex<double>> const&, matrix<std::complex<double>> const&,
    matrix<std::complex<double>> const&);
template std::optional<matrix<double>> lstsq_by_qr<double>(matrix<double> const&, matrix<double> const&,
                                                           std::pair<buffer<double>, int>*);
template std::optional<matrix<std::complex<double>>> lstsq_by_qr<std::complex<double>>(
    matrix<std::complex<double>> const&, matrix<std::complex<double>> const&,
    std::pair<buffer<std::complex<double>>, int>*);

}  // namespace detail

template <class T>
least_squares_solution<T> least_squares(matrix<T> const& a, matrix<T> const& b) {
    std::size_t const m = a.rows, n = a.cols, c = b.cols;
    if (b.rows != m) throw dimension_error("lstsq: right-hand side size differs from the matrix");
    detail::require_finite_on_pool(a, "lstsq");

    least_squares_solution<T> solution;
    std::pair<buffer<T>, int> factor{{}, 0};
    std::optional<detail::scaled_factorization<T>> scaled = detail::factor_scaled(a);
    std::optional<matrix<T>> x;
    if (scaled) x = detail::solve_by_qr(*scaled, a, b, &factor);
    if (x) {
        solution.values.data = detail::square_singular_values<T>(std::move(factor.first), std::min(m, n));
        for (double& s : solution.values.data) s = std::ldexp(s, factor.second);
        solution.rank = detail::numerical_rank(solution.values.data, m, n);
        solution.x = std::move(*x);
    } else if (scaled) {
        // The SVD route on the factorization the QR route declined: the SVD
        // of the q x q triangular factor, with Q applied to b or to the
        // solution instead of being formed.
        detail::svd_solution<T> svd = detail::lstsq_by_factored_svd(*scaled, a, b);
        solution.values = std::move(svd.values);
        solution.rank = svd.rank;
        solution.x = std::move(svd.x);
    } else {
        svd_decomposition<T> const svd = detail::reduced_svd(a, svd_method::divide_and_conquer);
        solution.values = svd.values;
        solution.rank = detail::numerical_rank(solution.values.data, m, n);
        solution.x = detail::lstsq_from_svd(svd, solution.rank, b);
    }

    if (solution.rank == n && solution.rank < m) {
        matrix<T> const r = a * solution.x;
        buffer<double>& sums = solution.residuals.data;
        sums.assign(c, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < c; ++j) {
                T const diff = b(i, j) - r(i, j);
                sums[j] += detail::squared_modulus(diff);
            }
    }
    return solution;
}

template least_squares_solution<double> least_squares<double>(matrix<double> const&, matrix<double> const&);
template least_squares_solution<std::complex<double>> least_squares<std::complex<double>>(
    matrix<std::complex<double>> const&, matrix<std::complex<double>> const&);

}  // namespace veldra
