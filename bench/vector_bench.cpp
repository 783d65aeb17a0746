// veldra's vector, matrix-vector and Hermitian kernels against OpenBLAS's
// cblas_ddot, cblas_dnrm2, cblas_daxpy, cblas_dgemv, cblas_zgemv, cblas_dsymv
// and cblas_zhemv on the same data, on the kernel path in force.
//
// Usage: vector_bench [threads], a comma list of thread counts where 0 means
// all (default 0); both libraries get the same count.

#include <cblas.h>

#include <complex>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kernels/gemm_path.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {

using complex = std::complex<double>;

template <class T>
std::vector<T> random_values(std::size_t count, unsigned seed) {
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

std::vector<std::size_t> parse_list(char const* text) {
    std::vector<std::size_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item));
    return values;
}

// Keeps results alive so that the compiler cannot drop the timed calls.
volatile double sink;

std::string label(char const* kernel, std::size_t n, std::size_t threads) {
    return std::string(kernel) + " n=" + std::to_string(n) + " threads=" + (threads ? std::to_string(threads) : "all");
}

void scaled_add(double* y, double const* x, double alpha, std::size_t n) {
    std::uint8_t const path = veldra::detail::gemm_path_current();
    if (path == veldra::detail::gemm_path_avx512) return veldra::detail::avx512_scaled_add(y, x, alpha, n);
    if (path == veldra::detail::gemm_path_avx2) return veldra::detail::avx2_scaled_add(y, x, alpha, n);
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

void vector_cases(std::size_t threads) {
    for (std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{10000000}}) {
        std::vector<double> const x = random_values<double>(n, 1);
        std::vector<double> y = random_values<double>(n, 2);
        int const ni = static_cast<int>(n);

        double const dot_ours = bench::best_time_within([&] { sink = veldra::detail::chunked_dot(x.data(), y.data(), n); });
        double const dot_peer = bench::best_time_within([&] { sink = cblas_ddot(ni, x.data(), 1, y.data(), 1); });
        bench::report(label("dot (chunked_dot vs ddot)", n, threads), dot_ours, dot_peer);

        double const norm_ours = bench::best_time_within([&] { sink = veldra::detail::scaled_norm(x.data(), n); });
        double const norm_peer = bench::best_time_within([&] { sink = cblas_dnrm2(ni, x.data(), 1); });
        bench::report(label("norm (scaled_norm vs dnrm2)", n, threads), norm_ours, norm_peer);

        double const axpy_ours = bench::best_time_within([&] { scaled_add(y.data(), x.data(), 1e-9, n); });
        double const axpy_peer = bench::best_time_within([&] { cblas_daxpy(ni, 1e-9, x.data(), 1, y.data(), 1); });
        bench::report(label("scaled add (vs daxpy)", n, threads), axpy_ours, axpy_peer);
    }
}

template <class T>
void matrix_cases(std::size_t threads) {
    bool constexpr real = std::is_same_v<T, double>;
    for (std::size_t n : {std::size_t{1024}, std::size_t{4096}}) {
        std::vector<T> const A = random_values<T>(n * n, 3);
        std::vector<T> const x = random_values<T>(n, 4);
        std::vector<T> y(n);
        std::vector<T, veldra::detail::default_init_allocator<T>> workspace;
        int const ni = static_cast<int>(n);
        T const one = T(1.0), zero = T(0.0);

        double const gemv_ours = bench::best_time_within([&] { veldra::detail::matrix_times_vector(A.data(), n, n, x.data(), y.data()); });
        double const gemv_peer = bench::best_time_within([&] {
            if constexpr (real)
                cblas_dgemv(CblasRowMajor, CblasNoTrans, ni, ni, 1.0, A.data(), ni, x.data(), 1, 0.0, y.data(), 1);
            else
                cblas_zgemv(CblasRowMajor, CblasNoTrans, ni, ni, &one, A.data(), ni, x.data(), 1, &zero, y.data(), 1);
        });
        bench::report(label(real ? "matrix_times_vector<double> (vs dgemv)" : "matrix_times_vector<complex> (vs zgemv)", n, threads),
                      gemv_ours, gemv_peer);

        double const hemv_ours = bench::best_time_within([&] { veldra::detail::hermitian_product(A.data(), n, n, x.data(), y.data(), workspace); });
        double const hemv_peer = bench::best_time_within([&] {
            if constexpr (real)
                cblas_dsymv(CblasRowMajor, CblasLower, ni, 1.0, A.data(), ni, x.data(), 1, 0.0, y.data(), 1);
            else
                cblas_zhemv(CblasRowMajor, CblasLower, ni, &one, A.data(), ni, x.data(), 1, &zero, y.data(), 1);
        });
        bench::report(label(real ? "hermitian_product<double> (vs dsymv)" : "hermitian_product<complex> (vs zhemv)", n, threads),
                      hemv_ours, hemv_peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> const thread_counts = parse_list(argc > 1 ? argv[1] : "0");
    std::printf("# kernel path %d, %zu hardware threads\n", veldra::detail::gemm_path_current(),
                veldra::detail::hardware_threads());
    for (std::size_t threads : thread_counts) {
        veldra::detail::thread_cap().store(threads);
        openblas_set_num_threads(static_cast<int>(threads ? threads : veldra::detail::hardware_threads()));
        vector_cases(threads);
        matrix_cases<double>(threads);
        matrix_cases<complex>(threads);
    }
    return 0;
}
