// veldra's gemm against OpenBLAS's cblas_dgemm/cblas_zgemm on the same data:
// square products and the panel shapes of the blocked factorizations, on one
// thread and on all threads, for each kernel path.
//
// Usage: gemm_bench [paths [threads [max_n]]], e.g. "gemm_bench 2 1,0 2048";
// paths is a comma list of 0, 1, 2 (default 2,1,0), threads a comma list of
// thread counts where 0 means all (default 1,0), max_n the largest square size.
// Each line names the path in force; judge path 1 against OpenBLAS's AVX2
// kernel by running "OPENBLAS_CORETYPE=Haswell gemm_bench 1".

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void peer_product(std::size_t m, std::size_t n, std::size_t k, double const* a, double const* b, double* c) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0, a, int(k), b, int(n), 1.0, c,
                int(n));
}

void peer_product(std::size_t m, std::size_t n, std::size_t k, complex const* a, complex const* b, complex* c) {
    complex const one = 1.0;
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), &one, a, int(k), b, int(n), &one, c,
                int(n));
}

template <class T>
double largest_difference(std::vector<T> const& x, std::vector<T> const& y) {
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
    return worst;
}

template <class T>
void run_case(shape const& s, int path, std::size_t threads) {
    auto const a = bench::random_values<T>(s.m * s.k, 1);
    auto const b = bench::random_values<T>(s.k * s.n, 2);
    std::vector<T> c(s.m * s.n), c_peer(s.m * s.n);

    // One checked product of each from zero, then the timed runs accumulate.
    veldra::detail::gemm(s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n);
    peer_product(s.m, s.n, s.k, a.data(), b.data(), c_peer.data());
    double const tolerance = 1e-12 * double(s.k) * 8;
    double const difference = largest_difference(c, c_peer);

    double const budget = 1.5;
    auto const [ours, peer] = bench::run_alternately(
        [&] { veldra::detail::gemm(s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n); },
        [&] { peer_product(s.m, s.n, s.k, a.data(), b.data(), c_peer.data()); }, budget);

    double const flops = (std::is_same_v<T, complex> ? 8.0 : 2.0) * double(s.m) * double(s.n) * double(s.k);
    char name[96];
    std::snprintf(name, sizeof name, "gemm %s %s path=%d threads=%s", std::is_same_v<T, complex> ? "c128" : "f64",
                  s.label.c_str(), path, threads == 0 ? "all" : std::to_string(threads).c_str());
    char extra[96];
    std::snprintf(extra, sizeof extra, "veldra_gflops=%.1f peer_gflops=%.1f%s", flops / ours.median / 1e9,
                  flops / peer.median / 1e9, difference > tolerance ? " MISMATCH" : "");
    bench::report(name, ours, peer, extra);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> const paths = bench::parse_list(argc > 1 ? argv[1] : "2,1,0");
    std::vector<std::size_t> const thread_counts = bench::parse_list(argc > 2 ? argv[2] : "1,0");
    std::size_t const max_n = argc > 3 ? std::stoul(argv[3]) : 4096;

    std::vector<shape> shapes;
    for (std::size_t n : {256, 512, 1024, 2048, 4096})
        if (n <= max_n) shapes.push_back({n, n, n, "n=" + std::to_string(n)});
    shapes.push_back({4096, 4096, 64, "4096x64*64x4096"});
    shapes.push_back({4096, 64, 4096, "4096x4096*4096x64"});

    for (std::size_t asked : paths)
        for (std::size_t threads : thread_counts) {
            int const path = veldra::detail::limit_gemm_path(std::int64_t(asked));
            veldra::detail::thread_cap().store(threads);
            openblas_set_num_threads(threads == 0 ? int(veldra::detail::hardware_threads()) : int(threads));
            bench::print_header("gemm (cblas_dgemm, cblas_zgemm)");
            for (auto const& s : shapes) run_case<double>(s, path, threads);
            for (auto const& s : shapes) run_case<complex>(s, path, threads);
        }
    return 0;
}
