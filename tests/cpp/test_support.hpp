#pragma once
// Small helpers shared by the C++ tests.

#include <sched.h>

#include <exception>
#include <string>
#include <vector>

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

}  // namespace test_support
