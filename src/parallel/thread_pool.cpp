#include "parallel/thread_pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "parallel/topology.hpp"

namespace veldra::detail {

namespace {

// How long a waiting thread spins, yielding the processor, before it blocks:
// back-to-back loops then skip the condition-variable wake-up.
constexpr std::chrono::nanoseconds spin_window{100'000};

template <class Ready>
void spin_while_not(Ready const& ready) noexcept {
    auto const deadline = std::chrono::steady_clock::now() + spin_window;
    while (!ready() && std::chrono::steady_clock::now() < deadline) sched_yield();
}

// Waits until every chunk of the job has finished. Chunks run the caller's
// loop body, which lives in the caller's frame, so the caller may not leave
// before this returns: a failure to block falls back to yielding.
void wait_for_chunks(pool_job& job) noexcept {
    auto const all_done = [&job] { return job.done.load() == job.chunks; };
    spin_while_not(all_done);
    try {
        std::unique_lock<std::mutex> lock(job.done_mutex);
        job.finished.wait(lock, all_done);
    } catch (...) {
        while (!all_done()) sched_yield();
    }
}

// Releases the pool's busy flag however try_run is left.
struct busy_release {
    std::atomic<bool>& busy;
    ~busy_release() { busy.exchange(false); }
};

}  // namespace

pool_job::pool_job(body_function body, void const* context, std::size_t total, std::size_t chunk, std::size_t chunks,
                   std::size_t max_joiners, std::size_t caller_core)
    : body(body),
      context(context),
      total(total),
      chunk(chunk),
      chunks(chunks),
      max_joiners(max_joiners),
      caller_core(caller_core),
      errors(chunks) {}

pool_job::pool_job(body_function body, void const* context, std::size_t const* home_starts, std::size_t homes,
                   std::size_t caller_core)
    : pool_job(body, context, home_starts[homes], 1, home_starts[homes], homes - 1, caller_core) {
    this->homes = homes;
    caller_home = caller_core < homes ? caller_core : homes - 1;
    home_spans = std::make_unique<home_chunks[]>(homes);
    for (std::size_t h = 0; h < homes; ++h)
        home_spans[h].span.store(std::uint64_t{home_starts[h]} << 32 | home_starts[h + 1]);
}

void pool_job::run_chunk(std::size_t k) noexcept {
    std::size_t const begin = k * chunk;
    // Trailing chunks may start at or beyond the end: they get begin >= end.
    std::size_t const end = begin < total && chunk < total - begin ? begin + chunk : total;
    try {
        body(context, begin, end);
    } catch (...) {
        errors[k] = std::current_exception();
    }
    if (done.fetch_add(1) + 1 == chunks) {
        std::lock_guard<std::mutex> lock(done_mutex);
        finished.notify_all();
    }
}

namespace {

// Claims the first (from_front) or last unclaimed chunk of a home; false
// when none is left.
bool claim(home_chunks& home, bool from_front, std::size_t& k) noexcept {
    std::uint64_t span = home.span.load();
    for (;;) {
        std::uint64_t const front = span >> 32, back = span & 0xffff'ffffu;
        if (front >= back) return false;
        std::uint64_t const claimed = from_front ? (front + 1) << 32 | back : front << 32 | (back - 1);
        if (home.span.compare_exchange_weak(span, claimed)) {
            k = static_cast<std::size_t>(from_front ? front : back - 1);
            return true;
        }
    }
}

}  // namespace

void pool_job::work_from(std::size_t home) noexcept {
    std::size_t k = 0;
    if (home < homes)
        while (claim(home_spans[home], true, k)) run_chunk(k);
    std::size_t const first = home < homes ? home + 1 : 0;
    for (std::size_t step = 0; step < homes; ++step) {
        home_chunks& other = home_spans[(first + step) % homes];
        while (claim(other, false, k)) run_chunk(k);
    }
}

void pool_job::work() noexcept {
    if (homes != 0) return work_from(caller_home);
    for (std::size_t k = next.fetch_add(1); k < chunks; k = next.fetch_add(1)) run_chunk(k);
}

void pool_job::take_part(std::size_t worker) noexcept {
    if (homes == 0 || worker == no_core) {
        if (joined.fetch_add(1) < max_joiners) homes == 0 ? work() : work_from(no_core);
    } else if (worker < homes && worker != caller_home) {
        work_from(worker);
    }
}

thread_pool::thread_pool() : core_of_cpu(CPU_SETSIZE, no_core), owner_pid(getpid()) {}

namespace {

// The process that began to create the pool, recorded before the creation's
// static-initialisation guard is taken; 0 until then.
constinit std::atomic<std::int64_t> creating_process{0};

// True unless a parent process began the creation (the caller is a fork).
bool creation_belongs_here() noexcept {
    std::int64_t const self = getpid();
    std::int64_t recorded = 0;
    return creating_process.compare_exchange_strong(recorded, self) || recorded == self;
}

}  // namespace

thread_pool* thread_pool::of_this_process() {
    if (!creation_belongs_here()) return nullptr;
    return &shared();
}

thread_pool& thread_pool::shared() {
    (void)creation_belongs_here();
    static thread_pool& pool = []() -> thread_pool& {
        cpu_set_t const mask = calling_thread_affinity();
        std::vector<cpu_set_t> const core_sets = core_sets_from(mask, system_cpu_root);
        return create(core_sets, hardware_threads() - 1);
    }();
    return pool;
}

thread_pool& thread_pool::create(std::vector<cpu_set_t> const& core_sets, std::size_t unpinned_workers) {
    auto* pool = new thread_pool;
    try {
        pool->start(core_sets, unpinned_workers);
    } catch (...) {
        // Workers already started wait on this pool for ever; it may only be
        // freed when none did.
        if (pool->workers == 0) delete pool;
        throw;
    }
    return *pool;
}

void thread_pool::start(std::vector<cpu_set_t> const& core_sets, std::size_t unpinned_workers) {
    for (std::size_t set = 0; set < core_sets.size(); ++set)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &core_sets[set])) core_of_cpu[cpu] = set;
    sitting_out.assign(core_sets.size(), 0);
    bool const pinned = !core_sets.empty();
    std::size_t const count = pinned ? core_sets.size() : unpinned_workers;
    for (std::size_t i = 0; i < count; ++i) {
        std::thread(&thread_pool::run_worker, this, pinned ? i : no_core, pinned ? core_sets : std::vector<cpu_set_t>{})
            .detach();
        ++workers;
    }
}

void thread_pool::run_worker(std::size_t index, std::vector<cpu_set_t> core_sets) {
    // Pinned to every allowed CPU of its core and no other; a refused
    // affinity call leaves the worker unpinned but still serving.
    if (index < core_sets.size()) (void)sched_setaffinity(0, sizeof(cpu_set_t), &core_sets[index]);
    serve(index);
}

void thread_pool::serve(std::size_t index) {
    std::uint64_t seen = 0;
    for (;;) {
        spin_for_generation(seen);
        std::shared_ptr<pool_job> current = wait_for_job(seen, no_core);
        // The caller already works on its own core; the worker pinned there
        // sits the loop out and waits for the next one without spinning.
        while (index != no_core && index == current->caller_core) {
            current.reset();
            current = wait_for_job(seen, index);
        }
        current->take_part(index);
    }
}

void thread_pool::spin_for_generation(std::uint64_t seen) const noexcept {
    spin_while_not([&] { return generation.load() != seen; });
}

// Blocks until a generation after `seen` is published. `sitting_out_core` is
// the worker's core when it waits after sitting a loop out, else no_core.
std::shared_ptr<pool_job> thread_pool::wait_for_job(std::uint64_t& seen, std::size_t sitting_out_core) {
    std::unique_lock<std::mutex> lock(mutex);
    if (generation.load() == seen) {
        std::size_t& blocked = sitting_out_core == no_core ? waiting : sitting_out[sitting_out_core];
        ++blocked;
        wake.wait(lock, [&] { return generation.load() != seen; });
        --blocked;
    }
    seen = generation.load();
    return job;
}

// True when a blocked worker could take part in a loop published from
// `caller_core`. Called with `mutex` held.
bool thread_pool::wake_needed(std::size_t caller_core) const noexcept {
    if (waiting != 0) return true;
    for (std::size_t core = 0; core < sitting_out.size(); ++core)
        if (core != caller_core && sitting_out[core] != 0) return true;
    return false;
}

void thread_pool::publish(std::shared_ptr<pool_job> const& published) {
    std::shared_ptr<pool_job> previous;
    bool wake_workers = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::exchange(job, published);
        generation.fetch_add(1);
        wake_workers = wake_needed(published->caller_core);
    }
    if (wake_workers) wake.notify_all();
}

std::size_t thread_pool::core_of_calling_cpu() const noexcept {
    int const cpu = sched_getcpu();
    if (cpu < 0 || static_cast<std::size_t>(cpu) >= core_of_cpu.size()) return no_core;
    return core_of_cpu[static_cast<std::size_t>(cpu)];
}

bool thread_pool::try_run(body_function body, void const* context, std::size_t total, std::size_t chunk,
                          std::size_t chunks, std::size_t max_joiners, beside_function beside,
                          void const* beside_context) {
    return try_run_job(
        [&](std::size_t caller_core) {
            return std::make_shared<pool_job>(body, context, total, chunk, chunks, max_joiners, caller_core);
        },
        beside, beside_context);
}

bool thread_pool::try_run_homed(body_function body, void const* context, std::size_t const* home_starts,
                                std::size_t homes, beside_function beside, void const* beside_context) {
    std::size_t const total = home_starts[homes];
    if (total > 0xffff'ffffu) return try_run(body, context, total, 1, total, homes - 1, beside, beside_context);
    return try_run_job(
        [&](std::size_t caller_core) {
            return std::make_shared<pool_job>(body, context, home_starts, homes, caller_core);
        },
        beside, beside_context);
}

template <class MakeJob>
bool thread_pool::try_run_job(MakeJob const& make_job, beside_function beside, void const* beside_context) {
    // A forked child inherits the pool but none of its threads.
    if (owner_pid != getpid()) return false;
    bool expected = false;
    if (!busy.compare_exchange_strong(expected, true)) return false;
    busy_release const release{busy};

    std::shared_ptr<pool_job> const current = make_job(core_of_calling_cpu());
    publish(current);

    // From here on the chunks point into the caller's frame: nothing may
    // leave this function before wait_for_chunks has returned.
    std::exception_ptr beside_error;
    if (beside != nullptr) {
        try {
            beside(beside_context);
        } catch (...) {
            beside_error = std::current_exception();
        }
    }
    current->work();
    wait_for_chunks(*current);

    if (beside_error) std::rethrow_exception(beside_error);
    for (std::exception_ptr const& error : current->errors)
        if (error) std::rethrow_exception(error);
    return true;
}

}  // namespace veldra::detail
