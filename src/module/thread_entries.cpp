#include "module/entries.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::module {

// 0 removes the cap; a cap above the core count has the effect of none. A
// change takes effect from the next loop on.
void set_num_threads(std::size_t n) { detail::thread_cap().exchange(n); }

std::size_t get_num_threads() { return detail::thread_budget(); }

}  // namespace veldra::module
