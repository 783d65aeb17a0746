/*
 * Exercises the parallel loop helpers, first as plain arithmetic (how many participants, chunks
 * and pieces a loop gets) and then by running loops and recording which thread visited which
 * index. A loop takes the serial route on the calling thread when its work or thread budget is too
 * small, and the pool route otherwise; the tests reach either one through the cost argument and
 * the thread cap. Work is index count times cost per index. Pool tests skip themselves on a
 * machine with one hardware thread, and serial tests use unsynchronised containers, so they depend
 * on their loops staying below the threshold.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <complex>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"
#include "parallel/workspace.hpp"
#include "test_support.hpp"

using namespace veldra::detail;

using test_support::message_of;

namespace {

// Cost per index that makes a loop of two or more indices large enough for the pool: 2 * 2^20
// units is well above the 131072 at which splitting starts.
constexpr std::size_t large_cost = std::size_t{1} << 20;

using cap_scope = test_support::thread_cap_scope;

// Per-index record of a loop: visit counts and the running thread.
struct visit_log {
    // Atomic so that a double visit from two threads is counted rather than lost. Atomics can be
    // neither copied nor moved, so the vector gets its final size in the constructor.
    std::vector<std::atomic<int>> visits;
    // Plain ids are enough because an index has one writer when the loop is correct; they are read
    // after the loop has returned. An index that was not visited keeps the default id, which
    // belongs to no thread.
    std::vector<std::thread::id> runner;

    explicit visit_log(std::size_t count) : visits(count), runner(count) {}

    // The returned callable holds a pointer to this log, so the log must stay in place and outlive
    // the loop.
    auto body() {
        return [this](std::size_t i) {
            // at() throws for an index beyond the count, before the unchecked write to runner
            // below can go out of bounds.
            visits.at(i).fetch_add(1);
            runner[i] = std::this_thread::get_id();
        };
    }
    bool each_visited_once() const {
        for (auto const& v : visits)
            if (v.load() != 1) return false;
        return true;
    }
    // Distinct ids among the runners. The default id of an unvisited index would count as one more
    // thread, so check each_visited_once as well.
    std::size_t thread_count() const { return std::set<std::thread::id>(runner.begin(), runner.end()).size(); }
    // Compares with the thread that calls this method, so call it from the thread that started the
    // loop. An empty log gives true.
    bool all_on_caller() const {
        for (auto const& id : runner)
            if (id != std::this_thread::get_id()) return false;
        return true;
    }
};

}  // namespace

// The expected rows follow from four chunks per participant, trimmed to the index count, and a
// chunk length rounded up. For 1000 indices and a budget of 3 that is 12 chunks of ceil(1000 / 12)
// = 84; for 9 indices and a budget of 2 it is 8 chunks of 2, of which those starting at 10, 12 and
// 14 are empty.
TEST(ParallelForSplit, ParticipantsAndChunks) {
    // With the largest count, rounding up by adding to the count first would wrap around. The
    // expected length huge / 16 + 1 is the rounded-up quotient, since huge is not a multiple of
    // 16.
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct {
        std::size_t count, cost, budget;
        loop_split expected;
    } const cases[] = {
        {10, large_cost, 8, {8, 1, 10}},     // more chunks than indices would allow
        {1000, large_cost, 3, {3, 84, 12}},  // the last chunk covers 924 to 999
        {9, large_cost, 2, {2, 2, 8}},       // the last chunk is empty
        {100, 1000, 8, {1, 100, 1}},         // below the threshold
        {1, large_cost, 8, {1, 1, 1}},       // one index is always serial
        {0, large_cost, 8, {1, 0, 1}},
        {64, large_cost, 1, {1, 64, 1}},                                                 // a budget of one
        {2, 65536, 8, {2, 1, 2}},                                                        // exactly the threshold
        {131071, 1, 8, {1, 131071, 1}},                                                  // one unit short of it
        {5 * 65536, 1, 8, {5, 16384, 20}},                                               // one thread per 65536 units
        {std::size_t{1} << 40, std::size_t{1} << 40, 8, {8, std::size_t{1} << 35, 32}},  // overflow saturates
        {huge, huge, 4, {4, huge / 16 + 1, 16}},
    };
    for (auto const& c : cases) {
        loop_split const s = split_loop(c.count, c.cost, c.budget);
        EXPECT_EQ(s.participants, c.expected.participants) << c.count << " x " << c.cost;
        // A serial loop is not cut, so the chunk fields of rows with one participant are listed
        // but not compared.
        if (s.participants > 1) {
            EXPECT_EQ(s.chunk, c.expected.chunk) << c.count << " x " << c.cost;
            EXPECT_EQ(s.chunks, c.expected.chunks) << c.count << " x " << c.cost;
            // The chunks reach the end of the range (trailing ones may be empty).
            std::size_t const last_begin = (s.chunks - 1) * s.chunk;
            // The first half guards the subtraction in the second: with an empty last chunk, such
            // as one starting at 14 for 9 indices, the unsigned difference would wrap.
            EXPECT_TRUE(last_begin >= c.count || c.count - last_begin <= s.chunk);
        }
    }
}

// A width is the extent divided by pieces per thread times threads, rounded up, then raised to a
// multiple of the granule and kept between the least and the widest. For 129 on 4 threads with 2
// pieces each it is ceil(129 / 8) = 17; for 100 with a least of 34 and a granule of 16 it is 48.
TEST(PiecePartition, WidthsAndCounts) {
    constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    struct {
        std::size_t extent;
        piece_rule rule;
        std::size_t threads, width;
    } const cases[] = {
        {1000, {16, 2, 0, unbounded}, 4, 128},  // 125 per piece, rounded up to the granule
        {100, {16, 3, 64, unbounded}, 4, 64},   // the narrowest piece worth having
        {100, {16, 3, 34, unbounded}, 4, 48},   // a least between granules rounds up
        {10000, {16, 2, 0, 128}, 2, 128},       // the widest
        {0, {64, 2, 64, 1024}, 8, 64},          // nothing to cut still gives a piece
        {50, {1, 1, 0, unbounded}, 1, 50},      // one thread, one piece
        {129, {1, 2, 0, unbounded}, 4, 17},
    };
    for (auto const& c : cases)
        EXPECT_EQ(piece_width(c.extent, c.rule, c.threads), c.width) << c.extent << " on " << c.threads;
    // A single thread gets one piece whatever the pieces per thread, and several threads get their
    // product limited by the units: 10 units at 4 per thread give 8 pieces on 2 threads and 10,
    // not 32, on 8. No units give no pieces.
    struct {
        std::size_t units, per_thread, threads, count;
    } const counts[] = {{0, 4, 1, 0}, {0, 4, 8, 0}, {10, 4, 1, 1}, {10, 4, 2, 8}, {10, 4, 8, 10}};
    for (auto const& c : counts)
        EXPECT_EQ(piece_count(c.units, c.per_thread, c.threads), c.count) << c.units << " on " << c.threads;
}

// A cap of 0 means no cap, and a cap above the hardware count does not raise the budget.
TEST(ParallelForBudget, CapLimitsTheBudget) {
    std::size_t const cores = hardware_threads();
    struct {
        std::size_t cap, expected;
    } const cases[] = {{0, cores}, {1, 1}, {cores, cores}, {cores + 1, cores}, {std::size_t(-1), cores}};
    for (auto const& c : cases) {
        cap_scope scope(c.cap);
        EXPECT_EQ(thread_budget(), c.expected) << "cap " << c.cap;
    }
    // With one or two cores a cap of 2 would not lower the budget, so the check would prove
    // nothing.
    if (cores > 2) {
        cap_scope scope(2);
        EXPECT_EQ(thread_budget(), 2u);
    }
}

// The cases fall on both sides of the threshold: 100 * 1000 stays below 131072, while 4097 * 64 =
// 262208 and 50000 * 3 = 150000 exceed it. Empty, single-index and zero-cost loops are included.
TEST(ParallelForCoverageThreads, EveryIndexExactlyOnce) {
    struct {
        std::size_t count, cost;
    } const cases[] = {{0, large_cost}, {1, large_cost}, {10, large_cost}, {1000, large_cost},
                       {100, 1000},     {4097, 64},      {50000, 3},       {17, 0}};
    for (auto const& c : cases) {
        visit_log log(c.count);
        parallel_for(c.count, c.cost, log.body());
        EXPECT_TRUE(log.each_visited_once()) << c.count << " x " << c.cost;
    }
}

TEST(ParallelForCoverageThreads, SmallLoopsRunSeriallyInOrder) {
    struct {
        std::size_t count, cost;
    } const cases[] = {{100, 1000}, {1000, 0}, {1, large_cost}};
    for (auto const& c : cases) {
        // Pushing without a lock is allowed here because these loops must not leave the calling
        // thread.
        std::vector<std::size_t> order;
        std::thread::id runner;
        bool same_thread = true;
        parallel_for(c.count, c.cost, [&](std::size_t i) {
            order.push_back(i);
            same_thread = same_thread && std::this_thread::get_id() == std::this_thread::get_id();
            runner = std::this_thread::get_id();
        });
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i);
        EXPECT_EQ(runner, std::this_thread::get_id());
    }
}

TEST(ParallelForCoverageThreads, LargeLoopsSpreadOverWorkers) {
    // With a single thread no second arrival can come, and the first index would wait out the
    // whole deadline.
    if (hardware_threads() < 2) GTEST_SKIP() << "a single-thread budget";
    // Indices wait until a second thread has arrived, so one participant alone
    // would give up at the deadline and leave the count at one.
    std::atomic<int> arrived{0};
    std::set<std::thread::id> threads;
    visit_log log(64);
    parallel_for(64, large_cost, [&](std::size_t i) {
        // Just the first index to arrive waits. Its thread is held there, so a second arrival has
        // to come from another thread; later indices run straight through.
        if (arrived.fetch_add(1) == 0) {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        }
        log.body()(i);
    });
    EXPECT_TRUE(log.each_visited_once());
    EXPECT_GE(log.thread_count(), 2u);
    EXPECT_LE(log.thread_count(), hardware_threads());
}

// The cap bounds how many threads join a loop, while the shared pool keeps its workers. Changing
// the cap must therefore not change the worker count.
TEST(ParallelForCapThreads, CapLimitsParticipantsNotWorkers) {
    std::size_t const workers = thread_pool::shared().worker_count();
    for (std::size_t cap : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        cap_scope scope(cap);
        visit_log log(256);
        parallel_for(256, large_cost, log.body());
        EXPECT_TRUE(log.each_visited_once());
        EXPECT_LE(log.thread_count(), cap);
        if (cap == 1) {
            EXPECT_TRUE(log.all_on_caller());
        }
        EXPECT_EQ(thread_pool::shared().worker_count(), workers);
    }
}

TEST(ParallelForHomedThreads, EveryIndexOnceOnAtMostOneThreadPerHome) {
    // Neighbouring entries bound the indices of one home, and the last entry is the total. The
    // layouts include empty homes: 40, 40 in the second and the first two of the third.
    std::vector<std::vector<std::size_t>> const layouts = {{0, 100, 200}, {0, 10, 11, 40, 40, 64}, {0, 0, 0, 3}};
    for (std::size_t cap : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
        cap_scope scope(cap);
        for (auto const& starts : layouts) {
            visit_log log(starts.back());
            parallel_for_homed(starts, log.body());
            EXPECT_TRUE(log.each_visited_once()) << starts.back() << " cap " << cap;
            // Bounds the number of distinct threads by the number of homes; it does not check that
            // a given home stayed on one thread.
            EXPECT_LE(log.thread_count(), starts.size() - 1);
        }
    }
}

// No entries and a single entry both mean no home, and two entries mean one home. All of them take
// the serial route.
TEST(ParallelForHomedThreads, FewerThanTwoHomesRunSeriallyInOrder) {
    for (std::vector<std::size_t> const& starts :
         {std::vector<std::size_t>{}, std::vector<std::size_t>{0}, std::vector<std::size_t>{0, 50}}) {
        std::vector<std::size_t> order;
        std::thread::id const caller = std::this_thread::get_id();
        parallel_for_homed(starts, [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        });
        // back() on an empty vector is undefined, hence the separate case for no entries.
        ASSERT_EQ(order.size(), starts.empty() ? 0 : starts.back());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    }
}

// Three homes can use the pool, while the one home of {0, 9} goes through the serial route.
TEST(ParallelForHomedThreads, SideTaskRunsOnceOnTheCallerOnEitherRoute) {
    for (std::vector<std::size_t> const& starts :
         {std::vector<std::size_t>{0, 30, 60, 90}, std::vector<std::size_t>{0, 9}}) {
        visit_log log(starts.back());
        std::atomic<int> beside_runs{0};
        std::thread::id beside_thread;
        std::atomic<std::size_t> visited_before_beside{0};
        parallel_for_homed_beside(starts, log.body(), [&] {
            beside_runs.fetch_add(1);
            beside_thread = std::this_thread::get_id();
            // Two entries mean one home and so the serial route, where no index may have run yet.
            // On the pool route workers may already be visiting indices, so nothing is counted and
            // the total stays 0.
            if (starts.size() == 2)
                for (auto const& v : log.visits) visited_before_beside.fetch_add(v.load());
        });
        EXPECT_TRUE(log.each_visited_once());
        EXPECT_EQ(beside_runs.load(), 1);
        EXPECT_EQ(beside_thread, std::this_thread::get_id());
        EXPECT_EQ(visited_before_beside.load(), 0u) << "the serial route runs the side task first";
    }
}

// 100 indices of cost 1 are far below the threshold. The exception leaves the loop at index 3, so
// index 7 never gets to throw.
TEST(ParallelForErrorsThreads, SerialRouteStopsAtTheFirstFailure) {
    std::vector<std::size_t> ran;
    EXPECT_EQ(message_of([&] {
                  parallel_for(100, 1, [&](std::size_t i) {
                      ran.push_back(i);
                      if (i == 3 || i == 7) throw std::runtime_error("index " + std::to_string(i));
                  });
              }),
              "index 3");
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// A failure does not cancel the other chunks. Both 4 and 8 throw, in whatever order the threads
// reach them, yet the reported error must be that of the earlier chunk.
TEST(ParallelForErrorsThreads, PoolRouteReportsTheLowestFailingChunk) {
    if (hardware_threads() < 2) GTEST_SKIP() << "a single-thread budget";
    // Ten indices: one per chunk with the full budget; chunks of two with a
    // cap of 2 (eight chunks), where a failing index skips its chunk's rest.
    struct {
        std::size_t cap;
        // Three or more threads allow at least 12 chunks, trimmed to 10 of one index, so all ten
        // run. Two threads give 8 chunks of ceil(10 / 8) = 2, so the throws at 4 and 8 skip 5 and
        // 9, leaving 8 runs.
        int expected_runs;
    } const cases[] = {{0, hardware_threads() >= 3 ? 10 : 8}, {2, 8}};
    for (auto const& c : cases) {
        cap_scope scope(c.cap);
        std::vector<std::atomic<int>> ran(10);
        EXPECT_EQ(message_of([&] {
                      parallel_for(10, large_cost, [&](std::size_t i) {
                          ran[i].fetch_add(1);
                          if (i == 4 || i == 8) throw std::runtime_error("index " + std::to_string(i));
                      });
                  }),
                  "index 4");
        int runs = 0;
        for (auto const& r : ran) runs += r.load();
        EXPECT_EQ(runs, c.expected_runs) << "cap " << c.cap;
        EXPECT_EQ(ran[9].load(), c.expected_runs == 10 ? 1 : 0);
    }
}

// The side task must run even when the loop has no indices or stays serial.
TEST(ParallelForBesideThreads, SideTaskRunsExactlyOnceOnTheCaller) {
    struct {
        std::size_t count, cost;
    } const cases[] = {{0, large_cost}, {64, 0}, {100, 1000}, {256, large_cost}};
    for (auto const& c : cases) {
        visit_log log(c.count);
        std::atomic<int> beside_runs{0};
        std::thread::id beside_thread;
        parallel_for_beside(c.count, c.cost, log.body(), [&] {
            beside_runs.fetch_add(1);
            beside_thread = std::this_thread::get_id();
        });
        EXPECT_EQ(beside_runs.load(), 1) << c.count << " x " << c.cost;
        EXPECT_EQ(beside_thread, std::this_thread::get_id());
        EXPECT_TRUE(log.each_visited_once());
    }
}

// Three units of work stay serial, so both callables can push to the same vector without a lock.
TEST(ParallelForBesideThreads, SerialRouteRunsTheSideTaskFirst) {
    std::vector<int> order;
    parallel_for_beside(
        3, 1, [&](std::size_t i) { order.push_back(static_cast<int>(i)); }, [&] { order.push_back(-1); });
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2}));
}

// On the pool route both the body and the side task throw, and the side task's error must be the
// one that reaches the caller.
TEST(ParallelForBesideThreads, SideTaskFailureWins) {
    for (std::size_t cost : {std::size_t{1}, large_cost}) {
        std::atomic<int> ran{0};
        EXPECT_EQ(message_of([&] {
                      parallel_for_beside(
                          16, cost,
                          [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 0) throw std::runtime_error("body");
                          },
                          [] { throw std::runtime_error("beside"); });
                  }),
                  "beside");
        // Serially the side task comes first and nothing else runs.
        if (cost == 1) {
            // Asserted for the serial route alone: on the pool, how many indices ran before the
            // failure depends on timing.
            EXPECT_EQ(ran.load(), 0);
        }
    }
}

// While the outer loop holds the pool, an inner loop runs on the thread that started it, even
// though its cost alone would qualify for splitting.
TEST(ParallelForNestingThreads, InnerLoopsRunSeriallyWithTheSameResult) {
    constexpr std::size_t rows = 32, cols = 512;
    std::vector<double> sums(rows, 0.0);
    std::vector<std::thread::id> outer_thread(rows), inner_thread(rows * cols);
    parallel_for(rows, large_cost, [&](std::size_t r) {
        outer_thread[r] = std::this_thread::get_id();
        std::vector<double> row(cols);
        parallel_for(cols, large_cost, [&](std::size_t c) {
            row[c] = static_cast<double>(r * cols + c);
            inner_thread[r * cols + c] = std::this_thread::get_id();
        });
        for (double v : row) sums[r] += v;
    });
    for (std::size_t r = 0; r < rows; ++r) {
        double expected = 0.0;
        for (std::size_t c = 0; c < cols; ++c) expected += static_cast<double>(r * cols + c);
        // Exact comparison is valid because the terms are integers up to 16383 and a row sums 512
        // of them, far below 2^53.
        EXPECT_EQ(sums[r], expected);
        for (std::size_t c = 0; c < cols; ++c) ASSERT_EQ(inner_thread[r * cols + c], outer_thread[r]);
    }
}

// Unlike parallel_for, a refusal returns false without calling the body, so the caller still has
// the whole loop to run.
TEST(ParallelForTryThreads, RunsOnThePoolOrLeavesTheWholeLoopToTheCaller) {
    cap_scope const guard;
    struct {
        char const* name;
        std::size_t count, cost, cap;
    } const refused[] = {
        {"cost 0", 512, 0, 0},
        {"too little work", 100, 1000, 0},
        {"a budget of one", 512, large_cost, 1},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        thread_cap().store(c.cap);
        visit_log log(c.count);
        EXPECT_FALSE(try_parallel_for(c.count, c.cost, log.body()));
        for (auto const& v : log.visits) ASSERT_EQ(v.load(), 0);
    }
    // The last refused case left the cap at 1, which would make the loop below be refused too.
    thread_cap().store(0);
    if (hardware_threads() < 2) GTEST_SKIP() << "needs two hardware threads for the pool route";
    visit_log log(512);
    EXPECT_TRUE(try_parallel_for(512, large_cost, log.body()));
    EXPECT_TRUE(log.each_visited_once());

    // Inside another loop the pool is busy: refused, nothing run.
    std::vector<int> refused_inside(16, -1);
    // Results start at -1, so an outer index that never ran also fails the final check. They are
    // ints because neighbouring elements of a vector<bool> share storage and could not be written
    // concurrently.
    parallel_for(16, large_cost, [&](std::size_t i) {
        std::atomic<int> calls{0};
        bool const ran = try_parallel_for(512, large_cost, [&](std::size_t) { calls.fetch_add(1); });
        refused_inside[i] = !ran && calls.load() == 0;
    });
    for (int r : refused_inside) EXPECT_EQ(r, 1);
}

// The side task runs on the caller while the outer loop occupies the pool, so a loop started
// inside it has to finish on the caller alone.
TEST(ParallelForNestingThreads, SideTaskLoopRunsSerially) {
    visit_log outer(128), inner(128);
    parallel_for_beside(128, large_cost, outer.body(), [&] { parallel_for(128, large_cost, inner.body()); });
    EXPECT_TRUE(outer.each_visited_once());
    EXPECT_TRUE(inner.each_visited_once());
    if (hardware_threads() > 1) {
        EXPECT_TRUE(inner.all_on_caller());
    }
}

// After fork the child has just the thread that called it; the pool's workers do not exist there.
// A loop handed to them would never finish, so the child must run its loops serially.
TEST(ParallelForForkThreads, ChildLoopsCompleteSerially) {
    parallel_for(64, large_cost, [](std::size_t) {});  // make sure the pool exists
    pid_t const child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        visit_log log(1000);
        parallel_for(1000, large_cost, log.body());
        // The verdict travels in the exit status because a failed expectation in the child would
        // not reach the parent's test results. _exit also skips the exit handlers and static
        // destructors inherited from the parent.
        _exit(log.each_visited_once() && log.all_on_caller() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code is meaningful only after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

template <class T>
class ParallelForZeroThreads : public ::testing::Test {};
using zero_types = ::testing::Types<double, std::complex<double>>;
TYPED_TEST_SUITE(ParallelForZeroThreads, zero_types);

TYPED_TEST(ParallelForZeroThreads, ZeroesExactlyTheRange) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{131071}, std::size_t{131072},
                          std::size_t{131072 + 4095}, std::size_t{1} << 20}) {
        // One element more than is zeroed serves as a guard against writing past the end. It also
        // keeps data() pointing at real storage when n is 0.
        std::vector<TypeParam> data(n + 1, TypeParam(7.0));
        parallel_zero(data.data(), n);
        std::size_t nonzero = 0;
        // Non-zero elements are counted first so that a failure gives one message per size instead
        // of one per element.
        for (std::size_t i = 0; i < n; ++i) nonzero += data[i] != TypeParam(0.0);
        EXPECT_EQ(nonzero, 0u) << n;
        EXPECT_EQ(data[n], TypeParam(7.0)) << "wrote past the end at " << n;
    }
}

// The steps share one buffer, so their order matters. The size is the largest request so far:
// asking for 5 after 10 leaves 10, and 200001 after 200000 grows again by exactly one.
TEST(ParallelForWorkspaceThreads, GrowsZeroedAndKeepsContentsOtherwise) {
    workspace_buffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    struct {
        std::size_t request, expected_size;
        bool grows;
    } const steps[] = {{10, 10, true},         {5, 10, false},        {10, 10, false},
                       {200000, 200000, true}, {1000, 200000, false}, {200001, 200001, true}};
    for (auto const& step : steps) {
        double* const before = buffer.data;
        double* const p = workspace_of(buffer, step.request);
        EXPECT_EQ(buffer.size, step.expected_size);
        EXPECT_EQ(p, buffer.data);
        if (step.grows) {
            std::size_t nonzero = 0;
            for (std::size_t i = 0; i < buffer.size; ++i) nonzero += p[i] != 0.0;
            EXPECT_EQ(nonzero, 0u) << step.request;
        } else {
            EXPECT_EQ(p, before);
            EXPECT_EQ(p[0], 42.0) << "old contents lost at " << step.request;
        }
        // Filling the whole buffer lets the next step tell the outcomes apart: growth must show
        // zeros throughout, and reuse must still show 42.
        for (std::size_t i = 0; i < buffer.size; ++i) p[i] = 42.0;
    }
}

// A request that cannot be met must throw before the old storage is given up, so pointer, size and
// contents are all checked afterwards.
TEST(ParallelForWorkspaceThreads, FailedGrowthLeavesTheBufferAlone) {
    workspace_buffer buffer;
    double* const p = workspace_of(buffer, 16);
    p[3] = 5.0;
    // A quarter of the largest size, counted in doubles of 8 bytes, needs more bytes than size_t
    // can express, so the allocation fails whatever memory the machine has.
    EXPECT_THROW(workspace_of(buffer, std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(buffer.data, p);
    EXPECT_EQ(buffer.size, 16u);
    EXPECT_EQ(p[3], 5.0);
}
