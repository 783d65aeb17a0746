#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

void set_num_threads(std::size_t) { not_built_yet("_set_num_threads"); }
std::size_t get_num_threads() { not_built_yet("get_num_threads"); }

}  // namespace veldra::module
