#include "ops/simd_loops.hpp"

namespace veldra::detail {

bool simd_loops_available() {
    // The compiler's probe also checks that the operating system saves the
    // AVX registers.
    static bool const available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
}

}  // namespace veldra::detail
