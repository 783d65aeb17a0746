#include "kernels/gemm_path.hpp"

#include <cpuid.h>

namespace veldra::detail {

namespace {

constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }

constexpr std::uint32_t leaf1_fma = bit(12);
constexpr std::uint32_t leaf1_osxsave = bit(27);
constexpr std::uint32_t leaf1_avx = bit(28);
constexpr std::uint32_t leaf7_avx2 = bit(5);
constexpr std::uint32_t leaf7_avx512f = bit(16);

// XCR0 state components: SSE and AVX (0x6); with opmask, upper and high ZMM (0xE6).
constexpr std::uint64_t avx_state = 0x6;
constexpr std::uint64_t avx512_state = 0xE6;

}  // namespace

std::uint64_t saved_state(unsigned ecx) {
    if ((ecx & leaf1_osxsave) == 0) return 0;
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    // XGETBV by mnemonic: the instruction is legal once OSXSAVE is set, so this
    // file needs no instruction-set flag.
    asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

cpu_feature_set decide_cpu_features(cpuid_values const& values) {
    std::uint32_t const ecx = values.leaf1_ecx;
    // Without leaf 7 the word counts as 0, so both features come out false.
    std::uint32_t const ebx = values.highest_leaf > 6 ? values.leaf7_ebx : 0;
    bool const avx = (ecx & leaf1_avx) != 0;
    cpu_feature_set features;
    features.avx2_fma = avx && (values.xcr0 & avx_state) == avx_state && (ebx & leaf7_avx2) != 0 &&
                        (ecx & leaf1_fma) != 0;
    // Every state bit must be set: an XCR0 of 0x7 masks to 0x6 here, which refuses AVX-512F while
    // AVX2 can still pass.
    features.avx512f = avx && (values.xcr0 & avx512_state) == avx512_state && (ebx & leaf7_avx512f) != 0;
    return features;
}

cpu_feature_set probe_cpu_features() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    cpuid_values values;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    values.leaf1_ecx = ecx;
    __cpuid(0, eax, ebx, ecx, edx);
    values.highest_leaf = eax;
    if (values.highest_leaf > 6) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        values.leaf7_ebx = ebx;
    }
    // Uses the stored leaf 1 word because the later CPUID calls overwrote ecx.
    values.xcr0 = saved_state(values.leaf1_ecx);
    return decide_cpu_features(values);
}

cpu_feature_set cpu_features() noexcept {
    // The features as bits, with one more bit that says they are known.
    // Concurrent first callers may each probe; they store the same bits.
    constexpr std::uint8_t known = 1, avx2_fma = 2, avx512f = 4;
    static constinit std::atomic<std::uint8_t> probed{0};
    std::uint8_t bits = probed.load(std::memory_order_relaxed);
    if (bits == 0) {
        cpu_feature_set const features = probe_cpu_features();
        bits = known | (features.avx2_fma ? avx2_fma : 0) | (features.avx512f ? avx512f : 0);
        probed.store(bits, std::memory_order_relaxed);
    }
    return {(bits & avx2_fma) != 0, (bits & avx512f) != 0};
}

std::atomic<std::uint8_t>& gemm_path_cap() {
    static constinit std::atomic<std::uint8_t> cap{gemm_path_unlimited};
    return cap;
}

std::uint8_t limit_gemm_path(std::int64_t code) {
    std::uint8_t const cap = code <= 0                     ? 0
                             : code >= gemm_path_unlimited ? gemm_path_unlimited
                                                           : static_cast<std::uint8_t>(code);
    gemm_path_cap().store(cap, std::memory_order_relaxed);
    return gemm_path_current();
}

}  // namespace veldra::detail
