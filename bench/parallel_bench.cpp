// Cost of dispatching one parallel loop to warm (spinning) and to sleeping
// workers, and the scaling of a compute-bound loop with the thread cap. There
// is no peer library for the dispatch cost; the scaling lines compare the
// n-thread time with the 1-thread time of the same loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "parallel/parallel_for.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using veldra::detail::parallel_for;

// Work per index large enough for the loop to take every thread it may.
constexpr std::size_t heavy_cost = std::size_t{1} << 20;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class cap_scope {
public:
    explicit cap_scope(std::size_t cap) : previous_(veldra::detail::thread_cap().exchange(cap)) {}
    ~cap_scope() { veldra::detail::thread_cap().exchange(previous_); }

private:
    std::size_t previous_;
};

void dispatch_eight_trivial_chunks(std::vector<std::size_t>& sink) {
    parallel_for(8, heavy_cost, [&sink](std::size_t i) { sink[i * 8] += i; });
}

// Per-loop times (median and best of batches) of back-to-back loops, so
// workers are still spinning.
bench::timing warm_dispatch_seconds(std::vector<std::size_t>& sink) {
    constexpr int loops = 20000;
    bench::timing t = bench::run_times(
        [&] {
            for (int r = 0; r < loops; ++r) dispatch_eight_trivial_chunks(sink);
        },
        0.5, 7);
    t.median /= loops;
    t.best /= loops;
    return t;
}

// Per-loop times with a pause before each loop that outlasts the workers'
// spin, so every loop has to wake sleeping workers. Returns best and median.
std::pair<double, double> sleeping_dispatch_seconds(std::vector<std::size_t>& sink) {
    std::vector<double> times;
    for (int r = 0; r < 400; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto const start = clock_type::now();
        dispatch_eight_trivial_chunks(sink);
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

// A memory-light loop: each index runs a dependent chain of multiplies and
// adds on registers and stores one number.
bench::timing compute_loop_seconds(std::size_t threads, std::vector<double>& out) {
    cap_scope scope(threads);
    constexpr std::size_t steps = 40000;
    return bench::run_times(
        [&] {
            parallel_for(out.size(), heavy_cost, [&out](std::size_t i) {
                double x = 1.0 + static_cast<double>(i) * 1e-9, y = 0.5, z = 0.25, w = 0.125;
                for (std::size_t s = 0; s < steps; ++s) {
                    x = x * 0.9999999 + 1e-7;
                    y = y * 0.9999998 + 2e-7;
                    z = z * 0.9999997 + 3e-7;
                    w = w * 0.9999996 + 4e-7;
                }
                out[i] = x + y + z + w;
            });
        },
        1.0);
}

}  // namespace

int main() {
    std::vector<std::size_t> sink(64, 0);
    dispatch_eight_trivial_chunks(sink);  // start the pool

    bench::print_header("parallel loop (no peer library; scaling against 1 thread)");
    bench::timing const warm = warm_dispatch_seconds(sink);
    std::printf("%-48s median=%.2fus best=%.2fus (target < 5us)\n", "parallel_for 8 trivial chunks, warm workers",
                warm.median * 1e6, warm.best * 1e6);
    auto const [best, median] = sleeping_dispatch_seconds(sink);
    std::printf("%-48s best=%.2fus median=%.2fus\n", "parallel_for 8 trivial chunks, sleeping workers", best * 1e6,
                median * 1e6);
    std::fflush(stdout);

    std::vector<double> out(512);
    bench::timing const serial = compute_loop_seconds(1, out);
    for (std::size_t threads : {1, 2, 4, 8}) {
        if (threads > veldra::detail::hardware_threads()) break;
        char name[64];
        std::snprintf(name, sizeof name, "compute loop 512 x 40000 steps, %zu threads", threads);
        bench::report(name, compute_loop_seconds(threads, out), serial, "(peer = 1 thread)");
    }
    return 0;
}
