#include "svd/least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/complex_arithmetic.hpp"
#include "core/errors.hpp"
#include "factor/householder.hpp"
#include "factor/qr.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/adjoint.hpp"
#include "svd/bidiagonal_bases.hpp"
#include "svd/bidiagonal_divide.hpp"
#include "svd/rank.hpp"
#include "svd/reduced_svd.hpp"
#include "svd/singular_values.hpp"
#include "svd/working_matrix.hpp"

namespace veldra {

namespace detail {

namespace {

// Multiplication by 2^k, k >= -1074, with the result scalbn gives: one
// product with 2^k while that is a double (a single rounding of the exact
// value), else, for k > 1023, two products that only scale up, the first of
// them exact.
class power_of_two {
public:
    explicit power_of_two(int k)
        : first_(std::ldexp(1.0, k <= max_exponent ? k : k - max_exponent)),
          second_(k <= max_exponent ? 1.0 : 0x1p1023) {}
    double operator()(double x) const { return x * first_ * second_; }
    std::complex<double> operator()(std::complex<double> const& x) const {
        return {(*this)(x.real()), (*this)(x.imag())};
    }

private:
    static constexpr int max_exponent = 1023;
    double first_, second_;
};

template <class T>
void scale_all(buffer<T>& x, int k) {
    power_of_two const scale(k);
    for (T& v : x) v = scale(v);
}

// Sum of squared moduli in storage order.
template <class T>
double frobenius_square(buffer<T> const& x) {
    double sum = 0.0;
    for (T const& v : x) sum += squared_modulus(v);
    return sum;
}

constexpr std::size_t rows_per_piece = 64;

// The largest entry modulus, each row block's maximum found on the pool.
template <class T>
double largest_modulus(matrix<T> const& a) {
    std::size_t const pieces = blocks_of(a.rows, rows_per_piece);
    std::vector<double> largest(pieces, 0.0);
    parallel_for(pieces, rows_per_piece * a.cols, [&](std::size_t piece) {
        std::size_t const first = piece * rows_per_piece * a.cols;
        std::size_t const last = std::min(first + rows_per_piece * a.cols, a.data.size());
        double& top = largest[piece];
        for (std::size_t i = first; i < last; ++i) top = std::max(top, static_cast<double>(std::abs(a.data[i])));
    });
    return *std::max_element(largest.begin(), largest.end());
}

// a scaled by 2^-e, as the p x q matrix the QR factors: a itself when tall or
// square, a^H when wide. Rows of a are scaled in blocks on the pool.
template <class T>
buffer<T> scaled_tall_copy(matrix<T> const& a, int e) {
    std::size_t const m = a.rows, n = a.cols, q = std::min(m, n);
    buffer<T> w(std::max(m, n) * q);
    power_of_two const scale(-e);
    parallel_for(blocks_of(m, rows_per_piece), rows_per_piece * n, [&](std::size_t piece) {
        std::size_t const last = std::min((piece + 1) * rows_per_piece, m);
        for (std::size_t i = piece * rows_per_piece; i < last; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                T const x = scale(a(i, j));
                if (m < n)
                    w[j * q + i] = conjugate(x);
                else
                    w[i * q + j] = x;
            }
    });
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
    // The roots are taken before multiplying, so the two squared norms are never multiplied
    // together. For p = 1000 the test admits kappa up to about 4.5e10; a NaN kappa fails the
    // comparison and so rejects the factor.
    double const kappa = std::sqrt(frobenius_square(r)) * std::sqrt(frobenius_square(inverse));
    return ((static_cast<double>(p) * 0x1p-52) * kappa) * 100.0 < 1.0;
}

// A row-major array of T viewed as doubles: complex entries as their two
// parts side by side, so that a real matrix times a complex one is a real
// product with twice the columns.
double* real_view(double* x) { return x; }
double* real_view(std::complex<double>* x) { return reinterpret_cast<double*>(x); }
template <class T>
constexpr std::size_t parts_per_entry = sizeof(T) / sizeof(double);

// M^+ y for the square q x q matrix M and right-hand sides y (q x c), with
// M's singular values (descending) and the rank those values give for an
// m x n problem once scaled by 2^exponent: M divided by its largest modulus
// is reduced to the bidiagonal P B Q^H, B = U_B diag(s) V_B^T is solved by
// divide and conquer, and
//     M^+ y = Q V_r diag(1/s_r) U_r^T P^H y
// is applied to y factor by factor; neither P and Q nor the singular vectors
// of M are formed. The values are those the divide-and-conquer SVD of M gives.
template <class T>
svd_solution<T> square_pseudo_solve(matrix<T> const& M, buffer<T> y, std::size_t c, std::size_t m, std::size_t n,
                                    int exponent) {
    std::size_t const q = M.rows;
    double const scale = entry_scale(M);
    buffer<double> d(q, 0.0), e(q, 0.0);
    bidiagonal_record<T> record;
    {
        buffer<T> w = scaled_copy(M, scale);
        record = record_reduction(w, q, d, e);
    }
    // Ascending values, U_B and V_B with column j the pair of values[j].
    buffer<double> ascending, ub, vb;
    bidiagonal_divide(d.data(), e.data(), q, 0, ascending, ub, vb);
    svd_solution<T> solution;
    buffer<double> values(q);
    for (std::size_t o = 0; o < q; ++o) values[o] = ascending[q - 1 - o] * scale;
    solution.values = scaled_values(vector<double>{values}, exponent);
    std::size_t const rank = numerical_rank(solution.values.data, m, n);
    solution.rank = rank;

    buffer<T> z(q * c);
    parallel_zero(z.data(), z.size());
    if (c != 0 && rank != 0) {
        // The kept pairs are the last `rank` columns of U_B and V_B, in
        // ascending order: row i of t belongs to values[rank - 1 - i].
        std::size_t const width = parts_per_entry<T> * c;
        apply_left_adjoint(record, q, y, c);
        buffer<double> t(rank * width);
        parallel_zero(t.data(), t.size());
        gemm_op<double>(rank, width, q, {ub.data() + (q - rank), q, operand_form::transposed},
                        {real_view(y.data()), width}, t.data(), width);
        for (std::size_t i = 0; i < rank; ++i)
            for (std::size_t j = 0; j < width; ++j) t[i * width + j] /= values[rank - 1 - i];
        gemm<double>(q, width, rank, vb.data() + (q - rank), q, t.data(), width, real_view(z.data()), width);
        apply_right(record, q, z, c);
    }
    solution.x = matrix<T>(q, c, std::move(z));
    return solution;
}

}  // namespace

template <class T>
buffer<T> upper_inverse(buffer<T> const& r, std::size_t n) {
    constexpr std::size_t strip = 64;
    buffer<T> y(n * n);
    // These zeros are part of the result: a strip never writes its rows from c1 on, and rows above
    // c0 start their subtraction from them.
    parallel_zero(y.data(), y.size());
    parallel_for(blocks_of(n, strip), 32 * n * n, [&](std::size_t s) {
        std::size_t const c0 = s * strip;
        std::size_t const c1 = std::min(c0 + strip, n);
        std::size_t const width = c1 - c0;
        // Rows at and beyond c1 of the strip are zero, so row k needs only
        // the rows k + 1 .. c1 - 1 below it.
        for (std::size_t k = c1; k-- > 0;) {
            T* row = y.data() + k * n + c0;
            // Puts in the identity's one for column k, which lies in this strip only when k >= c0.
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
    double const amax = largest_modulus(a);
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
        apply_reflector_blocks(qr.blocks, false, true, bc, c, 0, c);
        gemm<T>(n, c, q, inverse.data(), q, bc.data(), c, x.data(), c);
    } else {
        // 2^-e a = [R^H 0] Q^H, so x' = Q [R^-H b; 0] is the minimum-norm solution.
        gemm_op<T>(q, c, q, {inverse.data(), q, operand_form::conjugate_transposed}, {bc.data(), c}, x.data(), c);
        apply_reflector_blocks(qr.blocks, true, false, x, c, 0, c);
    }
    scale_all(x, -e);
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
        buffer<T> bc = b.data;
        apply_reflector_blocks(qr.blocks, false, true, bc, c, 0, c);
        bc.resize(n * c);
        solution = square_pseudo_solve(r, std::move(bc), c, m, n, f.exponent);
    } else {
        // 2^-e a = [R^H 0] Q^H: x' = Q [(R^H)^+ b; 0].
        solution = square_pseudo_solve(adjoint(r), b.data, c, m, n, f.exponent);
        buffer<T> x(n * c);
        parallel_zero(x.data(), x.size());
        std::copy(solution.x.data.begin(), solution.x.data.end(), x.begin());
        apply_reflector_blocks(qr.blocks, true, false, x, c, 0, c);
        solution.x = matrix<T>(n, c, std::move(x));
    }
    scale_all(solution.x.data, -f.exponent);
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
        solution.values = detail::scaled_values(
            vector<double>{detail::square_singular_values<T>(std::move(factor.first), std::min(m, n))}, factor.second);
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
