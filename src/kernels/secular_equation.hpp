#pragma once
// One root of a secular equation, the shared inner solver of both
// divide-and-conquer merges.
//
// Given K poles p_0 < p_1 < ... < p_{K-1} (strictly ascending, as deflation
// leaves them) and K weights w_j, root i is the unique zero in the i-th
// interval of
//     linear form  (rank-one merge):  F(x) = 1/rho + sum_j w_j^2 / (p_j - x)
//                                     root lambda_i in (p_i, p_{i+1}),
//                                     the last one in (p_{K-1}, p_{K-1} + 2 rho sum w^2);
//     squared form (arrow merge):     F(s) = 1/rho + sum_j w_j^2 / (p_j^2 - s^2)
//                                     (the arrow passes rho = 1; its poles are
//                                     non-negative singular values), root
//                                     sigma_i with sigma_i^2 in (p_i^2, p_{i+1}^2).
// The root is found relative to the nearer pole of its interval, the origin
// o, as a shift tau: lambda_i = o + tau (linear), sigma_i^2 = o^2 + tau
// (squared). The differences delta_j = (p_j - o) - tau (linear) or
// (p_j - o)(p_j + o) - tau (squared) of the accepted evaluation are left in
// `differences`: they are the root's distances to the poles without the
// cancellation of forming lambda_i first.
//
// Each evaluation sums over j in increasing order, so a root depends only on
// its inputs, never on which thread solves it: callers solve the K roots of a
// merge concurrently, each writing its own `differences` row. Steps are the
// two-pole rational model of F (middle roots) or the one-pole model (last
// root); a step that leaves the shrinking bracket is replaced by bisection.
// After 100 evaluations without meeting the stopping test it throws
// veldra::convergence_error "the secular equation did not converge".

#include <cstddef>

namespace veldra::detail {

enum class secular_form { linear, squared };

// The accepted root: its origin pole and the shift from it (see above).
struct secular_root {
    double origin;
    double shift;
};

// The most evaluations one root may take.
inline constexpr int secular_evaluation_limit = 100;

// Root i (i < count) of the secular equation with the given poles, weights
// and weight rho > 0; `differences` receives count doubles.
secular_root solve_secular_root(double const* poles, double const* weights, std::size_t count, std::size_t i,
                                double rho, secular_form form, double* differences);

}  // namespace veldra::detail
