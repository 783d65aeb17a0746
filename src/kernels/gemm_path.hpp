#pragma once
// The kernel path code: 0 portable, 1 AVX2 with fused multiply-add, 2 AVX-512F.
// It is derived at each kernel call from the process-wide cap (set from Python)
// and from the processor's features, probed once per process. A dispatcher
// reads it once when it starts and keeps that path for the whole call.

#include <atomic>
#include <cstdint>

namespace veldra::detail {

inline constexpr std::uint8_t gemm_path_portable = 0;
inline constexpr std::uint8_t gemm_path_avx2 = 1;
inline constexpr std::uint8_t gemm_path_avx512 = 2;
inline constexpr std::uint8_t gemm_path_unlimited = 3;

struct cpu_feature_set {
    bool avx2_fma = false;  // AVX2 and FMA, with SSE and AVX state saved by the system
    bool avx512f = false;   // AVX-512F, with the opmask and both ZMM halves saved too
};

// The raw values the feature decision reads: CPUID leaf 0 EAX, leaf 1 ECX,
// leaf 7 EBX (ignored when the highest leaf is 6 or less) and XCR0.
struct cpuid_values {
    std::uint32_t highest_leaf = 0;
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint64_t xcr0 = 0;
};

// XCR0 when the system has enabled XSAVE (OSXSAVE, bit 27 of CPUID leaf 1 ECX),
// otherwise 0.
std::uint64_t saved_state(unsigned ecx);

// The feature decision, a pure function of the CPUID and XGETBV values so that
// processors other than this one can be fed to it.
cpu_feature_set decide_cpu_features(cpuid_values const& values);

// Reads CPUID and XCR0 of this processor and decides from them.
cpu_feature_set probe_cpu_features();

// This processor's features, probed on first use. Kept without a
// static-initialisation guard: a process forked while another thread probes
// would wait on that guard for ever.
cpu_feature_set cpu_features() noexcept;

// The inline functions below are always inlined: a file built for AVX2 or
// AVX-512 that includes this header must not emit an out-of-line copy that the
// linker could pick for the portable callers.

// The process-wide cap, 0 to 3; 3 (no limit) at load.
std::atomic<std::uint8_t>& gemm_path_cap();

// The path a cap gives on a processor with the given features.
[[gnu::always_inline]] constexpr std::uint8_t gemm_path_for(std::uint8_t cap, cpu_feature_set const& features) {
    if (cap == 0) return gemm_path_portable;
    if (cap >= gemm_path_avx512 && features.avx512f) return gemm_path_avx512;
    if (features.avx2_fma) return gemm_path_avx2;
    return gemm_path_portable;
}

// The path code in force. A cap of 0 never probes the processor.
[[gnu::always_inline]] inline std::uint8_t gemm_path_current() {
    std::uint8_t const cap = gemm_path_cap().load(std::memory_order_relaxed);
    if (cap == 0) return gemm_path_portable;
    return gemm_path_for(cap, cpu_features());
}

// Stores code clamped to 0..3 as the cap and returns the path now in force.
std::uint8_t limit_gemm_path(std::int64_t code);

}  // namespace veldra::detail
