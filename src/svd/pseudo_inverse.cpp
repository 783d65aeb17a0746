/*
 * Builds the pseudo-inverse of an m x n matrix from its reduced SVD as V_r diag(1/s_r) U_r^H,
 * after a finiteness check, so rank-deficient input drops its negligible directions.
 */
#include "svd/pseudo_inverse.hpp"

#include <algorithm>
#include <complex>

#include "core/complex_arithmetic.hpp"
#include "kernels/finite_check.hpp"
#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/rank.hpp"
#include "svd/reduced_svd.hpp"

namespace veldra {

template <class T>
matrix<T> pinv(matrix<T> const& a) {
    std::size_t const m = a.rows, n = a.cols;
    detail::require_finite_on_pool(a, "pinv");
    svd_decomposition<T> const svd = detail::reduced_svd(a, svd_method::divide_and_conquer);
    buffer<double> const& s = svd.values.data;
    std::size_t const k = s.size();
    std::size_t const r = detail::numerical_rank(s, m, n);

    // V_r scaled by the reciprocals (one division per kept value), times U_r^H.
    buffer<T> vs(n * r);
    // Row j of V^H, conjugated, becomes column j of the n x r array vs. Stopping at r keeps
    // discarded values out of the division: values 4, 2, 0 with r = 2 give weights 0.25 and 0.5.
    for (std::size_t j = 0; j < r; ++j) {
        double const w = 1.0 / s[j];
        for (std::size_t i = 0; i < n; ++i)
            vs[i * r + j] = detail::product(detail::conjugate(svd.vh.data[j * n + i]), T(w));
    }
    buffer<T> p(n * m);
    detail::parallel_zero(p.data(), p.size());
    // U is stored with k entries per row, so k stays the stride although only its first r columns
    // enter the product.
    detail::gemm_op<T>(n, m, r, {vs.data(), r}, {svd.u.data.data(), k, detail::operand_form::conjugate_transposed},
                       p.data(), m);
    return matrix<T>(n, m, std::move(p));
}

template matrix<double> pinv<double>(matrix<double> const&);
template matrix<std::complex<double>> pinv<std::complex<double>>(matrix<std::complex<double>> const&);

}  // namespace veldra
