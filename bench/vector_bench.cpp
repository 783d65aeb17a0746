// veldra's vector, matrix-vector and Hermitian kernels against OpenBLAS's
// cblas_ddot, cblas_dnrm2, cblas_daxpy, cblas_dgemv, cblas_zgemv, cblas_dsymv
// and cblas_zhemv on the same data, on the kernel path in force.
//
// Usage: vector_bench [threads] [paths] [which]: a comma list of thread
// counts where 0 means all (default 0), both libraries getting the same
// count; a comma list of kernel paths to cap veldra at (default 2,1; the line
// header prints the path in force); and "all" (default), "vector" or
// "matrix" for the cases to run. The matrix-vector cases time both sides in
// alternate batches, each after the other side's threads have gone idle.

#include <cblas.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kernels/matrix_vector.hpp"
#include "kernels/scaled_updates.hpp"
#include "kernels/vector_kernels.hpp"
#include "parallel/parallel_for.hpp"

namespace {

using complex = std::complex<double>;

// Keeps results alive so that the compiler cannot drop the timed calls.
volatile double sink;

std::string label(char const* kernel, std::size_t n, std::size_t threads) {
    return std::string(kernel) + " n=" + std::to_string(n) + " threads=" + (threads ? std::to_string(threads) : "all");
}

void vector_cases(std::size_t threads) {
    for (std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{10000000}}) {
        std::vector<double> const x = bench::random_values<double>(n, 1);
        std::vector<double> y = bench::random_values<double>(n, 2);
        int const ni = static_cast<int>(n);

        auto const dot_ours = bench::run_times([&] { sink = veldra::detail::chunked_dot(x.data(), y.data(), n); });
        auto const dot_peer = bench::run_times([&] { sink = cblas_ddot(ni, x.data(), 1, y.data(), 1); });
        bench::report(label("dot (chunked_dot vs ddot)", n, threads), dot_ours, dot_peer);

        auto const norm_ours = bench::run_times([&] { sink = veldra::detail::scaled_norm(x.data(), n); });
        auto const norm_peer = bench::run_times([&] { sink = cblas_dnrm2(ni, x.data(), 1); });
        bench::report(label("norm (scaled_norm vs dnrm2)", n, threads), norm_ours, norm_peer);

        auto const axpy_ours = bench::run_times([&] { veldra::detail::add_scaled(y.data(), x.data(), 1e-9, n); });
        auto const axpy_peer = bench::run_times([&] { cblas_daxpy(ni, 1e-9, x.data(), 1, y.data(), 1); });
        bench::report(label("scaled add (vs daxpy)", n, threads), axpy_ours, axpy_peer);
    }
}

template <class T>
void matrix_cases(std::size_t threads) {
    bool constexpr real = std::is_same_v<T, double>;
    for (std::size_t n : {std::size_t{1024}, std::size_t{4096}}) {
        std::vector<T> const A = bench::random_values<T>(n * n, 3);
        std::vector<T> const x = bench::random_values<T>(n, 4);
        std::vector<T> y(n);
        std::vector<T, veldra::detail::default_init_allocator<T>> workspace;
        int const ni = static_cast<int>(n);
        T const one = T(1.0), zero = T(0.0);

        auto const [gemv_ours, gemv_peer] =
            bench::run_alternately([&] { veldra::detail::matrix_times_vector(A.data(), n, n, x.data(), y.data()); },
                                   [&] {
                                       if constexpr (real)
                                           cblas_dgemv(CblasRowMajor, CblasNoTrans, ni, ni, 1.0, A.data(), ni, x.data(),
                                                       1, 0.0, y.data(), 1);
                                       else
                                           cblas_zgemv(CblasRowMajor, CblasNoTrans, ni, ni, &one, A.data(), ni,
                                                       x.data(), 1, &zero, y.data(), 1);
                                   });
        bench::report(label(real ? "matrix_times_vector<double> (vs dgemv)" : "matrix_times_vector<complex> (vs zgemv)",
                            n, threads),
                      gemv_ours, gemv_peer);

        auto const [hemv_ours, hemv_peer] = bench::run_alternately(
            [&] { veldra::detail::hermitian_product(A.data(), n, n, x.data(), y.data(), workspace); },
            [&] {
                if constexpr (real)
                    cblas_dsymv(CblasRowMajor, CblasLower, ni, 1.0, A.data(), ni, x.data(), 1, 0.0, y.data(), 1);
                else
                    cblas_zhemv(CblasRowMajor, CblasLower, ni, &one, A.data(), ni, x.data(), 1, &zero, y.data(), 1);
            });
        bench::report(label(real ? "hermitian_product<double> (vs dsymv)" : "hermitian_product<complex> (vs zhemv)", n,
                            threads),
                      hemv_ours, hemv_peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> const thread_counts = bench::parse_list(argc > 1 ? argv[1] : "0");
    std::vector<std::size_t> const paths = bench::parse_list(argc > 2 ? argv[2] : "2,1");
    std::string const which = argc > 3 ? argv[3] : "all";
    for (std::size_t path : paths) {
        veldra::detail::limit_gemm_path(static_cast<std::int64_t>(path));
        for (std::size_t threads : thread_counts) {
            veldra::detail::thread_cap().store(threads);
            openblas_set_num_threads(static_cast<int>(threads ? threads : veldra::detail::hardware_threads()));
            bench::print_header("vector kernels (cblas level 1 and 2)");
            if (which != "matrix") vector_cases(threads);
            if (which != "vector") {
                matrix_cases<double>(threads);
                matrix_cases<complex>(threads);
            }
        }
    }
    return 0;
}
