#pragma once
// CPU topology: the CPUs a thread may run on, grouped into physical cores
// (hardware-thread siblings share one core), and the thread count derived
// from it once per process.

#include <sched.h>

#include <cstddef>
#include <string>
#include <vector>

namespace veldra::detail {

// Where Linux publishes the per-CPU topology files; ends with the separator.
inline constexpr char system_cpu_root[] = "/sys/devices/system/cpu/";

// The affinity mask of the calling thread; empty when the query fails.
cpu_set_t calling_thread_affinity() noexcept;

// One set per distinct (physical package, core) pair among the CPUs of
// `allowed`, ordered by the lowest CPU of each set, read from
// root + "cpuN/topology/{core_id,physical_package_id}". Any unreadable or
// malformed file empties the whole result. `root` must end with '/'.
std::vector<cpu_set_t> core_sets_from(cpu_set_t const& allowed, std::string const& root) noexcept;

// The thread count for `cores` physical cores (0 when none could be read) on
// a machine whose standard library reports `reported` hardware threads.
std::size_t hardware_threads_from(std::size_t cores, unsigned reported) noexcept;

// The physical cores in the first caller's affinity mask, at most the
// standard library's hardware thread count; computed once, never 0.
std::size_t hardware_threads() noexcept;

}  // namespace veldra::detail
