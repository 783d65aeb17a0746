#pragma once
// Side-by-side timing for the C++ benchmarks: each case times veldra and its
// peer on the same data and prints one line ending in speedup=X.XX, the peer's
// time over veldra's (above 1 means veldra is faster).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

// Best wall time in seconds of `repeats` runs of f, after one warm-up run.
template <class F>
double best_time(F&& f, int repeats = 5) {
    f();
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        auto const start = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// Repeats chosen so that one case takes roughly `budget` seconds in all.
template <class F>
double best_time_within(F&& f, double budget = 0.5) {
    double const once = best_time(f, 1);
    int const repeats = std::clamp(static_cast<int>(budget / std::max(once, 1e-9)), 3, 1000);
    return best_time(f, repeats);
}

// One result line; `extra` carries case-specific figures such as GF/s.
inline void report(std::string const& name, double veldra_seconds, double peer_seconds, std::string const& extra = "") {
    std::printf("%-48s veldra=%.3gs peer=%.3gs %s speedup=%.2f\n", name.c_str(), veldra_seconds, peer_seconds,
                extra.c_str(), peer_seconds / veldra_seconds);
    std::fflush(stdout);
}

}  // namespace bench
