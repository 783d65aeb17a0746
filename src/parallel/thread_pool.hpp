#pragma once
// The process-wide pool of worker threads, one per physical core and pinned
// to it. Loops reach it only through the templates of parallel_for.hpp,
// which size a loop and hand it to try_run.

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace veldra::detail {

// Core-set index or worker index meaning "none".
inline constexpr std::size_t no_core = static_cast<std::size_t>(-1);

// The chunks [front, back) of one home of a homed loop not yet claimed,
// packed as front << 32 | back: its own thread claims from the front, others
// from the back. On a line of its own, as every thread claims there.
struct alignas(64) home_chunks {
    std::atomic<std::uint64_t> span{0};
};

// One published loop: an index range cut into chunks that the caller and a
// bounded number of workers claim one at a time from a shared counter; or,
// for a homed loop, chunks of one index each, grouped into consecutive homes
// of which home h belongs to the thread on core h (the caller's home is that
// of its core, or the last home when its core has none, whose worker then
// stays out), claimed in order by that thread and, once it has run out,
// from the back of the other homes.
struct pool_job {
    using body_function = void (*)(void const* context, std::size_t begin, std::size_t end);

    body_function body;
    void const* context;
    std::size_t total;
    std::size_t chunk;
    std::size_t chunks;
    std::size_t max_joiners;
    std::size_t caller_core;
    std::atomic<std::size_t> joined{0};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex done_mutex;
    std::condition_variable finished;
    std::vector<std::exception_ptr> errors;
    // Homed loops only: the homes (0 for a shared-counter loop), the caller's
    // home and each home's unclaimed chunks.
    std::size_t homes = 0;
    std::size_t caller_home = no_core;
    std::unique_ptr<home_chunks[]> home_spans;

    pool_job(body_function body, void const* context, std::size_t total, std::size_t chunk, std::size_t chunks,
             std::size_t max_joiners, std::size_t caller_core);

    // A homed loop over [0, home_starts[homes]), home h holding the indices
    // [home_starts[h], home_starts[h + 1]); the total is below 2^32.
    pool_job(body_function body, void const* context, std::size_t const* home_starts, std::size_t homes,
             std::size_t caller_core);

    // Claims and runs chunks until none is left; a chunk's exception is kept
    // in its slot of `errors` and ends that chunk only. The caller's share.
    void work() noexcept;

    // The share of the worker with this index (no_core when unpinned), which
    // may be none.
    void take_part(std::size_t worker) noexcept;

private:
    void run_chunk(std::size_t k) noexcept;
    // Runs the chunks of `home` (none when no_core) from the front, then the
    // other homes' from the back, until none is left.
    void work_from(std::size_t home) noexcept;
};

class thread_pool {
public:
    using body_function = pool_job::body_function;
    using beside_function = void (*)(void const* context);

    // The process-wide pool, created and started on the first call. When the
    // start fails the exception propagates and the next call tries again.
    static thread_pool& shared();

    // The shared pool, or null in a process forked from one that had begun
    // to create it: such a child has none of the workers, and may not wait
    // on a creation that a thread of its parent was in the middle of. Loops
    // that get null run serially.
    static thread_pool* of_this_process();

    // A pool started with one worker pinned to each of `core_sets`, or, when
    // there are none, `unpinned_workers` workers without pinning. The pool
    // is never freed: its detached workers refer to it for ever.
    static thread_pool& create(std::vector<cpu_set_t> const& core_sets, std::size_t unpinned_workers);

    // Runs the loop with the caller taking part and returns true once every
    // chunk and `beside` (when not null, once, on the calling thread) have
    // run; returns false without running anything when the pool is busy or
    // belongs to a parent process. Rethrows the side task's exception, else
    // that of the lowest-numbered failing chunk.
    bool try_run(body_function body, void const* context, std::size_t total, std::size_t chunk, std::size_t chunks,
                 std::size_t max_joiners, beside_function beside, void const* beside_context);

    // As try_run for a homed loop (see pool_job) of `homes` homes, home h
    // holding the indices [home_starts[h], home_starts[h + 1]), each index a
    // chunk of its own. A total of 2^32 or more runs as a shared-counter loop.
    bool try_run_homed(body_function body, void const* context, std::size_t const* home_starts, std::size_t homes,
                       beside_function beside, void const* beside_context);

    std::size_t worker_count() const noexcept { return workers; }

private:
    thread_pool();
    thread_pool(thread_pool const&) = delete;
    thread_pool& operator=(thread_pool const&) = delete;

    template <class MakeJob>
    bool try_run_job(MakeJob const& make_job, beside_function beside, void const* beside_context);
    void start(std::vector<cpu_set_t> const& core_sets, std::size_t unpinned_workers);
    void run_worker(std::size_t index, std::vector<cpu_set_t> core_sets);
    [[noreturn]] void serve(std::size_t index);
    void spin_for_generation(std::uint64_t seen) const noexcept;
    std::shared_ptr<pool_job> wait_for_job(std::uint64_t& seen, std::size_t sitting_out_core);
    void publish(std::shared_ptr<pool_job> const& published);
    bool wake_needed(std::size_t caller_core) const noexcept;
    std::size_t core_of_calling_cpu() const noexcept;

    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<pool_job> job;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> busy{false};
    std::size_t workers = 0;
    // Workers blocked on `wake`, guarded by `mutex`: `waiting` counts those
    // waiting for any new job, sitting_out[core] the worker pinned to that
    // core when it blocked after sitting a loop out. A publication whose
    // caller runs on that core would only make it sit out again, so it is
    // not woken for it.
    std::size_t waiting = 0;
    std::vector<std::size_t> sitting_out;
    std::vector<std::size_t> core_of_cpu;
    std::int64_t owner_pid;
};

}  // namespace veldra::detail
