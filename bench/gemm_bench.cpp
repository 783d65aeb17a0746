// veldra's gemm against OpenBLAS's cblas_dgemm/cblas_zgemm on the same data:
// square products and the panel shapes of the blocked factorizations, on one
// thread and on all threads, for each kernel path.
//
// Usage: gemm_bench [paths [threads [max_n]]], e.g. "gemm_bench 2 1,0 2048";
// paths is a comma list of 0, 1, 2 (default 2,1,0), threads a comma list of
// thread counts where 0 means all (default 1,0), max_n the largest square size.

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kernels/gemm.hpp"
#include "kernels/gemm_path.hpp"
#include "parallel/parallel_for.hpp"

namespace {

using complex = std::complex<double>;

struct shape {
    std::size_t m, n, k;
    std::string label;
};

std::vector<std::size_t> parse_list(char const* text) {
    std::vector<std::size_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item));
    return values;
}

template <class T>
std::vector<T> random_matrix(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<T> v(count);
    for (auto& x : v) {
        if constexpr (std::is_same_v<T, complex>)
            x = complex(u(rng), u(rng));
        else
            x = u(rng);
    }
    return v;
}

// Best of a few runs, fewer for the long cases so the whole table stays short.
template <class F>
double timed(F&& f) {
    double const once = bench::best_time(f, 1);
    int const repeats = std::clamp(static_cast<int>(1.5 / std::max(once, 1e-9)), 1, 20);
    return std::min(once, bench::best_time(f, repeats));
}

void peer_product(std::size_t m, std::size_t n, std::size_t k, double const* a, double const* b, double* c) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0, a, int(k), b, int(n), 1.0, c,
                int(n));
}

void peer_product(std::size_t m, std::size_t n, std::size_t k, complex const* a, complex const* b, complex* c) {
    complex const one = 1.0;
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), &one, a, int(k), b, int(n), &one,
                c, int(n));
}

template <class T>
double largest_difference(std::vector<T> const& x, std::vector<T> const& y) {
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
    return worst;
}

template <class T>
void run_case(shape const& s, int path, std::size_t threads) {
    auto const a = random_matrix<T>(s.m * s.k, 1);
    auto const b = random_matrix<T>(s.k * s.n, 2);
    std::vector<T> c(s.m * s.n), c_peer(s.m * s.n);

    veldra::detail::limit_gemm_path(path);
    veldra::detail::thread_cap().store(threads);
    openblas_set_num_threads(threads == 0 ? int(veldra::detail::hardware_threads()) : int(threads));

    // One checked product of each from zero, then the timed runs accumulate.
    veldra::detail::gemm(s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n);
    peer_product(s.m, s.n, s.k, a.data(), b.data(), c_peer.data());
    double const tolerance = 1e-12 * double(s.k) * 8;
    double const difference = largest_difference(c, c_peer);

    double const ours = timed([&] { veldra::detail::gemm(s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n); });
    double const peer = timed([&] { peer_product(s.m, s.n, s.k, a.data(), b.data(), c_peer.data()); });

    double const flops = (std::is_same_v<T, complex> ? 8.0 : 2.0) * double(s.m) * double(s.n) * double(s.k);
    char name[96];
    std::snprintf(name, sizeof name, "gemm %s %s path=%d threads=%s", std::is_same_v<T, complex> ? "c128" : "f64",
                  s.label.c_str(), path, threads == 0 ? "all" : std::to_string(threads).c_str());
    char extra[96];
    std::snprintf(extra, sizeof extra, "veldra_gflops=%.1f peer_gflops=%.1f%s", flops / ours / 1e9,
                  flops / peer / 1e9, difference > tolerance ? " MISMATCH" : "");
    bench::report(name, ours, peer, extra);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> const paths = parse_list(argc > 1 ? argv[1] : "2,1,0");
    std::vector<std::size_t> const thread_counts = parse_list(argc > 2 ? argv[2] : "1,0");
    std::size_t const max_n = argc > 3 ? std::stoul(argv[3]) : 4096;

    std::vector<shape> shapes;
    for (std::size_t n : {256, 512, 1024, 2048, 4096})
        if (n <= max_n) shapes.push_back({n, n, n, "n=" + std::to_string(n)});
    shapes.push_back({4096, 4096, 64, "4096x64*64x4096"});
    shapes.push_back({4096, 64, 4096, "4096x4096*4096x64"});

    for (std::size_t path : paths)
        for (std::size_t threads : thread_counts) {
            for (auto const& s : shapes) run_case<double>(s, int(path), threads);
            for (auto const& s : shapes) run_case<complex>(s, int(path), threads);
        }
    return 0;
}
