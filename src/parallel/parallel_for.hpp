#pragma once
// The parallel loop templates every heavy loop runs through. A loop goes to
// the worker pool only when its total work (count times the caller's cost
// per index) is large enough; otherwise, and whenever the pool is busy (a
// nested loop, another thread's loop) or belongs to a parent process, it
// runs serially on the calling thread with the same result.

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <vector>

#include "parallel/thread_pool.hpp"
#include "parallel/topology.hpp"

namespace veldra::detail {

// Total work below which a loop stays serial, and the work that admits each
// thread beyond the first.
inline constexpr std::size_t parallel_work_threshold = 131072;
inline constexpr std::size_t work_per_thread = 65536;

// ⌈n / block⌉ without overflow for any n.
constexpr std::size_t blocks_of(std::size_t n, std::size_t block) noexcept { return n / block + (n % block != 0); }

// The process-wide thread cap; 0 means no cap.
std::atomic<std::size_t>& thread_cap() noexcept;

// The threads a loop may use: the cap when it is set and below
// hardware_threads(), else hardware_threads(). Never 0.
std::size_t thread_budget() noexcept;

// How a loop is split: `participants` threads (1 means serial) over
// `chunks` chunks of `chunk` consecutive indices.
struct loop_split {
    std::size_t participants;
    std::size_t chunk;
    std::size_t chunks;
};

loop_split split_loop(std::size_t count, std::size_t cost, std::size_t budget) noexcept;

namespace loop_detail {

template <class F>
void run_indices(void const* context, std::size_t begin, std::size_t end) {
    F const& body = *static_cast<F const*>(context);
    for (std::size_t i = begin; i < end; ++i) body(i);
}

template <class G>
void run_beside(void const* context) {
    (*static_cast<G const*>(context))();
}

template <class F>
void run_serially(std::size_t count, F const& body) {
    for (std::size_t i = 0; i < count; ++i) body(i);
}

// True when the pool ran the loop; false when it must run serially.
template <class F>
bool run_on_pool(std::size_t count, std::size_t cost, F const& body, thread_pool::beside_function beside,
                 void const* beside_context) {
    if (cost == 0) return false;
    loop_split const split = split_loop(count, cost, thread_budget());
    if (split.participants <= 1) return false;
    thread_pool* const pool = thread_pool::of_this_process();
    return pool != nullptr && pool->try_run(&run_indices<F>, &body, count, split.chunk, split.chunks,
                                            split.participants - 1, beside, beside_context);
}

// True when the pool ran the homed loop; false when it must run serially.
template <class F>
bool run_homed_on_pool(std::vector<std::size_t> const& home_starts, F const& body, thread_pool::beside_function beside,
                       void const* beside_context) {
    if (home_starts.size() < 3) return false;
    thread_pool* const pool = thread_pool::of_this_process();
    return pool != nullptr && pool->try_run_homed(&run_indices<F>, &body, home_starts.data(), home_starts.size() - 1,
                                                  beside, beside_context);
}

}  // namespace loop_detail

// Calls body(i) once for every i in [0, count), concurrently for distinct
// indices on the pool route; returns when every call has finished. `cost` is
// the work of one index in the caller's unit; 0 keeps the loop serial.
template <class F>
void parallel_for(std::size_t count, std::size_t cost, F const& body) {
    if (!loop_detail::run_on_pool(count, cost, body, nullptr, nullptr)) loop_detail::run_serially(count, body);
}

// Runs the loop on the pool as parallel_for does and returns true, or
// returns false without calling body where parallel_for would run it
// serially (cost 0, too little work, a budget of one, the pool busy or a
// forked child), so that the caller can do the work in a form fit for one
// thread instead.
template <class F>
bool try_parallel_for(std::size_t count, std::size_t cost, F const& body) {
    return loop_detail::run_on_pool(count, cost, body, nullptr, nullptr);
}

// As parallel_for, and calls beside() exactly once on the calling thread
// while the pool works through the range (serially: beside() first).
template <class F, class G>
void parallel_for_beside(std::size_t count, std::size_t cost, F const& body, G const& beside) {
    if (loop_detail::run_on_pool(count, cost, body, &loop_detail::run_beside<G>, &beside)) return;
    beside();
    loop_detail::run_serially(count, body);
}

// Calls body(i) once for every i in [0, home_starts.back()), as parallel_for,
// on home_starts.size() - 1 threads, the indices being cut into homes: home h
// holds [home_starts[h], home_starts[h + 1]) (the starts rise from 0). On the
// pool route each home runs in increasing order on one fixed core, the same
// loop after loop while the calling thread keeps its core; only a thread that
// has run out takes indices of another home, from its end. So the data a
// home's indices touch stays in one core's caches from loop to loop. The
// caller chooses the homes, at most thread_budget(); with fewer than two, or
// when the pool cannot take the loop, the indices run serially in order.
template <class F>
void parallel_for_homed(std::vector<std::size_t> const& home_starts, F const& body) {
    if (!loop_detail::run_homed_on_pool(home_starts, body, nullptr, nullptr))
        loop_detail::run_serially(home_starts.empty() ? 0 : home_starts.back(), body);
}

// As parallel_for_homed, and calls beside() exactly once on the calling
// thread before that thread starts on its home (serially: beside() first).
template <class F, class G>
void parallel_for_homed_beside(std::vector<std::size_t> const& home_starts, F const& body, G const& beside) {
    if (loop_detail::run_homed_on_pool(home_starts, body, &loop_detail::run_beside<G>, &beside)) return;
    beside();
    loop_detail::run_serially(home_starts.empty() ? 0 : home_starts.back(), body);
}

// Zero-fills fresh result storage, in parallel 4096-element blocks when large.
template <class T>
void parallel_zero(T* p, std::size_t n) {
    constexpr std::size_t block = 4096;
    if (n < parallel_work_threshold) {
        std::fill_n(p, n, T{});
        return;
    }
    parallel_for(blocks_of(n, block), block, [p, n](std::size_t b) {
        std::size_t const begin = b * block;
        std::fill(p + begin, p + std::min(n, begin + block), T{});
    });
}

}  // namespace veldra::detail
