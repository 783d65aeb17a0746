/*
 * Sizes a loop for the pool: the thread budget, the estimated work and the index count together
 * bound its participants.
 */
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

std::atomic<std::size_t>& thread_cap() noexcept {
    static constinit std::atomic<std::size_t> cap{0};
    return cap;
}

std::size_t thread_budget() noexcept {
    std::size_t const cap = thread_cap().load();
    std::size_t const cores = hardware_threads();
    return cap != 0 && cap < cores ? cap : cores;
}

loop_split split_loop(std::size_t count, std::size_t cost, std::size_t budget) noexcept {
    std::size_t work = 0;
    // An overflowing estimate is the largest one, never a small wrapped one.
    if (__builtin_mul_overflow(count, cost, &work)) work = static_cast<std::size_t>(-1);
    std::size_t const participants = std::min({budget, work / work_per_thread, count});
    if (participants <= 1) return {1, count, 1};
    // Up to four chunks per participant let faster threads claim more; 100 indices over 4
    // participants give 16 chunks of 7, the last one empty.
    std::size_t const chunks = std::min(4 * participants, count);
    return {participants, blocks_of(count, chunks), chunks};
}

}  // namespace veldra::detail
