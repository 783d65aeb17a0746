/*
 * Finds the eigenpairs of a tridiagonal matrix and carries the vectors back through the reduction
 * that produced it. Large orders recurse between divide_block and split_and_merge inside one
 * shared array S, where each block owns a diagonal window and solve_leaf fills the smallest ones.
 * Only after the top merge is S transposed into rows, which then take the phases and the
 * reflectors. Small orders skip S and let QL rotate the reduction's basis directly.
 */
#include "eigen/tridiagonal_divide_and_conquer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "eigen/tridiagonal_basis.hpp"
#include "eigen/tridiagonal_ql.hpp"
#include "factor/householder.hpp"
#include "kernels/iteration_budget.hpp"
#include "kernels/merge_support.hpp"
#include "kernels/transpose.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

constexpr std::size_t leaf_order = 32;

// A block small enough for QL: its eigenvectors, sorted by value, become the
// window's columns.
void solve_leaf(double* d, double const* e, std::size_t n, double* S, std::size_t ld) {
    buffer<double> dl(d, d + n), el(n);
    for (std::size_t i = 0; i + 1 < n; ++i) el[i] = e[i];
    el[n - 1] = 0.0;
    buffer<double> zl(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) zl[i * n + i] = 1.0;
    tridiagonal_ql<double>(dl, el, zl, n, shifted_iteration_budget(n));
    std::vector<std::size_t> const order = ascending_order(dl.data(), 0, n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = dl[order[i]];
        // Row order[i] of zl is an eigenvector, so this transposes while sorting and writes every
        // entry of the window.
        for (std::size_t j = 0; j < n; ++j) S[j * ld + i] = zl[order[i] * n + j];
    }
}

// Tears the block at k = n/2 into two halves plus rho u u^T, solves both
// halves and merges them.
void split_and_merge(double* d, double const* e, std::size_t n, double* S, std::size_t ld, merge_workspace& workspace) {
    std::size_t const k = n / 2;
    double const beta = e[k - 1];
    double const rho = std::fabs(beta);
    // The correction rho u u^T also adds rho to the two diagonal entries at the tear, so both give
    // it up before the halves are solved. With beta = -3, rho is 3 and the correction is [[3, -3],
    // [-3, 3]].
    d[k - 1] -= rho;
    d[k] -= rho;
    divide_block(d, e, k, S, ld, workspace);
    // The top half reads e up to k - 2 and this one starts at e[k], so the torn entry e[k - 1]
    // reaches neither.
    divide_block(d + k, e + k, n - k, S + k * (ld + 1), ld, workspace);

    // A zero beta gives rho = 0; the merge then deflates every column and merely sorts the pairs.
    double const sign = std::copysign(1.0, beta);
    buffer<double> z(n);
    for (std::size_t j = 0; j < k; ++j) z[j] = S[(k - 1) * ld + j];
    for (std::size_t j = k; j < n; ++j) z[j] = sign * S[k * ld + j];
    buffer<double> values(d, d + n);
    merge_rank_one(values, std::move(z), rho, S, ld, n, k, workspace);
    std::copy(values.begin(), values.end(), d);
}

// Z (row i) = column i of S, for either element type.
template <class T>
buffer<T> rows_from_columns(buffer<double> const& S, std::size_t n) {
    buffer<T> Z(n * n);
    parallel_transpose_into(S.data(), n, n, n, Z.data(), n, [](double x) { return T(x); });
    return Z;
}

template <class T>
void apply_phases(tridiagonal_reduction<T> const& reduction, buffer<T>& Z, std::size_t n) {
    if constexpr (!std::is_same_v<T, double>) to_matrix_basis(reduction, Z, n);
}

}  // namespace

void divide_block(double* d, double const* e, std::size_t n, double* S, std::size_t ld, merge_workspace& workspace) {
    int const p = exponent_of_largest(d, n, e, n - 1);
    // Scaling leaves the eigenvectors alone, so only the values are scaled back. A largest entry
    // of 6 gives p = 3 and becomes 0.75, so the nested call finds p = 0 and goes on to solve.
    if (p != 0) {
        buffer<double> ds(n), es(n, 0.0);
        scale_by_power_of_two(d, n, -p, ds.data());
        scale_by_power_of_two(e, n - 1, -p, es.data());
        divide_block(ds.data(), es.data(), n, S, ld, workspace);
        scale_by_power_of_two(ds.data(), n, p, d);
        return;
    }
    if (n > leaf_order)
        split_and_merge(d, e, n, S, ld, workspace);
    else
        solve_leaf(d, e, n, S, ld);
}

template <class T>
buffer<T> tridiagonal_divide_and_conquer(buffer<double>& d, buffer<double>& e,
                                         tridiagonal_reduction<T> const& reduction, std::size_t n) {
    if (n <= leaf_order) {
        buffer<T> Z = tridiagonal_basis(reduction, n);
        tridiagonal_ql<T>(d, e, Z, n, shifted_iteration_budget(n));
        return Z;
    }
    buffer<double> S(n * n);
    // Leaves write only their diagonal windows, while a merge's rotations run over all rows of its
    // block and so read the zeros outside them.
    parallel_zero(S.data(), S.size());
    {
        merge_workspace workspace;
        divide_block(d.data(), e.data(), n, S.data(), n, workspace);
    }
    buffer<T> Z = rows_from_columns<T>(S, n);
    S = buffer<double>();
    // Phases must come before the reflectors, since the two steps do not commute.
    apply_phases(reduction, Z, n);
    // Z := Z Q^T for the reduction's Q (reflector 0 is always empty).
    apply_reflectors_last_to_first(reduction.reflectors, 1, reflector_blocking::from_last, reflected_rows::all, Z, n);
    return Z;
}

template buffer<double> tridiagonal_divide_and_conquer<double>(buffer<double>&, buffer<double>&,
                                                               tridiagonal_reduction<double> const&, std::size_t);
template buffer<std::complex<double>> tridiagonal_divide_and_conquer<std::complex<double>>(
    buffer<double>&, buffer<double>&, tridiagonal_reduction<std::complex<double>> const&, std::size_t);

}  // namespace veldra::detail
