#pragma once
// Pairs of float64 lanes as GCC vector types, for the portable extreme
// loops of the reductions. For files compiled for the portable instruction
// set only.

#include <cstdint>
#include <cstring>
#include <functional>

namespace veldra::detail {

// Two float64 lanes in one register: the compiler turns the operators into
// packed compares and selects on every target, which it does not do for the
// equivalent scalar loops.
using double_pair = double __attribute__((vector_size(16)));
using pair_mask = std::int64_t __attribute__((vector_size(16)));

inline double_pair load_pair(double const* p) {
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, double_pair v) { std::memcpy(p, &v, sizeof v); }

inline pair_mask load_mask(std::int64_t const* p) {
    pair_mask m;
    std::memcpy(&m, p, sizeof m);
    return m;
}

inline void store_mask(std::int64_t* p, pair_mask m) { std::memcpy(p, &m, sizeof m); }

inline pair_mask better_pair(std::greater<double> const&, double_pair v, double_pair than) { return v > than; }
inline pair_mask better_pair(std::less<double> const&, double_pair v, double_pair than) { return v < than; }

}  // namespace veldra::detail
