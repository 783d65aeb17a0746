#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/thread_pool.hpp"
#include "parallel/topology.hpp"
#include "test_support.hpp"

using namespace veldra::detail;

using test_support::cpus_in;

namespace {

// A loop description with its body: records which thread ran each index and
// the ranges the pool handed out.
struct recorded_loop {
    std::size_t total;
    std::vector<std::atomic<int>> visits;
    std::vector<std::thread::id> runner;
    std::atomic<std::size_t> out_of_range{0};

    explicit recorded_loop(std::size_t total) : total(total), visits(total), runner(total) {}

    static void body(void const* context, std::size_t begin, std::size_t end) {
        auto& self = *const_cast<recorded_loop*>(static_cast<recorded_loop const*>(context));
        if (end > self.total) self.out_of_range.fetch_add(1);
        for (std::size_t i = begin; i < end && i < self.total; ++i) {
            self.visits[i].fetch_add(1);
            self.runner[i] = std::this_thread::get_id();
        }
    }

    bool each_visited_once() const {
        for (auto const& v : visits)
            if (v.load() != 1) return false;
        return true;
    }
};

bool run(thread_pool& pool, recorded_loop& loop, std::size_t chunk, std::size_t chunks, std::size_t joiners) {
    return pool.try_run(&recorded_loop::body, &loop, loop.total, chunk, chunks, joiners, nullptr, nullptr);
}

// Loop state for bodies that throw: chunks listed in `failing` throw a
// runtime_error naming their first index, after counting themselves.
struct failing_loop {
    std::set<std::size_t> failing;
    std::atomic<std::size_t> finished{0};

    static void body(void const* context, std::size_t begin, std::size_t end) {
        auto& self = *const_cast<failing_loop*>(static_cast<failing_loop const*>(context));
        if (begin >= end) return;
        // Slow the early chunks so that later ones finish first.
        if (begin < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        self.finished.fetch_add(1);
        if (self.failing.count(begin)) throw std::runtime_error("chunk " + std::to_string(begin));
    }
};

// The affinity of every thread of this process, by thread id, as the kernel
// reports it in /proc/self/task/<tid>/status ("Cpus_allowed_list: 0-3,8").
std::map<std::string, std::vector<int>> thread_affinities() {
    std::map<std::string, std::vector<int>> out;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
            std::vector<int>& cpus = out[task.path().filename().string()];
            std::string list = line.substr(line.find(':') + 1);
            for (std::size_t at = 0; at < list.size();) {
                std::size_t const comma = std::min(list.find(',', at), list.size());
                std::string const part = list.substr(at, comma - at);
                std::size_t const dash = part.find('-');
                int const lo = std::stoi(part);
                int const hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
                for (int cpu = lo; cpu <= hi; ++cpu) cpus.push_back(cpu);
                at = comma + 1;
            }
        }
    }
    return out;
}

std::string message_of_run(thread_pool& pool, failing_loop& loop, std::size_t chunks,
                           thread_pool::beside_function beside) {
    try {
        pool.try_run(&failing_loop::body, &loop, chunks, 1, chunks, chunks, beside, nullptr);
    } catch (std::exception const& e) {
        return e.what();
    }
    return "<no exception>";
}

// A loop body whose chunks each hold their thread until `expected` of them
// have arrived (or 20 seconds pass): the loop finishes in time only when that
// many threads run it at once.
struct rendezvous {
    explicit rendezvous(int expected_) : expected(expected_) {}
    int const expected;
    std::atomic<int> arrived{0};
    static void body(void const* context, std::size_t, std::size_t) {
        auto& self = *const_cast<rendezvous*>(static_cast<rendezvous const*>(context));
        self.arrived.fetch_add(1);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (self.arrived.load() < self.expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
};

// A homed loop's record: the order in which indices started, and for each
// index the thread and CPU that ran it. With `meeting` set, each index holds
// its thread until that many indices have started (or 20 seconds pass).
struct placed_loop {
    explicit placed_loop(std::size_t total, int meeting = 0) : runner(total), cpu(total, -1), meeting(meeting) {}
    std::vector<std::thread::id> runner;
    std::vector<int> cpu;
    int const meeting;
    std::mutex order_mutex;
    std::vector<std::size_t> order;
    std::atomic<int> started{0};

    static void body(void const* context, std::size_t begin, std::size_t end) {
        auto& self = *const_cast<placed_loop*>(static_cast<placed_loop const*>(context));
        for (std::size_t i = begin; i < end; ++i) {
            self.runner[i] = std::this_thread::get_id();
            self.cpu[i] = sched_getcpu();
            {
                std::lock_guard<std::mutex> lock(self.order_mutex);
                self.order.push_back(i);
            }
            self.started.fetch_add(1);
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (self.started.load() < self.meeting && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }
};

bool run_homed(thread_pool& pool, placed_loop& loop, std::vector<std::size_t> const& home_starts) {
    return pool.try_run_homed(&placed_loop::body, &loop, home_starts.data(), home_starts.size() - 1, nullptr, nullptr);
}

// Sets of one CPU each for the first `count` CPUs the calling thread may use;
// fewer when it may use fewer.
std::vector<cpu_set_t> single_cpu_sets(std::size_t count) {
    std::vector<int> const cpus = cpus_in(calling_thread_affinity());
    std::vector<cpu_set_t> sets(std::min(count, cpus.size()));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        CPU_ZERO(&sets[i]);
        CPU_SET(cpus[i], &sets[i]);
    }
    return sets;
}

}  // namespace

TEST(ThreadPoolChunksThreads, EveryIndexOnceAndNothingBeyondTotal) {
    thread_pool& pool = thread_pool::shared();
    struct {
        std::size_t total, chunk, chunks, joiners;
    } const cases[] = {
        {10, 2, 8, 7},                           // chunks 5 to 7 start at or beyond the end
        {10, 1, 10, 7},      {1000, 84, 12, 2},  // the last chunk is short
        {4096, 16, 256, 64},                     // more joiners than workers
        {3, 1, 3, 0},                            // no worker may join: the caller runs it all
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.total);
        recorded_loop loop(c.total);
        ASSERT_TRUE(run(pool, loop, c.chunk, c.chunks, c.joiners));
        EXPECT_TRUE(loop.each_visited_once());
        EXPECT_EQ(loop.out_of_range.load(), 0u);
    }
}

TEST(ThreadPoolChunksThreads, NoJoinersKeepsTheLoopOnTheCaller) {
    recorded_loop loop(64);
    ASSERT_TRUE(run(thread_pool::shared(), loop, 1, 64, 0));
    for (std::thread::id const& id : loop.runner) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ThreadPoolStartThreads, WorkersFollowTheTopology) {
    std::size_t const cores = core_sets_from(calling_thread_affinity(), system_cpu_root).size();
    EXPECT_EQ(thread_pool::shared().worker_count(), cores != 0 ? cores : hardware_threads() - 1);
}

TEST(ThreadPoolStartThreads, EachCoreHasOneWorkerPinnedToIt) {
    cpu_set_t const mask = calling_thread_affinity();
    std::vector<cpu_set_t> const sets = core_sets_from(mask, system_cpu_root);
    if (sets.size() < 2) GTEST_SKIP() << "pinning is indistinguishable from no pinning here";
    thread_pool::shared();
    // Each worker pins itself once it runs: wait a little for late starters.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::map<std::vector<int>, int> threads_per_mask;
    for (bool settled = false; !settled && std::chrono::steady_clock::now() < deadline;) {
        threads_per_mask.clear();
        for (auto const& [tid, cpus] : thread_affinities()) ++threads_per_mask[cpus];
        settled = std::all_of(sets.begin(), sets.end(),
                              [&](cpu_set_t const& set) { return threads_per_mask[cpus_in(set)] == 1; });
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (cpu_set_t const& set : sets) EXPECT_EQ(threads_per_mask[cpus_in(set)], 1) << "core of cpu " << cpus_in(set)[0];
}

TEST(ThreadPoolStartThreads, PoolWithoutWorkersRunsLoopsOnTheCaller) {
    // Pools live for ever; the static keeps this one reachable.
    static thread_pool& pool = thread_pool::create({}, 0);
    EXPECT_EQ(pool.worker_count(), 0u);
    recorded_loop loop(100);
    ASSERT_TRUE(run(pool, loop, 7, 15, 14));
    EXPECT_TRUE(loop.each_visited_once());
    for (std::thread::id const& id : loop.runner) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ThreadPoolStartThreads, UnpinnedWorkersTakePart) {
    static thread_pool& pool = thread_pool::create({}, 3);
    EXPECT_EQ(pool.worker_count(), 3u);
    // Each chunk holds its thread until all four participants have arrived,
    // which can only happen when three workers run beside the caller.
    rendezvous meeting(4);
    ASSERT_TRUE(pool.try_run(&rendezvous::body, &meeting, 4, 1, 4, 3, nullptr, nullptr));
    EXPECT_EQ(meeting.arrived.load(), 4);
}

TEST(ThreadPoolStartThreads, WorkerThatSatOutJoinsOnceTheCallerMovesToAnotherCore) {
    std::vector<int> const cpus = cpus_in(calling_thread_affinity());
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    std::vector<cpu_set_t> sets(2);
    for (std::size_t i = 0; i < 2; ++i) {
        CPU_ZERO(&sets[i]);
        CPU_SET(cpus[i], &sets[i]);
    }
    static thread_pool& pool = thread_pool::create(sets, 0);
    // Both chunks hold their thread until two participants have arrived, so
    // the loop completes in time only when the one worker allowed to join
    // (the one not pinned to the caller's core) does.
    // The caller alternates between the two cores, loop after loop, so each
    // worker sits out every other loop and must be woken for the next one
    // while the other worker is still spinning.
    std::thread caller([&] {
        for (int loop = 0; loop < 6; ++loop) {
            SCOPED_TRACE(loop);
            ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), &sets[loop % 2]), 0);
            rendezvous meeting(2);
            ASSERT_TRUE(pool.try_run(&rendezvous::body, &meeting, 2, 1, 2, 1, nullptr, nullptr));
            EXPECT_EQ(meeting.arrived.load(), 2);
        }
    });
    caller.join();
}

// The exit code of a forked child, or -1 when it crashed or did not end
// within the time limit (it is then killed).
int exit_code_of(pid_t child, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The virtual memory size of this process in bytes.
std::size_t virtual_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(ThreadPoolStartThreads, FailedStartReportsTheErrorAndKeepsStartedWorkersSafe) {
    if (sanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
    pid_t const child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Room for about two more thread stacks: the third worker is refused.
        struct rlimit limit;
        getrlimit(RLIMIT_STACK, &limit);
        std::size_t const stack = limit.rlim_cur == RLIM_INFINITY ? std::size_t{8} << 20 : limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max = virtual_memory_bytes() + 2 * stack + stack / 2;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        int code = 3;
        try {
            thread_pool::create({}, 64);
        } catch (std::system_error const&) {
            code = 0;
        } catch (...) {
            code = 4;
        }
        // The started workers spin on the abandoned pool, then sleep on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        _exit(code);
    }
    EXPECT_EQ(exit_code_of(child), 0);
}

TEST(ThreadPoolErrorsThreads, LowestFailingChunkAfterAllChunksFinished) {
    thread_pool& pool = thread_pool::shared();
    struct {
        std::set<std::size_t> failing;
        char const* expected;
    } const cases[] = {
        {{5}, "chunk 5"},
        {{1, 6, 30}, "chunk 1"},
        {{0, 31}, "chunk 0"},
        {{31}, "chunk 31"},
    };
    for (auto const& c : cases) {
        failing_loop loop;
        loop.failing = c.failing;
        EXPECT_EQ(message_of_run(pool, loop, 32, nullptr), c.expected);
        EXPECT_EQ(loop.finished.load(), 32u) << "returned before every chunk finished";
    }
}

TEST(ThreadPoolErrorsThreads, FailingSideTaskTakesPrecedence) {
    failing_loop loop;
    loop.failing = {0, 3};
    auto const beside = [](void const*) { throw std::logic_error("beside"); };
    EXPECT_EQ(message_of_run(thread_pool::shared(), loop, 16, beside), "beside");
    EXPECT_EQ(loop.finished.load(), 16u);
}

TEST(ThreadPoolErrorsThreads, PoolStaysUsableAfterAFailure) {
    failing_loop bad;
    bad.failing = {2};
    EXPECT_EQ(message_of_run(thread_pool::shared(), bad, 8, nullptr), "chunk 2");
    recorded_loop good(100);
    ASSERT_TRUE(run(thread_pool::shared(), good, 10, 10, 9));
    EXPECT_TRUE(good.each_visited_once());
}

TEST(ThreadPoolBusyThreads, NestedLoopIsRefused) {
    struct nesting {
        std::atomic<int> refused{0};
        static void body(void const* context, std::size_t begin, std::size_t end) {
            auto& self = *const_cast<nesting*>(static_cast<nesting const*>(context));
            if (begin >= end) return;
            recorded_loop inner(4);
            if (!run(thread_pool::shared(), inner, 1, 4, 3)) self.refused.fetch_add(1);
        }
    } outer;
    ASSERT_TRUE(thread_pool::shared().try_run(&nesting::body, &outer, 8, 1, 8, 7, nullptr, nullptr));
    EXPECT_EQ(outer.refused.load(), 8);
}

TEST(ThreadPoolBusyThreads, SecondThreadIsRefusedWhileALoopRuns) {
    thread_pool& pool = thread_pool::shared();
    struct holding {
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
        static void body(void const* context, std::size_t begin, std::size_t end) {
            auto& self = *const_cast<holding*>(static_cast<holding const*>(context));
            if (begin >= end) return;
            self.started.store(true);
            while (!self.release.load()) std::this_thread::yield();
        }
    } hold;
    std::thread first([&] { pool.try_run(&holding::body, &hold, 1, 1, 1, 0, nullptr, nullptr); });
    while (!hold.started.load()) std::this_thread::yield();
    recorded_loop other(10);
    EXPECT_FALSE(run(pool, other, 1, 10, 9));
    EXPECT_EQ(other.visits[0].load(), 0) << "a refused loop must run nothing";
    hold.release.store(true);
    first.join();
    EXPECT_TRUE(run(pool, other, 1, 10, 9));
}

TEST(ThreadPoolBusyThreads, ConcurrentCallersEitherRunOrAreRefused) {
    thread_pool& pool = thread_pool::shared();
    constexpr int callers = 4;
    constexpr int rounds = 200;
    std::atomic<int> refused{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                recorded_loop loop(257);
                if (!run(pool, loop, 9, 29, 28)) {
                    refused.fetch_add(1);
                    if (loop.visits[0].load() != 0) wrong.store(true);
                } else if (!loop.each_visited_once()) {
                    wrong.store(true);
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_LT(refused.load(), callers * rounds);
}

TEST(ThreadPoolForkThreads, ChildRefusesTheParentsPool) {
    thread_pool& pool = thread_pool::shared();
    recorded_loop warm(64);
    ASSERT_TRUE(run(pool, warm, 1, 64, 63));
    pid_t const child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        recorded_loop loop(64);
        // Exit codes: 0 refused and untouched, 1 ran on workers that do not exist.
        _exit(run(pool, loop, 1, 64, 63) || loop.visits[0].load() != 0 ? 1 : 0);
    }
    EXPECT_EQ(exit_code_of(child), 0);
}

TEST(ThreadPoolHomedThreads, EveryIndexOnceWithAnyWorkers) {
    static thread_pool& unpinned = thread_pool::create({}, 3);
    static thread_pool& alone = thread_pool::create({}, 0);
    std::vector<std::size_t> many_homes(65);
    for (std::size_t h = 0; h < many_homes.size(); ++h) many_homes[h] = 3 * h;
    std::vector<std::vector<std::size_t>> const layouts = {
        {0, 1, 2},
        {0, 0, 5, 5, 9},  // empty homes, the first among them
        {0, 7, 7},        // all in the first home
        many_homes,       // more homes than workers
    };
    for (thread_pool* pool : {&thread_pool::shared(), &unpinned, &alone})
        for (auto const& starts : layouts) {
            SCOPED_TRACE(starts.back());
            placed_loop loop(starts.back());
            ASSERT_TRUE(run_homed(*pool, loop, starts));
            std::vector<std::size_t> order = loop.order;
            std::sort(order.begin(), order.end());
            std::vector<std::size_t> every(starts.back());
            for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
            EXPECT_EQ(order, every);
        }
}

TEST(ThreadPoolHomedThreads, EachHomeRunsOnTheThreadOfItsCore) {
    std::vector<cpu_set_t> const sets = single_cpu_sets(3);
    if (sets.size() < 3) GTEST_SKIP() << "needs three CPUs";
    static thread_pool& pool = thread_pool::create({sets[0], sets[1]}, 0);
    int const cpu_a = cpus_in(sets[0])[0], cpu_b = cpus_in(sets[1])[0];
    // One index per home, each holding its thread until both have started:
    // the loop ends in time only when a second thread runs the other home.
    struct {
        cpu_set_t caller_cpu;
        std::size_t caller_home;
        int other_cpu;
    } const cases[] = {
        {sets[0], 0, cpu_b},  // the caller on core 0 runs home 0, core 1's worker home 1
        {sets[2], 1, cpu_a},  // a caller off the pool's cores takes the last home; its worker stays out
    };
    for (auto const& c : cases) {
        std::thread caller([&] {
            ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), &c.caller_cpu), 0);
            for (int repeat = 0; repeat < 4; ++repeat) {
                placed_loop loop(2, 2);
                ASSERT_TRUE(run_homed(pool, loop, {0, 1, 2}));
                EXPECT_EQ(loop.runner[c.caller_home], std::this_thread::get_id());
                EXPECT_EQ(loop.cpu[1 - c.caller_home], c.other_cpu);
            }
        });
        caller.join();
    }
}

TEST(ThreadPoolHomedThreads, AThreadThatRunsOutTakesTheOtherHomesFromTheirEnds) {
    std::vector<cpu_set_t> const sets = single_cpu_sets(1);
    // The one worker shares the caller's core and sits out, and the other
    // homes have no worker: the caller runs its own home from the front, then
    // the others' from their ends, the next home first.
    static thread_pool& pool = thread_pool::create(sets, 0);
    std::thread caller([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), &sets[0]), 0);
        struct {
            std::vector<std::size_t> starts, order;
        } const cases[] = {
            {{0, 4, 8}, {0, 1, 2, 3, 7, 6, 5, 4}},
            {{0, 2, 4, 6}, {0, 1, 3, 2, 5, 4}},
            {{0, 0, 3}, {2, 1, 0}},
        };
        for (auto const& c : cases) {
            placed_loop loop(c.starts.back());
            ASSERT_TRUE(run_homed(pool, loop, c.starts));
            EXPECT_EQ(loop.order, c.order);
        }
    });
    caller.join();
}
