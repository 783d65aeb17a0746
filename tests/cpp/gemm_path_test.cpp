/*
 * Tests how CPU features and a cap select the kernel path for matrix products. Raw CPUID and XCR0
 * values are reduced to two feature flags, which together with a cap give a path from 0 to 2. Both
 * steps run on fixed tables and so do not depend on the host; the last test changes the shared cap
 * and derives its expectations from the host's features.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kernels/gemm_path.hpp"

#include "test_support.hpp"

using namespace veldra::detail;

namespace {

constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }

// Leaf 1 ECX with AVX, FMA and OSXSAVE; leaf 7 EBX with AVX2 and AVX-512F.
constexpr std::uint32_t full_ecx = bit(28) | bit(12) | bit(27);
constexpr std::uint32_t full_ebx = bit(5) | bit(16);

struct feature_case {
    char const* name;
    cpuid_values values;
    bool avx2_fma;
    bool avx512f;
};

}  // namespace

TEST(GemmPath, FeatureDecisionFromCpuidValues) {
    // The last value is XCR0. 0xC7 is 0xE7 without bit 5, the opmask state, so only AVX-512F is
    // refused; 0x3 also lacks bit 2, the AVX state, so both are.
    feature_case const cases[] = {
        {"everything", {13, full_ecx, full_ebx, 0xE7}, true, true},
        {"highest leaf 6 hides leaf 7", {6, full_ecx, full_ebx, 0xE7}, false, false},
        {"highest leaf 7 reads it", {7, full_ecx, full_ebx, 0xE7}, true, true},
        {"no XSAVE enabled, XCR0 zero", {13, full_ecx & ~bit(27), full_ebx, 0}, false, false},
        {"ZMM state not saved", {13, full_ecx, full_ebx, 0x7}, true, false},
        {"opmask state not saved", {13, full_ecx, full_ebx, 0xC7}, true, false},
        {"AVX state not saved", {13, full_ecx, full_ebx, 0x3}, false, false},
        {"no AVX bit", {13, full_ecx & ~bit(28), full_ebx, 0xE7}, false, false},
        {"no FMA: AVX-512F alone", {13, full_ecx & ~bit(12), full_ebx, 0xE7}, false, true},
        {"no AVX2: AVX-512F alone", {13, full_ecx, bit(16), 0xE7}, false, true},
        {"AVX2 without AVX-512F", {13, full_ecx, bit(5), 0xE7}, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_feature_set const f = decide_cpu_features(c.values);
        EXPECT_EQ(f.avx2_fma, c.avx2_fma);
        EXPECT_EQ(f.avx512f, c.avx512f);
    }
}

TEST(GemmPath, PathFromCapAndFeatures) {
    cpu_feature_set const none{false, false}, avx2{true, false}, both{true, true}, avx512_only{false, true};
    // The highest supported path within the cap wins. With AVX-512F alone, cap 2 gives path 2 but
    // cap 1 falls to 0, since path 1 needs AVX2 and FMA.
    struct {
        std::uint8_t cap;
        cpu_feature_set features;
        std::uint8_t path;
    } const cases[] = {
        {0, both, 0}, {1, both, 1}, {2, both, 2},        {3, both, 2},        {1, none, 0},        {3, none, 0},
        {2, avx2, 1}, {3, avx2, 1}, {3, avx512_only, 2}, {1, avx512_only, 0}, {2, avx512_only, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.cap));
        EXPECT_EQ(gemm_path_for(c.cap, c.features), c.path);
    }
}

TEST(GemmPath, SavedStateNeedsOsxsave) {
    EXPECT_EQ(saved_state(0), 0u);
    // XGETBV faults while OSXSAVE is clear, so the result must be 0 even with every other bit set.
    EXPECT_EQ(saved_state(~bit(27)), 0u);
}

TEST(GemmPath, LimitClampsAndReportsPathInForce) {
    test_support::path_cap_scope const guard;
    cpu_feature_set const f = cpu_features();
    std::uint8_t const best = gemm_path_for(3, f);
    EXPECT_EQ(gemm_path_cap().load(), gemm_path_unlimited);
    EXPECT_EQ(gemm_path_current(), best);
    EXPECT_EQ(limit_gemm_path(-5), 0);
    EXPECT_EQ(gemm_path_cap().load(), 0);
    EXPECT_EQ(gemm_path_current(), 0);
    // The return value is the path in force, not the cap.
    EXPECT_EQ(limit_gemm_path(1), f.avx2_fma ? 1 : 0);
    EXPECT_EQ(limit_gemm_path(2), best);
    EXPECT_EQ(limit_gemm_path(7), best);
    EXPECT_EQ(gemm_path_cap().load(), 3);
}
