#include "kernels/gemm_path.hpp"
#include "module/entries.hpp"

namespace veldra::module {

int limit_gemm_path_code(int code) { return detail::limit_gemm_path(code); }

int gemm_path_code() { return detail::gemm_path_current(); }

// No AMX kernel exists, so its self-test never runs.
bool amx_probed() { return false; }

}  // namespace veldra::module
