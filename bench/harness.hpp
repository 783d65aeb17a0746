#pragma once
// Side-by-side timing for the C++ benchmarks: each case times veldra and its
// peer on the same data and prints one line ending in speedup=X.XX, the peer's
// time over veldra's (above 1 means veldra is faster). Also the random data
// and command-line lists the benchmarks share.

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

// `count` values uniform in [-1, 1), both parts for complex T; the same seed
// gives the same data for veldra and its peer.
template <class T>
std::vector<T> random_values(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<T> v(count);
    for (auto& x : v) {
        if constexpr (std::is_same_v<T, std::complex<double>>)
            x = std::complex<double>(u(rng), u(rng));
        else
            x = u(rng);
    }
    return v;
}

// A comma list of counts from the command line, such as "1,0".
inline std::vector<std::size_t> parse_list(char const* text) {
    std::vector<std::size_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item));
    return values;
}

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
