#include "kernels/secular_equation.hpp"

#include <cmath>

#include "core/errors.hpp"

namespace veldra::detail {

namespace {

// The distance of pole p from the origin o in the equation's own units.
double pole_gap(double p, double o, secular_form form) {
    return form == secular_form::linear ? p - o : (p - o) * (p + o);
}

// F and its two halves at one shift: psi over the poles up to i (the origin
// side), phi over those above, with their derivatives.
struct secular_value {
    double f, psi, dpsi, phi, dphi;
};

secular_value evaluate(double const* poles, double const* weights, std::size_t count, std::size_t i, double inverse_rho,
                       double o, double tau, secular_form form, double* differences) {
    secular_value v{0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < count; ++j) {
        double const delta = pole_gap(poles[j], o, form) - tau;
        differences[j] = delta;
        double const t = weights[j] / delta;
        if (j <= i) {
            v.psi += weights[j] * t;
            v.dpsi += t * t;
        } else {
            v.phi += weights[j] * t;
            v.dphi += t * t;
        }
    }
    v.f = (inverse_rho + v.psi) + v.phi;
    return v;
}

// The zero of the rational model through F's value and slope: two poles
// (deltas a and b) for a middle root, one pole (a) for the last.
double model_step(secular_value const& v, double a, double const* b) {
    if (b == nullptr) {
        double const c = v.f - a * v.dpsi - 0.0 * v.dphi;
        return (a * c + a * a * v.dpsi) / c;
    }
    double const bb = *b;
    double const A = (a + bb) * v.f - (v.dphi + v.dpsi) * (a * bb);
    double const B = a * bb * v.f;
    double const C = v.f - a * v.dpsi - bb * v.dphi;
    double const R = std::sqrt(std::fabs(A * A - 4.0 * B * C));
    return A <= 0.0 ? (A - R) / (2.0 * C) : 2.0 * B / (A + R);
}

}  // namespace

secular_root solve_secular_root(double const* poles, double const* weights, std::size_t count, std::size_t i,
                                double rho, secular_form form, double* differences) {
    double const inverse_rho = 1.0 / rho;
    bool const last = i + 1 == count;

    // The bracket of the root relative to the nearer pole of its interval:
    // the sign of F halfway between the two poles tells which one is nearer.
    double o, lo, hi;
    if (last) {
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) sum += weights[j] * weights[j];
        o = poles[i];
        lo = 0.0;
        hi = 2.0 * rho * sum;
    } else {
        double const h = pole_gap(poles[i + 1], poles[i], form) * 0.5;
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j)
            sum += weights[j] * weights[j] / (pole_gap(poles[j], poles[i], form) - h);
        if (inverse_rho + sum < 0.0) {
            o = poles[i + 1];
            lo = -h;
            hi = 0.0;
        } else {
            o = poles[i];
            lo = 0.0;
            hi = h;
        }
    }
    double tau = (lo + hi) * 0.5;

    // The model steps read the deltas of the interval's two poles, i and
    // i + 1, whichever of them is the origin.
    for (int evaluation = 0; evaluation < secular_evaluation_limit; ++evaluation) {
        secular_value const v = evaluate(poles, weights, count, i, inverse_rho, o, tau, form, differences);
        double const bound = 0x1p-52 *
                             (8.0 * ((v.phi - v.psi) + inverse_rho) + 3.0 * std::fabs(tau) * (v.dphi + v.dpsi));
        if (bound >= std::fabs(v.f)) return {o, tau};
        if (v.f < 0.0)
            lo = tau;
        else
            hi = tau;
        tau += model_step(v, differences[i], last ? nullptr : &differences[i + 1]);
        if (!(lo < tau && tau < hi)) tau = (lo + hi) * 0.5;
    }
    throw convergence_error("the secular equation did not converge");
}

}  // namespace veldra::detail
