#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

int limit_gemm_path_code(int) { not_built_yet("_limit_gemm_path"); }
int gemm_path_code() { not_built_yet("_gemm_path"); }
bool amx_probed() { not_built_yet("_amx_probed"); }

}  // namespace veldra::module
