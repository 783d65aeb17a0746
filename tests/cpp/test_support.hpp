#pragma once
// Small helpers shared by the C++ tests.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "core/tensor.hpp"
#include "kernels/gemm_path.hpp"
#include "parallel/parallel_for.hpp"

namespace test_support {

// The message of the exception f throws, or "<no exception>" when it returns.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "<no exception>";
}

// The cpus of a cpu mask in increasing order.
inline std::vector<int> cpus_in(cpu_set_t const& set) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Euclidean (for a matrix Frobenius) norm, scaled by the largest modulus so
// that huge and tiny entries neither overflow nor underflow.
template <class T>
double norm_of(veldra::buffer<T> const& x) {
    double largest = 0.0;
    for (T const& v : x) largest = std::max(largest, std::abs(v));
    if (largest == 0.0) return 0.0;
    double s = 0.0;
    for (T const& v : x) s += std::norm(v / largest);
    return largest * std::sqrt(s);
}

// A dense n x n orthogonal matrix (row-major): the product of a few random
// reflectors.
inline veldra::buffer<double> random_orthogonal(std::size_t n, std::uint64_t seed) {
    veldra::buffer<double> q(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    for (int reflector = 0; reflector < 3; ++reflector) {
        veldra::buffer<double> v(n);
        double norm = 0.0;
        for (double& x : v) {
            x = g(rng);
            norm += x * x;
        }
        if (norm == 0.0) continue;
        for (std::size_t r = 0; r < n; ++r) {
            double dot = 0.0;
            for (std::size_t j = 0; j < n; ++j) dot += q[r * n + j] * v[j];
            for (std::size_t j = 0; j < n; ++j) q[r * n + j] -= 2.0 * dot / norm * v[j];
        }
    }
    return q;
}

// Holds an atomic setting at a value for a scope and puts back the value it
// found, however the scope is left; without a value it only guards it.
template <class T>
class setting_scope {
public:
    explicit setting_scope(std::atomic<T>& setting) : setting_(setting), previous_(setting.load()) {}
    setting_scope(std::atomic<T>& setting, T value) : setting_(setting), previous_(setting.exchange(value)) {}
    setting_scope(setting_scope const&) = delete;
    setting_scope& operator=(setting_scope const&) = delete;
    ~setting_scope() { setting_.store(previous_); }

private:
    std::atomic<T>& setting_;
    T previous_;
};

// The kernel path cap for a scope.
struct path_cap_scope : setting_scope<std::uint8_t> {
    path_cap_scope() : setting_scope(veldra::detail::gemm_path_cap()) {}
    explicit path_cap_scope(std::uint8_t cap) : setting_scope(veldra::detail::gemm_path_cap(), cap) {}
};

// The thread cap for a scope (0 lifts it).
struct thread_cap_scope : setting_scope<std::size_t> {
    thread_cap_scope() : setting_scope(veldra::detail::thread_cap()) {}
    explicit thread_cap_scope(std::size_t cap) : setting_scope(veldra::detail::thread_cap(), cap) {}
};

// f() with the kernel path capped at `cap`; the cap is restored afterwards.
template <class F>
decltype(auto) with_path_cap(std::uint8_t cap, F&& f) {
    path_cap_scope const scope(cap);
    return f();
}

// f() with the thread cap set to `cap`; the cap is restored afterwards.
template <class F>
decltype(auto) with_thread_cap(std::size_t cap, F&& f) {
    thread_cap_scope const scope(cap);
    return f();
}

}  // namespace test_support
