#include "parallel/topology.hpp"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

namespace veldra::detail {

namespace {

// The first line of a topology file as a signed 64-bit integer, parsed as
// std::stol does (leading blanks and a sign accepted, trailing text
// ignored). A missing file reads as an empty line, which does not parse.
std::int64_t read_topology_value(std::string const& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    static_assert(sizeof(long) == sizeof(std::int64_t));
    return std::stol(line);
}

std::vector<cpu_set_t> group_into_cores(cpu_set_t const& allowed, std::string const& root) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> index_of_core;
    std::vector<cpu_set_t> sets;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        std::string const dir = root + "cpu" + std::to_string(cpu) + "/topology/";
        std::int64_t const core = read_topology_value(dir + "core_id");
        std::int64_t const package = read_topology_value(dir + "physical_package_id");
        auto const [entry, added] = index_of_core.try_emplace({package, core}, sets.size());
        if (added) {
            sets.emplace_back();
            CPU_ZERO(&sets.back());
        }
        CPU_SET(cpu, &sets[entry->second]);
    }
    return sets;
}

}  // namespace

cpu_set_t calling_thread_affinity() noexcept {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // On failure the mask stays empty, which callers treat as "no topology".
    (void)sched_getaffinity(0, sizeof(mask), &mask);
    return mask;
}

std::vector<cpu_set_t> core_sets_from(cpu_set_t const& allowed, std::string const& root) noexcept {
    try {
        return group_into_cores(allowed, root);
    } catch (...) {
        // Unparsable values, out-of-range values and allocation failures all
        // mean the topology is unknown: never hand out a partial list.
        return {};
    }
}

std::size_t hardware_threads_from(std::size_t cores, unsigned reported) noexcept {
    std::size_t const hardware = reported == 0 ? 1 : reported;
    return cores >= 1 && cores < hardware ? cores : hardware;
}

std::size_t hardware_threads() noexcept {
    // Kept without a static-initialisation guard: a process forked while
    // another thread computes the value would wait on that guard for ever.
    // Concurrent first callers may each compute it; the first one stored
    // counts for the rest of the process.
    static constinit std::atomic<std::size_t> known{0};
    std::size_t threads = known.load();
    if (threads != 0) return threads;
    std::size_t cores = 0;
    try {
        cores = core_sets_from(calling_thread_affinity(), system_cpu_root).size();
    } catch (...) {
        // The root path itself could not be allocated: no topology.
    }
    std::size_t const computed = hardware_threads_from(cores, std::thread::hardware_concurrency());
    return known.compare_exchange_strong(threads, computed) ? computed : threads;
}

}  // namespace veldra::detail
