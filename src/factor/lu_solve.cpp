#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "core/checks.hpp"
#include "core/complex_arithmetic.hpp"
#include "factor/lu.hpp"
#include "kernels/column_division.hpp"
#include "kernels/gemm.hpp"
#include "kernels/kernel_set.hpp"
#include "kernels/scaled_updates.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"

namespace veldra {

namespace {

// Width of the column strips of the diagonal-block solves.
constexpr std::size_t strip_width = 64;
// Float64 right-hand sides up to this many columns take the unblocked solve.
constexpr std::size_t unblocked_columns = 16;
// Narrowest column group: thinner groups would starve the products of
// columns. Each thread takes several groups, more for the identity (whose
// first columns carry more forward work), so that uneven groups and uneven
// cores still even out.
constexpr std::size_t group_min_width = 32;
constexpr std::size_t groups_per_thread = 3;
constexpr std::size_t identity_groups_per_thread = 4;
// Multiply-adds of a group per unit of its work estimate: every group reads
// all of L and U, mostly from other cores' caches, so a small matrix keeps
// its groups on fewer threads.
constexpr std::size_t group_cost_divisor = 64;
// Group widths are multiples of this, a whole number of every tile kernel's
// column panels.
constexpr std::size_t group_columns_multiple = 16;
// Panels per group of the float64 forward solve, whose rows below the group
// take one product of the group's depth.
constexpr std::size_t forward_panels = 4;
// Rows whose forward sums of a single right-hand side advance side by side.
constexpr std::size_t forward_group = 8;

}  // namespace

template <class T>
void lu_decomposition<T>::solve_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1,
                                        bool identity) const {
    if (n == 0 || c0 >= c1) return;
    forward_columns(X, ldx, c0, c1, identity);
    backward_columns(X, ldx, c0, c1);
}

// L·Y = X panel by panel from the top: the diagonal block by strips, the rows
// below it by products with −L21. On float64 with fused kernels the panels
// go in groups of forward_panels: the products stop at the group's last
// row, and one deeper product takes the rows below it for the whole group.
// Each element still receives its terms by fused multiply-adds in
// increasing order, so the grouping changes no bit; it is used only where
// every product it replaces took the packed route.
template <class T>
void lu_decomposition<T>::forward_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1,
                                          bool identity) const {
    T const* lu = factors.data();
    T* x = X.data();
    // Identity columns from m on are still zero in rows 0 … m − 1.
    auto const columns_end = [&](std::size_t m) { return identity ? std::min(m, c1) : c1; };
    auto const subtract_panel = [&](std::size_t e, std::size_t m, std::size_t rows_end, std::size_t h) {
        detail::gemm_operand<T> const minus_l21{lu + m * n + e, n, detail::operand_form::as_is, true};
        detail::gemm_op<T>(rows_end - m, h - c0, m - e, minus_l21, {x + e * ldx + c0, ldx}, x + m * ldx + c0, ldx);
    };
    detail::kernel_set const& kernels = detail::kernels_in_force();
    bool const fused = std::is_same_v<T, double> && kernels.fused;
    std::size_t const group = fused ? forward_panels * block : block;
    for (std::size_t g0 = 0; g0 < n; g0 += group) {
        std::size_t const g1 = std::min(n, g0 + group);
        bool merged = g1 < n;
        for (std::size_t e = g0; e < g1 && merged; e += block) {
            std::size_t const m = std::min(n, e + block);
            std::size_t const h = columns_end(m);
            merged = c0 >= h || detail::gemm_takes_packed_route(n - m, h - c0, m - e);
        }
        for (std::size_t e = g0; e < g1; e += block) {
            std::size_t const m = std::min(n, e + block);
            std::size_t const h = columns_end(m);
            if (c0 >= h) continue;
            detail::parallel_for(detail::blocks_of(h - c0, strip_width), 32 * (m - e) * (m - e), [&](std::size_t s) {
                std::size_t const col0 = c0 + strip_width * s;
                std::size_t const w = std::min(h, col0 + strip_width) - col0;
                for (std::size_t i = e + 1; i < m; ++i)
                    detail::subtract_rows(kernels, x + i * ldx + col0, lu + i * n + e, x + e * ldx + col0, ldx, i - e,
                                          w);
            });
            std::size_t const rows_end = merged ? g1 : n;
            if (m < rows_end) subtract_panel(e, m, rows_end, h);
        }
        if (merged && c0 < columns_end(g1)) subtract_panel(g0, g1, n, columns_end(g1));
    }
}

// U·X = Y panel by panel from the bottom: the diagonal block by strips with
// the division by U's diagonal, the rows above it by one product with −U12.
template <class T>
void lu_decomposition<T>::backward_columns(buffer<T>& X, std::size_t ldx, std::size_t c0, std::size_t c1) const {
    T const* lu = factors.data();
    T* x = X.data();
    detail::kernel_set const& kernels = detail::kernels_in_force();
    std::size_t c = n;
    for (;;) {
        std::size_t const s = (c - 1) / block * block;
        detail::parallel_for(detail::blocks_of(c1 - c0, strip_width), 32 * (c - s) * (c - s), [&](std::size_t t) {
            std::size_t const col0 = c0 + strip_width * t;
            std::size_t const w = std::min(c1, col0 + strip_width) - col0;
            for (std::size_t i = c; i-- > s;) {
                T* row = x + i * ldx + col0;
                detail::subtract_rows(kernels, row, lu + i * n + i + 1, x + (i + 1) * ldx + col0, ldx, c - 1 - i, w);
                detail::divide_elements(kernels, row, w, lu[i * n + i]);
            }
        });
        if (s == 0) return;
        detail::gemm_operand<T> const minus_u12{lu + s, n, detail::operand_form::as_is, true};
        detail::gemm_op<T>(s, c1 - c0, c - s, minus_u12, {x + s * ldx + c0, ldx}, x + c0, ldx);
        c = s;
    }
}

// Few float64 right-hand sides: whole-row updates on the calling thread, no
// scratch and no pool. The back substitution adds its terms panel by panel from
// the bottom, in the grouping of the blocked solve.
template <class T>
void lu_decomposition<T>::solve_unblocked(buffer<T>& X, std::size_t nrhs) const {
    T const* lu = factors.data();
    T* x = X.data();
    detail::kernel_set const& kernels = detail::kernels_in_force();
    for (std::size_t i = 1; i < n; ++i) detail::subtract_rows(kernels, x + i * nrhs, lu + i * n, x, nrhs, i, nrhs);
    std::size_t const bottom = (n - 1) / block * block;
    for (std::size_t i = n; i-- > 0;) {
        T* row = x + i * nrhs;
        std::size_t const top = i / block * block;
        for (std::size_t f = bottom;; f -= block) {
            std::size_t const p0 = std::max(f, i + 1);
            std::size_t const p1 = std::min(n, f + block);
            if (p0 < p1) detail::subtract_rows(kernels, row, lu + i * n + p0, x + p0 * nrhs, nrhs, p1 - p0, nrhs);
            if (f == top) break;
        }
        detail::divide_elements(kernels, row, nrhs, lu[i * n + i]);
    }
}

template <class T>
void lu_decomposition<T>::solve_rows(buffer<T>& X, std::size_t nrhs, bool identity) const {
    if constexpr (std::is_same_v<T, double>) {
        if (!identity && nrhs <= unblocked_columns && detail::kernels_in_force().fused) {
            if (n != 0) solve_unblocked(X, nrhs);
            return;
        }
    }
    // Enough columns for a group on every thread: each group is solved
    // whole on one thread, its columns staying in that core's caches from
    // the first panel to the last, and the solve is one parallel loop.
    std::size_t const threads = detail::thread_budget();
    if (threads > 1 && nrhs >= threads * group_min_width) {
        // Groups of at least group_min_width columns, as many as fit at
        // the most, so none narrower than nrhs over that many.
        std::size_t const per_thread = identity ? identity_groups_per_thread : groups_per_thread;
        std::size_t const narrowest = detail::blocks_of(nrhs, nrhs / group_min_width);
        std::size_t const width = detail::piece_width(nrhs, {group_columns_multiple, per_thread, narrowest}, threads);
        detail::parallel_for(detail::blocks_of(nrhs, width), n * n * width / group_cost_divisor, [&](std::size_t g) {
            solve_columns(X, nrhs, g * width, std::min(nrhs, (g + 1) * width), identity);
        });
        return;
    }
    solve_columns(X, nrhs, 0, nrhs, identity);
}

template <class T>
matrix<T> lu_decomposition<T>::inverse() const {
    std::size_t const count = detail::checked_mul(n, n);
    buffer<T> X(count);
    detail::parallel_zero(X.data(), count);
    for (std::size_t i = 0; i < n; ++i) X[i * (n + 1)] = T(1);
    solve_rows(X, n, true);
    // A⁻¹ = X·P: column i of X is column permutation[i] of the inverse. Every
    // element of R is written once, the permutation being a bijection.
    buffer<T> R(count);
    detail::parallel_for(n, n, [&](std::size_t r) {
        T const* from = X.data() + r * n;
        T* to = R.data() + r * n;
        for (std::size_t i = 0; i < n; ++i) to[permutation[i]] = from[i];
    });
    return matrix<T>(n, n, std::move(R));
}

template <class T>
buffer<T> solve_vector(lu_decomposition<T> const& lu, T const* b) {
    std::size_t const n = lu.n;
    buffer<T> x(n, T(0));
    if (n == 0) return x;
    T const* f = lu.factors.data();
    // Forward substitution, rows in groups: every row of a group takes the
    // terms of the solved rows before the group side by side, so their
    // sequential sums do not wait on each other; then the group's own
    // triangle row by row. Each row still adds its terms one at a time in
    // increasing k.
    for (std::size_t i0 = 0; i0 < n; i0 += forward_group) {
        std::size_t const rows = std::min(forward_group, n - i0);
        T acc[forward_group];
        for (std::size_t r = 0; r < rows; ++r) acc[r] = b[lu.permutation[i0 + r]];
        for (std::size_t k = 0; k < i0; ++k) {
            T const xk = x[k];
            for (std::size_t r = 0; r < rows; ++r) acc[r] = acc[r] - f[(i0 + r) * n + k] * xk;
        }
        for (std::size_t r = 0; r < rows; ++r) {
            T const* row = f + (i0 + r) * n;
            for (std::size_t k = i0; k < i0 + r; ++k) acc[r] = acc[r] - row[k] * x[k];
            x[i0 + r] = acc[r];
        }
    }
    for (std::size_t i = n; i-- > 0;) {
        T acc = x[i];
        T const* row = f + i * n;
        for (std::size_t k = i + 1; k < n; ++k) acc = acc - row[k] * x[k];
        x[i] = acc / row[i];
    }
    return x;
}

template <class T>
matrix<T> solve_matrix(lu_decomposition<T> const& lu, T const* b, std::size_t nrhs) {
    std::size_t const n = lu.n;
    buffer<T> X(detail::checked_mul(n, nrhs));
    detail::parallel_for(n, nrhs, [&](std::size_t i) {
        T const* from = b + lu.permutation[i] * nrhs;
        std::copy(from, from + nrhs, X.data() + i * nrhs);
    });
    lu.solve_rows(X, nrhs, false);
    return matrix<T>(n, nrhs, std::move(X));
}

namespace {

// The largest magnitude among a value's parts.
double largest_part(double x) { return std::fabs(x); }
double largest_part(std::complex<double> const& x) { return std::max(std::fabs(x.real()), std::fabs(x.imag())); }

// x·2^e, part by part.
double times_power_of_two(double x, int e) { return std::ldexp(x, e); }
std::complex<double> times_power_of_two(std::complex<double> const& x, int e) {
    return {std::ldexp(x.real(), e), std::ldexp(x.imag(), e)};
}

bool is_normal_magnitude(double m) {
    return m >= std::numeric_limits<double>::min() && m <= std::numeric_limits<double>::max();
}

// Whether a factor can be brought to unit scale by a power of two: finite
// and not zero.
template <class T>
bool can_rescale(T const& x) {
    double const m = largest_part(x);
    return m > 0.0 && m <= std::numeric_limits<double>::max();
}

// x with its largest part brought into [0.5, 1) by an exact power of two,
// whose exponent is added to exponent.
template <class T>
T unit_scaled(T const& x, long long& exponent) {
    int e = 0;
    std::frexp(largest_part(x), &e);
    exponent += e;
    return times_power_of_two(x, -e);
}

// A product of factors kept as value·2^exponent. Each factor multiplies the
// value as a plain product; only when that product would leave the normal
// range (overflow, or underflow into the subnormal numbers and below) are
// both operands first brought to unit scale, their exponents moving into the
// integer. A product that stays normal thus takes exactly the plain
// operations, and the exponent is applied once, at the end.
template <class T>
class scaled_product {
public:
    explicit scaled_product(T start) : value_(start) {}

    // Multiplies by factor (factor · value, the order of the plain product).
    // The last factor of a product that carries no exponent may leave the
    // range as it is: its single rounding is already the final one.
    void multiply(T const& factor, bool last) {
        T const plain = factor * value_;
        bool const final_rounding = last && exponent_ == 0 && largest_part(plain) <= std::numeric_limits<double>::max();
        if (is_normal_magnitude(largest_part(plain)) || final_rounding || !can_rescale(factor) ||
            !can_rescale(value_)) {
            value_ = plain;
            return;
        }
        T const scaled_factor = unit_scaled(factor, exponent_);
        value_ = scaled_factor * unit_scaled(value_, exponent_);
    }

    // value·2^exponent; exponents beyond any finite or nonzero result are
    // clamped, so the int conversion cannot wrap.
    T value() const {
        long long const bound = 4 * std::numeric_limits<double>::max_exponent;
        return times_power_of_two(value_, static_cast<int>(std::clamp(exponent_, -bound, bound)));
    }

private:
    T value_;
    long long exponent_ = 0;
};

}  // namespace

template <class T>
T determinant(lu_decomposition<T> const& lu) {
    scaled_product<T> d(T(static_cast<double>(lu.sign)));
    for (std::size_t i = 0; i < lu.n; ++i) d.multiply(lu.factors[i * (lu.n + 1)], i + 1 == lu.n);
    return d.value();
}

namespace {

double phase_times(double u, double s) { return u / std::fabs(u) * s; }

std::complex<double> phase_times(std::complex<double> const& u, std::complex<double> const& s) {
    return detail::phase_of(u) * s;
}

}  // namespace

template <class T>
std::pair<T, double> log_determinant(lu_decomposition<T> const& lu) {
    if (lu.singular) return {T(0), -std::numeric_limits<double>::infinity()};
    T s = T(static_cast<double>(lu.sign));
    double log_magnitude = 0;
    for (std::size_t i = 0; i < lu.n; ++i) {
        T const u = lu.factors[i * (lu.n + 1)];
        s = phase_times(u, s);
        log_magnitude = std::log(std::abs(u)) + log_magnitude;
    }
    return {s, log_magnitude};
}

#define VELDRA_LU_SOLVES(T)                                                                                            \
    template void lu_decomposition<T>::solve_columns(buffer<T>&, std::size_t, std::size_t, std::size_t, bool) const;   \
    template void lu_decomposition<T>::solve_rows(buffer<T>&, std::size_t, bool) const;                                \
    template void lu_decomposition<T>::forward_columns(buffer<T>&, std::size_t, std::size_t, std::size_t, bool) const; \
    template void lu_decomposition<T>::backward_columns(buffer<T>&, std::size_t, std::size_t, std::size_t) const;      \
    template void lu_decomposition<T>::solve_unblocked(buffer<T>&, std::size_t) const;                                 \
    template matrix<T> lu_decomposition<T>::inverse() const;                                                           \
    template buffer<T> solve_vector<T>(lu_decomposition<T> const&, T const*);                                          \
    template matrix<T> solve_matrix<T>(lu_decomposition<T> const&, T const*, std::size_t);                             \
    template T determinant<T>(lu_decomposition<T> const&);                                                             \
    template std::pair<T, double> log_determinant<T>(lu_decomposition<T> const&);

VELDRA_LU_SOLVES(double)
VELDRA_LU_SOLVES(std::complex<double>)

#undef VELDRA_LU_SOLVES

}  // namespace veldra
