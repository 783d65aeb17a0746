#pragma once
// Side-by-side timing for the C++ benchmarks: each case times veldra's own
// routine and its peer on the same data, at least five runs each, and prints
// one line with the median and best of each side ending in speedup=X.XX, the
// peer's median over veldra's (above 1 means veldra is faster). A header line
// per section names the peer's kernel and both thread counts. Also the random
// data and command-line lists the benchmarks share.

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernels/gemm_path.hpp"
#include "parallel/parallel_for.hpp"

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

// Wall times of repeated runs of one side: the median and the best.
struct timing {
    double median = 0;
    double best = 0;
    int runs = 0;
};

// The median and best of a nonempty set of run times.
inline timing timing_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::size_t const half = times.size() / 2;
    double const median = times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
    return {median, times.front(), static_cast<int>(times.size())};
}

// Times f() after one warm-up run: enough runs to fill about `budget` seconds,
// never fewer than `min_runs` nor more than `max_runs`.
template <class F>
timing run_times(F&& f, double budget = 0.5, int min_runs = 5, int max_runs = 1000) {
    using clock = std::chrono::steady_clock;
    auto seconds_of = [&f] {
        auto const start = clock::now();
        f();
        return std::chrono::duration<double>(clock::now() - start).count();
    };
    f();
    double const once = std::max(seconds_of(), 1e-9);
    int const runs = std::clamp(static_cast<int>(budget / once), min_runs, max_runs);
    std::vector<double> times(static_cast<std::size_t>(runs));
    for (auto& t : times) t = seconds_of();
    return timing_of(times);
}

// Times f() and g() in alternate batches, `rounds` of each, so that both
// sides meet the same drift in load on a shared machine. Before each batch
// the process sleeps for `settle` seconds and the batch starts with an
// untimed warm-up run: OpenBLAS's workers spin for about 100 ms after a call
// and would take the cores the other side's workers need, and a pool whose
// workers fell asleep during the other side's batch pays their wake-up once,
// as a caller making repeated calls would. Each batch fills about
// budget / rounds seconds; every side gets at least `min_runs` timed runs.
// Returns the timing of f, then of g.
template <class F, class G>
std::pair<timing, timing> run_alternately(F&& f, G&& g, double budget = 1.0, int rounds = 5, int min_runs = 5,
                                          double settle = 0.15) {
    using clock = std::chrono::steady_clock;
    auto const batch = [&](auto& h, std::vector<double>& times) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        auto const seconds = [&h] {
            auto const start = clock::now();
            h();
            return std::chrono::duration<double>(clock::now() - start).count();
        };
        double const once = std::max(seconds(), 1e-9);
        int const runs = std::clamp(static_cast<int>(budget / rounds / once), (min_runs + rounds - 1) / rounds, 1000);
        for (int run = 0; run < runs; ++run) times.push_back(seconds());
    };
    std::vector<double> f_times, g_times;
    for (int round = 0; round < rounds; ++round) {
        batch(f, f_times);
        batch(g, g_times);
    }
    return {timing_of(f_times), timing_of(g_times)};
}

// The rate of a loop of independent fused multiply-adds on one core, in
// GF/s: twelve chains cover the latency of both FMA pipes, so the loop runs
// at the core's limit and every rate a benchmark prints can be read as a
// fraction of it. 512-bit vectors when the processor has AVX-512F, else
// 256-bit ones.
constexpr int fma_loop_chains = 12;
constexpr long fma_loop_steps = 20'000'000;

inline double fma_loop_seconds(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

__attribute__((target("avx512f"))) inline double fma_loop_gflops_512() {
    __m512d const scale = _mm512_set1_pd(0.999999);
    __m512d acc[fma_loop_chains];
    for (auto& a : acc) a = scale;
    auto const begin = std::chrono::steady_clock::now();
    for (long s = 0; s < fma_loop_steps; ++s)
#pragma GCC unroll 12
        for (auto& a : acc) a = _mm512_fmadd_pd(a, scale, scale);
    double const seconds = fma_loop_seconds(begin);
    volatile double sink = 0;
    alignas(64) double lanes[8];
    for (auto& a : acc) {
        _mm512_store_pd(lanes, a);
        sink = sink + lanes[0];
    }
    return 2.0 * 8 * fma_loop_chains * double(fma_loop_steps) / seconds / 1e9;
}

__attribute__((target("avx2,fma"))) inline double fma_loop_gflops_256() {
    __m256d const scale = _mm256_set1_pd(0.999999);
    __m256d acc[fma_loop_chains];
    for (auto& a : acc) a = scale;
    auto const begin = std::chrono::steady_clock::now();
    for (long s = 0; s < fma_loop_steps; ++s)
#pragma GCC unroll 12
        for (auto& a : acc) a = _mm256_fmadd_pd(a, scale, scale);
    double const seconds = fma_loop_seconds(begin);
    volatile double sink = 0;
    for (auto& a : acc) sink = sink + _mm256_cvtsd_f64(a);
    return 2.0 * 4 * fma_loop_chains * double(fma_loop_steps) / seconds / 1e9;
}

// The best of three runs of the widest FMA loop, and its width in bits.
inline std::pair<double, int> fma_loop_gflops() {
    bool const wide = __builtin_cpu_supports("avx512f");
    double best = 0;
    for (int run = 0; run < 3; ++run) best = std::max(best, wide ? fma_loop_gflops_512() : fma_loop_gflops_256());
    return {best, wide ? 512 : 256};
}

// The header line of a benchmark section: the peer's kernel and thread count,
// veldra's thread count and the kernel path in force (not the one asked for),
// and the OPENBLAS_CORETYPE override if one is set.
inline void print_header(std::string const& title) {
    char const* coretype = std::getenv("OPENBLAS_CORETYPE");
    auto const [fma_rate, fma_bits] = fma_loop_gflops();
    std::printf(
        "# %s: openblas_core=%s openblas_threads=%d veldra_threads=%zu veldra_path=%d OPENBLAS_CORETYPE=%s "
        "fma_loop_one_core=%.1fGF/s(%d-bit)\n",
        title.c_str(), openblas_get_corename(), openblas_get_num_threads(), veldra::detail::thread_budget(),
        int(veldra::detail::gemm_path_current()), coretype ? coretype : "(unset)", fma_rate, fma_bits);
    std::fflush(stdout);
}

// One result line: median and best of each side, the run counts, and
// speedup = peer median / veldra median. `extra` carries case-specific figures
// such as GF/s.
inline void report(std::string const& name, timing const& ours, timing const& peer, std::string const& extra = "") {
    std::printf("%-48s veldra=%.3gs (best %.3gs) peer=%.3gs (best %.3gs) runs=%d/%d %s%sspeedup=%.2f\n", name.c_str(),
                ours.median, ours.best, peer.median, peer.best, ours.runs, peer.runs, extra.c_str(),
                extra.empty() ? "" : " ", peer.median / ours.median);
    std::fflush(stdout);
}

}  // namespace bench
